#pragma once

#include <QList>
#include <map>

namespace ostrel {

// An output whose reported routing is not what this program's switch asked for.
struct RouteMismatch {
    int output = 0;
    int asked = 0;    // the input the switch asked for
    int reported = 0; // the input the matrix reports (0: none)
    friend bool operator==(const RouteMismatch&, const RouteMismatch&) = default;
};

// Compares the matrix's reported routing with what this program's switches asked for.
//
// A status reply names one input per output. The program records it as the video route (the
// audio entries are copied from it), so only the video half of a switch can be checked: a
// switch of both signals is checked by its video route, and an audio-only switch is not checked
// at all, or every audio-only switch would be reported as differing whenever the matrix's audio
// and video routes part.
//
// Each expectation goes through three steps. A switch records it as unasked. The routing query
// that follows makes every unasked expectation asked: the next status reply answers for it
// (a reply that arrives before the query may predate the switch and is not held against it).
// A reply then drops the asked expectations it agrees with, and keeps the others as
// mismatches, which later replies check again until one agrees or a new switch of that output
// replaces them.
class RoutingCheck {
public:
    // A switch of `output` to `input` with the switch type character `type` (0 when a port-list
    // switch names none: both signals). Returns whether there is something to check, that is,
    // the type includes video and both ports exist in an `inputs` x `outputs` matrix.
    bool expect(int output, int input, char type, int inputs, int outputs);
    // The routing query went out.
    void queried();
    // Whether a switch is waiting for a routing query.
    bool awaitingQuery() const;
    // A status reply: `reported[k]` is the input of output k + 1, for as many outputs as the
    // reply named; a negative input is one the reply cannot tell. Outputs it does not name or
    // cannot tell keep their state.
    void compare(const QList<int>& reported);
    // The current mismatches, by ascending output.
    QList<RouteMismatch> mismatches() const;
    bool isEmpty() const { return expected_.empty(); }
    void clear() { expected_.clear(); }

private:
    enum class Step { Unasked, Asked, Differs };
    struct Expected {
        int input = 0;
        Step step = Step::Unasked;
        int reported = 0;
    };
    std::map<int, Expected> expected_; // by output
};

} // namespace ostrel

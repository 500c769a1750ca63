/*
 * Keeps one expectation per output in a map ordered by output; queried() moves unasked entries to
 * asked, compare() then erases or marks them differing, and mismatches() lists the differing ones.
 */
#include "RoutingCheck.h"

#include "Commands.h"

namespace ostrel {

bool RoutingCheck::expect(int output, int input, char type, int inputs, int outputs) {
    if (type == TypeAudioOnly) return false;
    // A port the matrix does not have cannot be routed; checking it would mark the output for
    // good.
    if (output < 1 || output > outputs || input < 1 || input > inputs) return false;
    // A new switch of the same output replaces any earlier entry, a recorded mismatch included,
    // and starts it unasked again.
    expected_[output] = Expected{input, Step::Unasked, 0};
    return true;
}

void RoutingCheck::queried() {
    for (auto& [output, e] : expected_)
        if (e.step == Step::Unasked) e.step = Step::Asked;
}

bool RoutingCheck::awaitingQuery() const {
    for (const auto& [output, e] : expected_)
        if (e.step == Step::Unasked) return true;
    return false;
}

void RoutingCheck::compare(const QList<int>& reported) {
    for (auto it = expected_.begin(); it != expected_.end();) {
        Expected& e = it->second;
        const int output = it->first;
        // Output is at least 1 because expect rejects smaller ones, so once the size test passes,
        // reported[output - 1] is in range.
        if (e.step == Step::Unasked || output > reported.size()) {
            ++it;
            continue;
        }
        const int now = reported[output - 1];
        if (now < 0) { // the reply cannot tell: no verdict either way
            ++it;
            continue;
        }
        // Agreement erases the entry, which also clears a mismatch from an earlier reply; erase
        // returns the next iterator, so the loop does not advance again.
        if (now == e.input) {
            it = expected_.erase(it);
            continue;
        }
        e.step = Step::Differs;
        e.reported = now;
        ++it;
    }
}

QList<RouteMismatch> RoutingCheck::mismatches() const {
    QList<RouteMismatch> out;
    for (const auto& [output, e] : expected_)
        if (e.step == Step::Differs) out.append({output, e.input, e.reported});
    return out;
}

} // namespace ostrel

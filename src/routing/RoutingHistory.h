#pragma once

#include "protocol/Commands.h"
#include "protocol/SwitchMode.h"
#include "protocol/CrosspointState.h"

#include <QList>
#include <QString>
#include <QUndoStack>
#include <array>
#include <cstdint>
#include <functional>

namespace ostrel {

// What the program's own switches changed, so that undo can put back the routing their outputs
// had before, with one port-list command, and redo can switch them again. Up to Limit steps.
//
// What an output had before a switch is what the program knew then: the crosspoint state, with
// the routes of its own port-list switches laid over it, since those do not enter the state. A
// status reply brings the matrix's own routing and ends that overlay. An output whose earlier
// routing was never known is left as it is.
class RoutingHistory {
public:
    struct Route {
        int output = 0;
        int input = 0;
    };
    struct Hooks {
        // Switches the routes again in `routed` mode as binary port lists (VGA only as
        // character-code switches), through every rule of an ordinary switch; `stateFollows` as
        // the step was recorded. Returns the routes that went out (locked outputs are left alone).
        std::function<QList<Route>(SwitchMode routed, const QList<Route>& routes,
                                   bool stateFollows)>
            send;
        // Whether the program does not know what `output` carries (a status group that may name
        // two inputs): undo never returns to such a guess.
        std::function<bool(int output, bool audio)> unknown;
        std::function<int()> outputs;                          // the current number of outputs
        std::function<void(const QString& text)> showStatus;   // status panel 2
    };
    static constexpr int Limit = 20;

    RoutingHistory(CrosspointState& state, Hooks hooks);
    ~RoutingHistory();

    // Call just before a switch of this program changes anything. `stateFollows`: the switch
    // writes its routes into the crosspoint state itself (character-code switch, grid); a
    // port-list switch does not, and its routes are kept here instead.
    void recordSwitch(SwitchMode routed, const QList<Route>& routes, bool stateFollows);
    // Routes that went out again by undo or redo: what the program now knows of their outputs.
    void replayed(SwitchMode routed, const QList<Route>& routes, bool stateFollows);
    void undo() { stack_.undo(); }
    void redo() { stack_.redo(); }
    // One output's route was reported: what the overlay held for it is superseded.
    void routeReceived(int output, bool video, bool audio);
    // A status reply: the crosspoint state is the matrix's own routing again.
    void routingReceived();
    // The dimensions changed: the recorded outputs and positions mean other ports now.
    void clear();

    QUndoStack& stack() { return stack_; }
    // What the program knows `output` carries: 0 when nothing is known.
    std::uint8_t knownVideo(int output) const;
    std::uint8_t knownAudio(int output) const;

private:
    class Step;

    CrosspointState& state_;
    Hooks hooks_;
    QUndoStack stack_;
    // Routes of port-list switches since the last status reply, by output; 0 for none.
    std::array<std::uint8_t, 256> videoOverlay_{};
    std::array<std::uint8_t, 256> audioOverlay_{};
};

} // namespace ostrel

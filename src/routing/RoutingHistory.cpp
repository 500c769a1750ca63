#include "routing/RoutingHistory.h"

#include <QCoreApplication>
#include <QUndoCommand>
#include <algorithm>

namespace ostrel {


class RoutingHistory::Step : public QUndoCommand {
public:
    struct Entry {
        int output;
        std::uint8_t videoBefore;
        std::uint8_t audioBefore;
        int input;
    };

    Step(RoutingHistory& history, SwitchMode routed, QList<Entry> entries, bool stateFollows)
        : history_(history), routed_(routed), entries_(std::move(entries)),
          stateFollows_(stateFollows) {}

    // The switch itself has gone out already when the step is pushed.
    void redo() override {
        if (first_) {
            first_ = false;
            return;
        }
        QList<Route> again;
        for (const Entry& e : entries_)
            again.append({e.output, e.input});
        history_.hooks_.send(routed_, again, stateFollows_);
    }

    // One command puts back the outputs' earlier routes. Only when a switch of both signals
    // changed outputs whose video and audio came from different inputs does it take two, one per
    // signal, since one port-list command carries one type.
    void undo() override {
        struct Part {
            SwitchMode mode;
            QList<Route> routes;
        };
        QList<Part> parts;
        const auto before = [&](SwitchMode mode, bool audio) {
            Part part{mode, {}};
            for (const Entry& e : entries_)
                if (const int input = audio ? e.audioBefore : e.videoBefore; input != 0)
                    part.routes.append({e.output, input});
            parts.append(part);
        };
        const bool split =
            routed_ == SwitchMode::All &&
            std::any_of(entries_.begin(), entries_.end(),
                        [](const Entry& e) { return e.videoBefore != e.audioBefore; });
        if (routed_ == SwitchMode::All && !split) {
            before(SwitchMode::All, false);
        } else if (routed_ == SwitchMode::VgaOnly) {
            // VGA goes back as VGA: video only would move another signal of those outputs.
            before(SwitchMode::VgaOnly, false);
        } else {
            if (RoutesVideo(routed_)) before(SwitchMode::VideoOnly, false);
            if (RoutesAudio(routed_)) before(SwitchMode::AudioOnly, true);
        }
        parts.removeIf([](const Part& part) { return part.routes.isEmpty(); });
        if (parts.isEmpty()) {
            if (history_.hooks_.showStatus)
                history_.hooks_.showStatus(QCoreApplication::translate(
                    "ostrel::RoutingHistory", "切换前的路由未知，无法撤销"));
            return;
        }
        for (const Part& part : parts)
            history_.hooks_.send(part.mode, part.routes, stateFollows_);
    }

private:
    RoutingHistory& history_;
    SwitchMode routed_;
    QList<Entry> entries_;
    bool stateFollows_;
    bool first_ = true;
};

RoutingHistory::RoutingHistory(CrosspointState& state, Hooks hooks)
    : state_(state), hooks_(std::move(hooks)) {
    stack_.setUndoLimit(Limit);
}

RoutingHistory::~RoutingHistory() = default;

std::uint8_t RoutingHistory::knownVideo(int output) const {
    if (output < 1 || output > 255) return 0;
    const std::uint8_t overlay = videoOverlay_[static_cast<std::size_t>(output)];
    if (overlay != 0) return overlay;
    // A status group that may name two inputs is no knowledge.
    if (hooks_.unknown && hooks_.unknown(output, false)) return 0;
    return state_.video(output, hooks_.outputs());
}

std::uint8_t RoutingHistory::knownAudio(int output) const {
    if (output < 1 || output > 255) return 0;
    const std::uint8_t overlay = audioOverlay_[static_cast<std::size_t>(output)];
    if (overlay != 0) return overlay;
    // A status group that may name two inputs is no knowledge.
    if (hooks_.unknown && hooks_.unknown(output, true)) return 0;
    return state_.audio(output, hooks_.outputs());
}

void RoutingHistory::recordSwitch(SwitchMode routed, const QList<Route>& routes,
                                  bool stateFollows) {
    const int outputs = hooks_.outputs();
    QList<Step::Entry> entries;
    entries.reserve(routes.size());
    for (const Route& route : routes) {
        if (route.output < 1 || route.output > outputs) continue; // no state to return to
        // An output named twice ends on its last input and goes back to what it had first.
        const auto same = std::find_if(entries.begin(), entries.end(), [&](const Step::Entry& e) {
            return e.output == route.output;
        });
        if (same != entries.end()) {
            same->input = route.input;
            continue;
        }
        entries.append({route.output, knownVideo(route.output), knownAudio(route.output),
                        route.input});
    }
    if (entries.isEmpty()) return;

    // The overlay takes port-list routes; the grid and the character-code switch write the state
    // themselves, right after this, and what the overlay held for them is superseded.
    if (!stateFollows) {
        for (const Step::Entry& e : entries) {
            const auto at = static_cast<std::size_t>(e.output);
            const auto input = static_cast<std::uint8_t>(e.input);
            if (RoutesVideo(routed)) videoOverlay_[at] = input;
            if (RoutesAudio(routed)) audioOverlay_[at] = input;
        }
    } else {
        for (const Step::Entry& e : entries) {
            const auto at = static_cast<std::size_t>(e.output);
            if (RoutesVideo(routed)) videoOverlay_[at] = 0;
            if (RoutesAudio(routed)) audioOverlay_[at] = 0;
        }
    }
    stack_.push(new Step(*this, routed, std::move(entries), stateFollows));
}

void RoutingHistory::replayed(SwitchMode routed, const QList<Route>& routes, bool stateFollows) {
    const int outputs = hooks_.outputs();
    for (const Route& route : routes) {
        if (route.output < 1 || route.output > outputs) continue;
        const auto at = static_cast<std::size_t>(route.output);
        // What the state now holds needs no overlay; a port-list route is kept in it.
        const auto kept = static_cast<std::uint8_t>(stateFollows ? 0 : route.input);
        if (RoutesVideo(routed)) videoOverlay_[at] = kept;
        if (RoutesAudio(routed)) audioOverlay_[at] = kept;
    }
}

void RoutingHistory::routingReceived() {
    videoOverlay_.fill(0);
    audioOverlay_.fill(0);
}

void RoutingHistory::routeReceived(int output, bool video, bool audio) {
    if (output < 1 || output > 255) return;
    const auto at = static_cast<std::size_t>(output);
    if (video) videoOverlay_[at] = 0;
    if (audio) audioOverlay_[at] = 0;
}

void RoutingHistory::clear() {
    stack_.clear();
    routingReceived();
}

} // namespace ostrel

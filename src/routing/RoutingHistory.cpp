#include "routing/RoutingHistory.h"

#include <QCoreApplication>
#include <QUndoCommand>
#include <algorithm>

namespace ostrel {

namespace {
// Undo and redo go as port lists, which have no VGA-only type: the video-only one stands in.
char typeOf(SwitchMode routed) {
    return SwitchTypeChar(routed == SwitchMode::VgaOnly ? SwitchMode::VideoOnly : routed);
}

PortList listOf(char type) {
    PortList list;
    list.type = type;
    return list;
}
} // namespace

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
        PortList again = listOf(typeOf(routed_));
        for (const Entry& e : entries_)
            again.numbers << e.output << e.input;
        history_.apply(history_.hooks_.send(again), stateFollows_);
    }

    // One command puts back the outputs' earlier routes. Only when a switch of both signals
    // changed outputs whose video and audio came from different inputs does it take two, one per
    // signal, since one port-list command carries one type.
    void undo() override {
        QList<PortList> lists;
        const bool split =
            routed_ == SwitchMode::All &&
            std::any_of(entries_.begin(), entries_.end(),
                        [](const Entry& e) { return e.videoBefore != e.audioBefore; });
        if (routed_ == SwitchMode::All && !split) {
            lists.append(listOf(TypeVideoAudio));
            for (const Entry& e : entries_)
                if (e.videoBefore != 0) lists.back().numbers << e.output << e.videoBefore;
        } else {
            if (RoutesVideo(routed_)) {
                lists.append(listOf(TypeVideoOnly));
                for (const Entry& e : entries_)
                    if (e.videoBefore != 0) lists.back().numbers << e.output << e.videoBefore;
            }
            if (RoutesAudio(routed_)) {
                lists.append(listOf(TypeAudioOnly));
                for (const Entry& e : entries_)
                    if (e.audioBefore != 0) lists.back().numbers << e.output << e.audioBefore;
            }
        }
        lists.removeIf([](const PortList& list) { return list.numbers.isEmpty(); });
        if (lists.isEmpty()) {
            if (history_.hooks_.showStatus)
                history_.hooks_.showStatus(QCoreApplication::translate(
                    "ostrel::RoutingHistory", "切换前的路由未知，无法撤销"));
            return;
        }
        for (const PortList& list : lists)
            history_.apply(history_.hooks_.send(list), stateFollows_);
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
    return overlay != 0 ? overlay : state_.video(output, hooks_.outputs());
}

std::uint8_t RoutingHistory::knownAudio(int output) const {
    if (output < 1 || output > 255) return 0;
    const std::uint8_t overlay = audioOverlay_[static_cast<std::size_t>(output)];
    return overlay != 0 ? overlay : state_.audio(output, hooks_.outputs());
}

void RoutingHistory::recordSwitch(SwitchMode routed, const QList<Route>& routes,
                                  bool stateFollows) {
    const int outputs = hooks_.outputs();
    QList<Step::Entry> entries;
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

void RoutingHistory::apply(const PortList& sent, bool stateFollows) {
    const int outputs = hooks_.outputs();
    const bool video = sent.type != TypeAudioOnly;
    const bool audio = sent.type != TypeVideoOnly;
    for (qsizetype i = 0; i + 1 < sent.numbers.size(); i += 2) {
        const int output = sent.numbers[i] & 0xFF;
        const auto input = static_cast<std::uint8_t>(sent.numbers[i + 1] & 0xFF);
        if (output < 1 || output > outputs) continue;
        const auto at = static_cast<std::size_t>(output);
        if (stateFollows && video) state_.setVideo(output, outputs, input);
        if (stateFollows && audio) state_.setAudio(output, outputs, input);
        // What the state now holds needs no overlay; a port-list route is kept in it.
        const std::uint8_t kept = stateFollows ? 0 : input;
        if (video) videoOverlay_[at] = kept;
        if (audio) audioOverlay_[at] = kept;
    }
    if (stateFollows && !sent.numbers.isEmpty() && hooks_.stateChanged) hooks_.stateChanged();
}

void RoutingHistory::routingReceived() {
    videoOverlay_.fill(0);
    audioOverlay_.fill(0);
}

void RoutingHistory::clear() {
    stack_.clear();
    routingReceived();
}

} // namespace ostrel

#pragma once

#include "presets/Scheduler.h"

#include <QTime>
#include <functional>
#include <list>
#include <utility>

namespace ostrel::test {

// A clock and timers that move only when the test says so. Time is in milliseconds from the
// start; the clock reads `startOfDay` plus that time. Timers follow the scheduler's timer rules
// and tick in time order (in order of creation when due together).
class FakeTimeline : public ScheduleClock {
public:
    class Timer : public ScheduleTimer {
    public:
        explicit Timer(FakeTimeline& timeline) : timeline_(timeline) {}
        bool enabled() const override { return enabled_; }
        void setEnabled(bool enabled) override {
            if (enabled == enabled_) return;
            enabled_ = enabled;
            due_ = timeline_.now() + interval_;
        }
        int interval() const override { return interval_; }
        void setInterval(int ms) override {
            if (ms == interval_) return;
            interval_ = ms;
            due_ = timeline_.now() + interval_;
        }
        std::function<void()> onTick;

    private:
        friend class FakeTimeline;
        bool running() const { return enabled_ && interval_ > 0; }

        FakeTimeline& timeline_;
        bool enabled_ = false;
        int interval_ = 0;
        qint64 due_ = 0;
    };

    explicit FakeTimeline(QTime startOfDay) : start_(startOfDay) {}

    Timer& addTimer() { return timers_.emplace_back(*this); }
    qint64 now() const { return now_; }
    QTime timeOfDay() const override { return start_.addMSecs(static_cast<int>(now_ % 86400000)); }

    // Delivers every tick due up to `until` (inclusive), then stands at `until`.
    void runUntil(qint64 until) {
        for (;;) {
            Timer* next = nullptr;
            for (Timer& t : timers_)
                if (t.running() && t.due_ <= until && (!next || t.due_ < next->due_)) next = &t;
            if (!next) break;
            now_ = next->due_;
            next->due_ += next->interval_;
            if (next->onTick) next->onTick();
        }
        now_ = until;
    }
    void runFor(qint64 ms) { runUntil(now_ + ms); }

private:
    QTime start_;
    qint64 now_ = 0;
    std::list<Timer> timers_;
};

} // namespace ostrel::test

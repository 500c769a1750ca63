#include "Scheduler.h"

#include "ScheduleText.h"

#include <QTimer>

namespace ostrel {

Scheduler::Scheduler(ScheduleTimer& minuteTimer, ScheduleTimer& durationTimer,
                     const ScheduleClock& clock, const PresetSource& list, SwitchFunction switchTo)
    : minute_(minuteTimer), duration_(durationTimer), clock_(clock), list_(list),
      switchTo_(std::move(switchTo)) {
    minute_.setInterval(MinuteInterval);
    duration_.setInterval(FirstDurationInterval);
}

void Scheduler::setAutoSchedule(bool on) {
    minute_.setEnabled(on);
    duration_.setEnabled(on);
    cursor_ = 1;
}

void Scheduler::Timer_ModelScheduleTimer() {
    const QTime now = clock_.timeOfDay();
    const QByteArray key = ScheduleKey(now.hour(), now.minute());
    const int n = list_.presetCount();
    for (int r = 1; r <= n && r <= list_.presetCount(); ++r) {
        const QByteArray schedule = list_.scheduleText(r);
        if (!schedule.contains(key)) continue;
        // A failed send ends the tick here: the timer and the cursor stay as they were.
        switchTo_(list_.routingText(r));
        followWith(schedule);
        cursor_ = r + 1;
    }
}

void Scheduler::Timer_ModelLastTimer() {
    const int n = list_.presetCount();
    bool found = false;
    for (int looked = 0; looked < n + 2; ++looked) {
        if (cursor_ > n) cursor_ = 1;
        if (!IsTimedSchedule(list_.scheduleText(cursor_))) {
            found = true;
            break;
        }
        ++cursor_;
    }
    if (found) {
        switchTo_(list_.routingText(cursor_));
        followWith(list_.scheduleText(cursor_));
    }
    ++cursor_;
}

void Scheduler::followWith(const QByteArray& schedule) {
    if (const auto seconds = ScheduleDuration(schedule)) {
        duration_.setEnabled(true);
        duration_.setInterval(DurationInterval(*seconds));
    } else {
        duration_.setEnabled(false);
    }
}

QtScheduleTimer::QtScheduleTimer(const QString& name, QObject* parent)
    : timer_(new QTimer(parent)) {
    timer_->setObjectName(name);
    timer_->setTimerType(Qt::PreciseTimer);
}

void QtScheduleTimer::setEnabled(bool enabled) {
    if (enabled == enabled_) return; // an enabled timer keeps its running period
    enabled_ = enabled;
    apply();
}

void QtScheduleTimer::setInterval(int ms) {
    if (ms == interval_) return; // the same interval keeps the running period
    interval_ = ms;
    apply();
}

// Only called on a real change of state or interval, which starts a new period.
void QtScheduleTimer::apply() {
    if (enabled_ && interval_ > 0) {
        timer_->start(interval_);
    } else {
        timer_->stop();
        timer_->setInterval(interval_); // a stopped QTimer takes it without starting
    }
}

} // namespace ostrel

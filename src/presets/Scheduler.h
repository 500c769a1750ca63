#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>
#include <functional>

class QObject;
class QTimer;

namespace ostrel {

// A periodic timer as the scheduler relies on it: enabling an enabled timer, or assigning the
// interval it already has, leaves the running period alone; a different interval restarts the
// period of an enabled timer; an interval of 0 gives no ticks. The owner delivers the ticks.
class ScheduleTimer {
public:
    virtual ~ScheduleTimer() = default;
    virtual bool enabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
};

class ScheduleClock {
public:
    virtual ~ScheduleClock() = default;
    virtual QTime timeOfDay() const = 0;
};

// The preset list as the scheduler reads it at every tick; rows count from 1.
class PresetSource {
public:
    virtual ~PresetSource() = default;
    virtual int presetCount() const = 0;
    virtual QByteArray routingText(int row) const = 0;
    virtual QByteArray scheduleText(int row) const = 0;
};

// Switches timed entries at their minute of the day, and runs the untimed entries one after
// another for their durations. Keeps no state beyond the two timers and the cursor.
class Scheduler {
public:
    static constexpr int MinuteInterval = 60000;
    static constexpr int FirstDurationInterval = 1000;

    using SwitchFunction = std::function<void(const QByteArray& routing)>;

    // The timers must be disabled; they get their initial intervals here.
    Scheduler(ScheduleTimer& minuteTimer, ScheduleTimer& durationTimer, const ScheduleClock& clock,
              const PresetSource& list, SwitchFunction switchTo);

    // Auto-scheduling on or off; either way the next cycle starts at row 1.
    void setAutoSchedule(bool on);
    // A tick of the minute timer.
    void Timer_ModelScheduleTimer();
    // A tick of the duration timer.
    void Timer_ModelLastTimer();

    int ScheduleCursor() const { return cursor_; }

private:
    // After an entry is switched: its duration, if any, sets the pace of the next one.
    void followWith(const QByteArray& schedule);

    ScheduleTimer& minute_;
    ScheduleTimer& duration_;
    const ScheduleClock& clock_;
    const PresetSource& list_;
    SwitchFunction switchTo_;
    int cursor_ = 1;
};

// The production timer: a QTimer guarded so that it keeps the rules above, which QTimer alone
// does not (its start() and setInterval() restart a running timer, and 0 ms means "at once").
// Its ticks are the QTimer's timeout signal.
class QtScheduleTimer : public ScheduleTimer {
public:
    // The QTimer is a child of `parent` and carries `name` as its object name.
    QtScheduleTimer(const QString& name, QObject* parent);

    QTimer& timer() { return *timer_; }
    bool enabled() const override { return enabled_; }
    void setEnabled(bool enabled) override;
    int interval() const override { return interval_; }
    void setInterval(int ms) override;

private:
    void apply();

    QTimer* timer_;
    bool enabled_ = false;
    int interval_ = 0;
};

class SystemScheduleClock : public ScheduleClock {
public:
    QTime timeOfDay() const override { return QTime::currentTime(); }
};

} // namespace ostrel

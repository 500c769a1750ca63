#include "FakeTimeline.h"
#include "presets/ScheduleText.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::FakeTimeline;

namespace {

QByteArray gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8));
}

struct Row {
    QByteArray routing;
    QByteArray schedule;
};

class FakeList : public PresetSource {
public:
    int presetCount() const override { return static_cast<int>(rows.size()); }
    QByteArray routingText(int row) const override { return rows.at(row - 1).routing; }
    QByteArray scheduleText(int row) const override { return rows.at(row - 1).schedule; }
    QList<Row> rows;
};

struct Switched {
    qint64 at; // ms after the start of the test
    QByteArray routing;
    bool operator==(const Switched&) const = default;
};

void PrintTo(const Switched& s, std::ostream* os) {
    *os << s.at << ":" << s.routing.toStdString();
}

// The scheduler on a fake day: the routing texts are the entries' names, and every switch is
// recorded with the moment it happened.
class SchedulerDay : public ::testing::Test {
protected:
    explicit SchedulerDay(QTime start = QTime(8, 58, 30)) : timeline(start) {
        minuteTimer.onTick = [this] { scheduler.Timer_ModelScheduleTimer(); };
        durationTimer.onTick = [this] { scheduler.Timer_ModelLastTimer(); };
    }
    void add(const char* name, const char* schedule) { list.rows.append({name, gbk(schedule)}); }

    FakeTimeline timeline;
    FakeTimeline::Timer& minuteTimer = timeline.addTimer();
    FakeTimeline::Timer& durationTimer = timeline.addTimer();
    FakeList list;
    QList<Switched> switched;
    Scheduler scheduler{minuteTimer, durationTimer, timeline, list, [this](const QByteArray& r) {
                            switched.append({timeline.now(), r});
                        }};
};

} // namespace

TEST_F(SchedulerDay, StartsOffWithTheIntervalsOfTheTimers) {
    EXPECT_FALSE(minuteTimer.enabled());
    EXPECT_FALSE(durationTimer.enabled());
    EXPECT_EQ(minuteTimer.interval(), 60000);
    EXPECT_EQ(durationTimer.interval(), 1000);
    add("A", "持续时间:10");
    timeline.runFor(3600000);
    EXPECT_TRUE(switched.isEmpty());
}

TEST_F(SchedulerDay, CyclesUntimedEntriesAndServesTheTimedOneAtItsMinute) {
    add("A", "持续时间:10");
    add("B", "持续时间:20");
    add("C", "定时:9:00 持续时间:5");
    add("D", "");
    scheduler.setAutoSchedule(true);
    timeline.runFor(24 * 3600 * 1000);
    // Switched on at 8:58:30: the minute ticks fall at hh:mm:30, so C fires at 9:00:30.
    const QList<Switched> expected = {
        {1000, "A"}, {11000, "B"}, {31000, "D"}, {120000, "C"}, {125000, "D"}};
    EXPECT_EQ(switched, expected);
    EXPECT_TRUE(minuteTimer.enabled());
    EXPECT_FALSE(durationTimer.enabled()); // D has no duration: the cycle stands
    EXPECT_EQ(scheduler.ScheduleCursor(), 5);
}

TEST_F(SchedulerDay, SingleEntryRepeatsAtItsDuration) {
    add("A", "持续时间:60");
    scheduler.setAutoSchedule(true);
    timeline.runFor(241000);
    const QList<Switched> expected = {
        {1000, "A"}, {61000, "A"}, {121000, "A"}, {181000, "A"}, {241000, "A"}};
    EXPECT_EQ(switched, expected);
}

TEST_F(SchedulerDay, AllTimedListSwitchesOnlyAtTheMinutes) {
    add("X", "定时:9:00 ");
    add("Y", "定时:9:01 持续时间:7");
    add("Z", "定时:08:59 "); // a leading zero never matches a key
    scheduler.setAutoSchedule(true);
    timeline.runFor(300000);
    const QList<Switched> expected = {{120000, "X"}, {180000, "Y"}};
    EXPECT_EQ(switched, expected);
    // The duration timer goes on ticking without effect, now at Y's pace.
    EXPECT_TRUE(durationTimer.enabled());
    EXPECT_EQ(durationTimer.interval(), 7000);
}

TEST_F(SchedulerDay, EntriesOfOneMinuteAllFireAndTheLastDecides) {
    add("U", "持续时间:100");
    add("P", "定时:9:00 ");
    add("Q", "定时:9:00 持续时间:15");
    add("R", "持续时间:40");
    scheduler.setAutoSchedule(true);
    timeline.runFor(121000);
    // U at 1 s; its duration tick passes over P and Q to R. At 9:00:30 P, then Q, whose 15 s
    // bring R back sooner than R's own 40 s would.
    QList<Switched> expected = {{1000, "U"}, {101000, "R"}, {120000, "P"}, {120000, "Q"}};
    EXPECT_EQ(switched, expected);
    EXPECT_EQ(scheduler.ScheduleCursor(), 4);
    EXPECT_EQ(durationTimer.interval(), 15000);
    timeline.runUntil(135000);
    expected.append({135000, "R"});
    EXPECT_EQ(switched, expected);

    // With the two the other way round, the entry without a duration stops the cycle.
    list.rows.swapItemsAt(1, 2);
    switched.clear();
    timeline.runUntil(24 * 3600 * 1000 + 120000);
    EXPECT_EQ(
        switched.mid(switched.size() - 2),
        (QList<Switched>{{24 * 3600 * 1000 + 120000, "Q"}, {24 * 3600 * 1000 + 120000, "P"}}));
    EXPECT_FALSE(durationTimer.enabled());
    EXPECT_EQ(scheduler.ScheduleCursor(), 4);
}

TEST_F(SchedulerDay, SameIntervalKeepsTheRunningPeriod) {
    add("A", "持续时间:40");
    add("T", "定时:9:00 持续时间:40");
    scheduler.setAutoSchedule(true);
    timeline.runFor(130000);
    // A at 1 s, 41 s, 81 s, 121 s; T at 120 s does not restart the 40 s period, so the cycle
    // carries on at 121 s instead of 160 s.
    const QList<Switched> expected = {
        {1000, "A"}, {41000, "A"}, {81000, "A"}, {120000, "T"}, {121000, "A"}};
    EXPECT_EQ(switched, expected);
}

TEST_F(SchedulerDay, SwitchingOffAndOnRestartsAtRowOneAfterTheLastInterval) {
    add("A", "持续时间:10");
    add("B", "持续时间:25");
    scheduler.setAutoSchedule(true);
    timeline.runUntil(12000); // A at 1 s, B at 11 s: the interval is now 25 s
    scheduler.setAutoSchedule(false);
    EXPECT_FALSE(minuteTimer.enabled());
    EXPECT_FALSE(durationTimer.enabled());
    timeline.runUntil(500000);
    EXPECT_EQ(switched.size(), 2);

    scheduler.setAutoSchedule(true);
    EXPECT_EQ(scheduler.ScheduleCursor(), 1);
    timeline.runUntil(525000);
    const QList<Switched> expected = {{1000, "A"}, {11000, "B"}, {525000, "A"}};
    EXPECT_EQ(switched, expected);
}

TEST_F(SchedulerDay, CursorBeyondTheEndWrapsAndBadDurationsArePaced) {
    add("A", "持续时间:abc");
    add("B", "持续时间:0");
    add("C", "持续时间:5");
    scheduler.setAutoSchedule(true);
    timeline.runUntil(1000);
    EXPECT_EQ(durationTimer.interval(), 30000);
    timeline.runUntil(31000); // B: a zero duration runs as one second
    EXPECT_EQ(durationTimer.interval(), 1000);
    list.rows.resize(1); // rows deleted while the cursor points at row 3
    timeline.runUntil(32000);
    const QList<Switched> expected = {{1000, "A"}, {31000, "B"}, {32000, "A"}};
    EXPECT_EQ(switched, expected);
}

TEST_F(SchedulerDay, FailedSendEndsTheTickAndKeepsTheState) {
    add("bad", "定时:9:00 持续时间:9");
    add("late", "定时:9:00 ");
    Scheduler failing{minuteTimer, durationTimer, timeline, list, [this](const QByteArray& r) {
                          switched.append({timeline.now(), r});
                          throw std::runtime_error("send failed");
                      }};
    int errors = 0;
    minuteTimer.onTick = [&] {
        try {
            failing.Timer_ModelScheduleTimer();
        } catch (const std::runtime_error&) {
            ++errors;
        }
    };
    failing.setAutoSchedule(true);
    timeline.runUntil(120000);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(switched, (QList<Switched>{{120000, "bad"}}));
    EXPECT_EQ(failing.ScheduleCursor(), 1);
    EXPECT_EQ(durationTimer.interval(), 1000);
    EXPECT_TRUE(minuteTimer.enabled());
    EXPECT_TRUE(durationTimer.enabled());
}

// The production timer keeps the rules that QTimer alone breaks.
TEST(QtScheduleTimer, KeepsTheRunningPeriodUnlessTheIntervalChanges) {
    QObject owner;
    QtScheduleTimer t("Probe", &owner);
    QTimer* timer = owner.findChild<QTimer*>("Probe");
    ASSERT_EQ(timer, &t.timer());
    int ticks = 0;
    QObject::connect(timer, &QTimer::timeout, [&] { ++ticks; });

    t.setInterval(2000);
    EXPECT_FALSE(timer->isActive());
    t.setEnabled(true);
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->remainingTime() < 1700; }, 5000));
    t.setEnabled(true);
    t.setInterval(2000);
    EXPECT_LT(timer->remainingTime(), 1700); // not restarted
    t.setInterval(3000);
    EXPECT_GT(timer->remainingTime(), 2700); // a new period
    EXPECT_EQ(ticks, 0);

    t.setInterval(0); // enabled, but no ticks
    EXPECT_TRUE(t.enabled());
    EXPECT_FALSE(timer->isActive());
    t.setInterval(50);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
    t.setEnabled(false);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(t.interval(), 50);
}

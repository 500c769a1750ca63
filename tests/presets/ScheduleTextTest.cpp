#include "presets/ScheduleText.h"
#include "protocol/TextUtils.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
QByteArray gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8));
}
} // namespace

TEST(ScheduleText, MarkersAreTheirGbkBytes) {
    EXPECT_EQ(TimeMarker, gbk("定时:"));
    EXPECT_EQ(DurationMarker, gbk("持续时间:"));
}

TEST(ScheduleText, EditorValuesBuildTheText) {
    struct Case {
        ScheduleFields fields;
        const char* text;
    };
    const Case cases[] = {
        {{false, 8, 5, false, 300}, ""},
        {{true, 8, 5, true, 300}, "定时:8:05 持续时间:300"},
        {{true, 0, 0, false, 300}, "定时:0:00 "},
        {{false, 8, 5, true, 1}, "持续时间:1"},
        {{true, 18, 30, true, 45}, "定时:18:30 持续时间:45"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildScheduleText(c.fields), gbk(c.text)) << c.text;
}

TEST(ScheduleText, ReadBackTakesOnlyWhatConverts) {
    using O = std::optional<std::int32_t>;
    struct Case {
        const char* text;
        bool timed;
        O hour, minute;
        bool lasting;
        O seconds;
    };
    const Case cases[] = {
        {"", false, {}, {}, false, {}},
        {"定时:18:30 持续时间:45", true, 18, 30, true, 45},
        {"持续时间:abc", false, {}, {}, true, {}},
        {"持续时间:99999", false, {}, {}, true, 99999},
        {"定时:25:70 ", true, 25, 70, false, {}},
        {"定时:8 ", true, {}, {}, false, {}},
        {"定时:x:05", true, {}, {}, false, {}},
        {"定时:8:x", true, 8, {}, false, {}},
        {"定时:08:05", true, 8, 5, false, {}},
        // The 8 bytes after the marker run into the time part, and the 50-byte removal takes
        // the time part with it.
        {"持续时间:300 定时:8:05", false, {}, {}, true, {}},
        {"持续时间: -12 ", false, {}, {}, true, -12},
        {"定时:7:15 持续时间:60", true, 7, 15, true, 60},
    };
    for (const Case& c : cases) {
        const ScheduleReading r = ReadScheduleText(gbk(c.text));
        EXPECT_EQ(r.timed, c.timed) << c.text;
        EXPECT_EQ(r.hour, c.hour) << c.text;
        EXPECT_EQ(r.minute, c.minute) << c.text;
        EXPECT_EQ(r.lasting, c.lasting) << c.text;
        EXPECT_EQ(r.seconds, c.seconds) << c.text;
    }
}

TEST(ScheduleText, SchedulerReadsTimedAndDuration) {
    EXPECT_FALSE(IsTimedSchedule(""));
    EXPECT_TRUE(IsTimedSchedule(gbk("持续时间:5 定时:")));
    EXPECT_EQ(ScheduleDuration(""), std::nullopt);
    EXPECT_EQ(ScheduleDuration(gbk("定时:9:00 持续时间:5")), 5);
    EXPECT_EQ(ScheduleDuration(gbk("持续时间:abc")), 30);
    EXPECT_EQ(ScheduleDuration(gbk("持续时间:")), 30);

    EXPECT_EQ(ScheduleKey(8, 5), gbk("定时:8:05"));
    EXPECT_EQ(ScheduleKey(18, 30), gbk("定时:18:30"));
    EXPECT_EQ(ScheduleKey(0, 0), gbk("定时:0:00"));
    EXPECT_FALSE(gbk("定时:18:05 ").contains(ScheduleKey(8, 5)));
}

TEST(ScheduleText, DurationsBecomeSoundTimerIntervals) {
    const std::pair<std::int32_t, int> cases[] = {
        {1, 1000},
        {300, 300000},
        {7200, 7200000},
        {30, 30000},
        {0, 1000},
        {-5, 1000},
        {65536, 65536000},
        {2147483, 2147483000},
        {2147484, 2147483647},
        {2147483647, 2147483647},
        {-2147483647 - 1, 1000},
    };
    for (const auto& [seconds, ms] : cases)
        EXPECT_EQ(DurationInterval(seconds), ms) << seconds;
}

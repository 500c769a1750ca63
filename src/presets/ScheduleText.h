#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

// The schedule text of a preset entry: an optional time part "定时:H:MM " followed by an optional
// duration part "持续时间:S". Written by the item editor, read back by it and by the scheduler;
// the reading is byte-based and deliberately lenient about hand-edited texts.
namespace ostrel {

inline const QByteArray TimeMarker = QByteArray("\xB6\xA8\xCA\xB1:"); // 定时:
inline const QByteArray DurationMarker =
    QByteArray("\xB3\xD6\xD0\xF8\xCA\xB1\xBC\xE4:"); // 持续时间:

// The values of the item editor.
struct ScheduleFields {
    bool timed = false;
    int hour = 0;
    int minute = 0;
    bool lasting = false;
    int seconds = 0;
};

QByteArray BuildScheduleText(const ScheduleFields& fields);

// What the item editor takes from a schedule text: the two check-box states, and each number
// that converted (unconverted ones leave the editor's value as it is). Numbers are not clamped.
struct ScheduleReading {
    bool timed = false;
    std::optional<std::int32_t> hour;
    std::optional<std::int32_t> minute;
    bool lasting = false;
    std::optional<std::int32_t> seconds;
};

ScheduleReading ReadScheduleText(const QByteArray& text);

// The scheduler's view of a schedule text.
bool IsTimedSchedule(const QByteArray& text);
// Seconds of the duration part; 30 when its number does not convert; empty without one.
std::optional<std::int32_t> ScheduleDuration(const QByteArray& text);
// The key a minute tick looks for: "定时:" H ":" MM, without the trailing space.
QByteArray ScheduleKey(int hour, int minute);

// A duration in seconds as a timer interval in milliseconds. The editor writes 1 to 7200 s;
// a hand-edited 0 or negative duration runs as 1 s (a zero interval would stall the cycle for
// good), and one beyond what a timer can count runs as the longest interval a timer takes.
int DurationInterval(std::int32_t seconds);
inline constexpr int MinDurationInterval = 1000;
inline constexpr int MaxDurationInterval = 2147483647;

} // namespace ostrel

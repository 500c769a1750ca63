#include "ScheduleText.h"

#include "protocol/TextUtils.h"

#include <algorithm>

namespace ostrel {

namespace {
// How far the reader looks after each marker, and how much of the text the duration part
// takes away before the time part is looked for.
constexpr int DurationWindow = 8;
constexpr int DurationRemoval = 50;
constexpr int TimeWindow = 10;
constexpr int MinuteWindow = 4;
} // namespace

QByteArray BuildScheduleText(const ScheduleFields& f) {
    QByteArray text;
    if (f.timed) {
        text += TimeMarker;
        text += QByteArray::number(f.hour);
        text += ':';
        text += FormatNumber(f.minute, Fill::Zeros, 2);
        text += ' ';
    }
    if (f.lasting) {
        text += DurationMarker;
        text += QByteArray::number(f.seconds);
    }
    return text;
}

ScheduleReading ReadScheduleText(const QByteArray& text) {
    ScheduleReading r;
    QByteArray s = text;
    const qsizetype d = s.indexOf(DurationMarker);
    if (d >= 0) {
        r.lasting = true;
        r.seconds = TryStrToInt(Trim(s.mid(d + DurationMarker.size(), DurationWindow)));
        s.remove(d, DurationRemoval);
    }
    const qsizetype t = s.indexOf(TimeMarker);
    if (t < 0) return r;
    r.timed = true;
    const QByteArray w = Trim(s.mid(t + TimeMarker.size(), TimeWindow));
    const qsizetype c = w.indexOf(':');
    if (c < 0) return r;
    r.hour = TryStrToInt(Trim(w.left(c)));
    if (!r.hour) return r;
    r.minute = TryStrToInt(Trim(w.mid(c + 1, MinuteWindow)));
    return r;
}

bool IsTimedSchedule(const QByteArray& text) {
    return text.contains(TimeMarker);
}

std::optional<std::int32_t> ScheduleDuration(const QByteArray& text) {
    const qsizetype d = text.indexOf(DurationMarker);
    if (d < 0) return std::nullopt;
    return TryStrToInt(Trim(text.mid(d + DurationMarker.size(), DurationWindow))).value_or(30);
}

QByteArray ScheduleKey(int hour, int minute) {
    return TimeMarker + QByteArray::number(hour) + ':' + FormatNumber(minute, Fill::Zeros, 2);
}

int DurationInterval(std::int32_t seconds) {
    const std::int64_t ms = static_cast<std::int64_t>(seconds) * 1000;
    return static_cast<int>(std::clamp<std::int64_t>(ms, MinDurationInterval, MaxDurationInterval));
}

} // namespace ostrel

// Schedule texts: whatever the item editor writes reads back as the values it was written from,
// and any text, hand-edited ones included, reads back consistently for the editor and the
// scheduler.

#include "FuzzCheck.h"
#include "presets/ScheduleText.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;

    // The editor's values, each within the range of its spin edit.
    ScheduleFields fields;
    fields.timed = data[0] & 1;
    fields.lasting = data[0] & 2;
    fields.hour = data[1] % 24;
    fields.minute = data[2] % 60;
    fields.seconds = 1 + (data[3] << 8 | data[4]) % 7200;
    const QByteArray written = BuildScheduleText(fields);
    const ScheduleReading read = ReadScheduleText(written);
    FUZZ_CHECK(read.timed == fields.timed && read.lasting == fields.lasting);
    if (fields.timed) FUZZ_CHECK(read.hour == fields.hour && read.minute == fields.minute);
    if (fields.lasting) FUZZ_CHECK(read.seconds == fields.seconds);
    FUZZ_CHECK(IsTimedSchedule(written) == fields.timed);
    FUZZ_CHECK(ScheduleDuration(written) ==
               (fields.lasting ? std::optional<std::int32_t>(fields.seconds) : std::nullopt));
    // A minute tick switches the entry at its own hour and minute only (8:05 is not 18:05).
    for (int hour = 0; hour < 24; ++hour)
        FUZZ_CHECK(written.contains(ScheduleKey(hour, fields.minute)) ==
                   (fields.timed && hour == fields.hour));

    const QByteArray text(reinterpret_cast<const char*>(data + 5),
                          static_cast<qsizetype>(size - 5));
    const ScheduleReading r = ReadScheduleText(text);
    const std::optional<std::int32_t> duration = ScheduleDuration(text);
    // The editor and the scheduler find the same duration; an unconverted one is 30 s for the
    // scheduler and leaves the editor's value.
    FUZZ_CHECK(r.lasting == duration.has_value());
    if (r.lasting)
        FUZZ_CHECK(r.seconds.value_or(30) == *duration);
    else
        FUZZ_CHECK(!r.seconds);
    FUZZ_CHECK(!r.minute || r.hour);
    FUZZ_CHECK(!r.hour || r.timed);
    if (duration) {
        const int interval = DurationInterval(*duration);
        FUZZ_CHECK(interval >= MinDurationInterval && interval <= MaxDurationInterval);
        if (*duration >= 1 && *duration <= 7200) FUZZ_CHECK(interval == *duration * 1000);
    }
    return 0;
}

#pragma once

#include <QtGlobal>
#include <chrono>
#include <cstddef>

namespace ostrel {

// Where diagnostics go while it lives: every qDebug/qCInfo/qCWarning line is queued and written
// to `fd` by a thread of its own, with the time it was logged and its category
// (QT_MESSAGE_PATTERN overrides the format, QT_LOGGING_RULES chooses what is logged). In the
// program's own format that thread also puts the line together, so logging costs the thread
// that logs little more than a copy of the message.
//
// Logging never waits for the reader of standard error: a line that finds the queue full is
// dropped and counted, and the count is written once there is room again. The writer waits for
// room before each write instead of blocking in it, so it can still be stopped when nobody reads.
class LogSink {
public:
    static constexpr std::size_t DefaultCapacity = 2000; // lines
    explicit LogSink(int fd = 2, std::size_t capacity = DefaultCapacity);
    // Writes what is queued for at most FlushBound, then gives up on the rest.
    ~LogSink();
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    static constexpr std::chrono::milliseconds FlushBound{1000};
};

} // namespace ostrel

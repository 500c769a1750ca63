#pragma once

#include <QByteArray>
#include <QString>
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
// Started by the service manager with standard error on its journal (JOURNAL_STREAM names it),
// each line begins with its syslog priority instead of the time, which the journal adds itself:
// <7> debug, <6> info, <4> warning, <3> error, so that the journal can filter by priority.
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

    // From now on every line also goes to the file at `path`, rotated as RotatingLogFile says,
    // always with its timestamp and category whatever QT_MESSAGE_PATTERN makes of the lines on
    // `fd`. The file is written before `fd`, so a reader of standard error that falls behind
    // costs it nothing until the queue is full.
    void addFile(const QString& path, qint64 maxBytes, int files);

    static constexpr std::chrono::milliseconds FlushBound{1000};
};

// Whether `fd` is the stream JOURNAL_STREAM ("device:inode") names.
bool IsJournalStream(int fd, const QByteArray& journalStream);

} // namespace ostrel

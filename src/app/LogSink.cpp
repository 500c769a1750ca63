#include "LogSink.h"

#include "LogFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <csignal>
#include <climits>
#include <poll.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr auto DefaultPattern =
    "%{time yyyy-MM-dd hh:mm:ss.zzz} %{category}: %{if-warning}warning: %{endif}"
    "%{if-critical}error: %{endif}%{message}";

// A pipe that reports room takes at least PIPE_BUF bytes without blocking, so no write is
// larger; longer lines go out in pieces.
constexpr qsizetype Piece = PIPE_BUF;
constexpr int PollSliceMs = 100;
constexpr std::chrono::milliseconds BatchWindow{5};
constexpr std::size_t BatchLines = 256;

// A line as standard error shows it, and as the log file keeps it (empty without a file).
struct Line {
    QByteArray shown;
    QByteArray kept;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Line> lines;
    std::shared_ptr<RotatingLogFile> file; // written by the writer thread only
    std::atomic<bool> keeping{false};      // a file is set: lines are formatted for it too
    std::size_t capacity = 0;
    quint64 dropped = 0;
    bool stopping = false;
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    int fd = 2;
    QtMessageHandler previous = nullptr;
    std::thread writer;
};

std::atomic<Queue*> queue{nullptr}; // set while a sink lives

bool waitForRoom(Queue& q) {
    for (;;) {
        pollfd p{q.fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, PollSliceMs);
        if (ready > 0) return (p.revents & (POLLERR | POLLNVAL)) == 0;
        if (ready < 0 && errno != EINTR) return false;
        std::lock_guard lock(q.mutex);
        if (q.stopping && std::chrono::steady_clock::now() >= q.giveUpAt) return false;
    }
}

// False once the reader is gone or the sink has given up.
bool writeAll(Queue& q, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!waitForRoom(q)) return false;
        const ssize_t n = ::write(q.fd, bytes.constData() + done,
                                  static_cast<size_t>(std::min(Piece, bytes.size() - done)));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

void writerLoop(Queue& q) {
    std::unique_lock lock(q.mutex);
    for (;;) {
        q.wake.wait(lock, [&] { return !q.lines.empty() || q.dropped > 0 || q.stopping; });
        if (q.lines.empty() && q.dropped == 0) return; // stopping, and everything is written
        // Lines that come in a burst (a busy server logs every request) are gathered for a
        // moment and written together: one wake-up of this thread per batch, not per line,
        // which leaves the processor to the requests.
        if (!q.stopping) {
            q.wake.wait_for(lock, BatchWindow, [&] { return q.lines.size() >= BatchLines || q.stopping; });
        }
        std::deque<Line> batch;
        batch.swap(q.lines);
        const quint64 dropped = q.dropped;
        q.dropped = 0;
        const std::shared_ptr<RotatingLogFile> file = q.file;
        lock.unlock();
        const QByteArray droppedLine =
            dropped == 0 ? QByteArray()
                         : "ostrel: " + QByteArray::number(dropped) +
                               " log lines dropped: standard error was not read fast enough\n";
        if (file) {
            if (dropped > 0) file->write(droppedLine);
            for (const Line& line : batch)
                if (!line.kept.isEmpty()) file->write(line.kept);
        }
        bool ok = true;
        if (dropped > 0) ok = writeAll(q, droppedLine);
        for (const Line& line : batch)
            if (ok) ok = writeAll(q, line.shown);
        lock.lock();
        if (!ok && q.stopping) return;
    }
}

// The file's format, the default one of standard error, whatever QT_MESSAGE_PATTERN says.
QByteArray keptLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    QString line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz") + ' ' +
                   QString::fromLatin1(context.category ? context.category : "default") + ": ";
    if (type == QtWarningMsg) line += "warning: ";
    if (type == QtCriticalMsg) line += "error: ";
    return (line + message + '\n').toUtf8();
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Queue* q = queue.load();
    if (!q) return;
    Line line{qFormatLogMessage(type, context, message).toLocal8Bit() + '\n',
              q->keeping ? keptLine(type, context, message) : QByteArray()};
    if (type == QtFatalMsg) {
        // The process ends right after this: the line goes out directly.
        [[maybe_unused]] const ssize_t n = ::write(q->fd, line.shown.constData(), line.shown.size());
        std::abort();
    }
    {
        std::lock_guard lock(q->mutex);
        if (q->lines.size() >= q->capacity) {
            ++q->dropped;
            return;
        }
        q->lines.push_back(std::move(line));
        // The writer needs waking for the first line of a batch and when a batch is full;
        // in between it is gathering anyway.
        if (q->lines.size() != 1 && q->lines.size() != BatchLines) return;
    }
    q->wake.notify_one();
}

} // namespace

LogSink::LogSink(int fd, std::size_t capacity) {
    // A reader of standard error that goes away must not end the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    auto* q = new Queue;
    q->fd = fd;
    q->capacity = capacity;
    qSetMessagePattern(DefaultPattern); // QT_MESSAGE_PATTERN still wins
    q->writer = std::thread(writerLoop, std::ref(*q));
    queue = q;
    q->previous = qInstallMessageHandler(handleMessage);
}

void LogSink::addFile(const QString& path, qint64 maxBytes, int files) {
    Queue* q = queue.load();
    {
        std::lock_guard lock(q->mutex);
        q->file = std::make_shared<RotatingLogFile>(path, maxBytes, files);
    }
    q->keeping = true;
}

LogSink::~LogSink() {
    Queue* q = queue.load();
    qInstallMessageHandler(q->previous);
    {
        std::lock_guard lock(q->mutex);
        q->stopping = true;
        q->giveUpAt = std::chrono::steady_clock::now() + FlushBound;
    }
    q->wake.notify_all();
    q->writer.join();
    queue = nullptr;
    // The sink outlives the threads that log (it is the first object of main()).
    delete q;
}

} // namespace ostrel

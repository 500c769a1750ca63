#include "LogSink.h"

#include "LogFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include <cerrno>
#include <csignal>
#include <climits>
#include <poll.h>
#include <sys/stat.h>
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
// How long the writer keeps looking for lines by itself after the last ones.
constexpr std::chrono::seconds StayAwake{1};

// A line as it was logged. With the program's own format the writer thread puts it together,
// so a thread that logs (a server worker that has just written a request to the line, say)
// spends nothing on the clock's text or the encoding; a format of the user's own
// (QT_MESSAGE_PATTERN) is applied where the line is logged, since it may name the thread.
struct Entry {
    QByteArray formatted; // the whole line, when the user's format made it already
    QString message;
    QByteArray category;
    qint64 msecs = 0; // since the epoch, when it was logged
    QtMsgType type = QtDebugMsg;
};

struct Queue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> lines;
    std::shared_ptr<RotatingLogFile> file; // written by the writer thread only
    std::atomic<bool> keeping{false};      // a file is set: entries carry what its format needs
    std::size_t capacity = 0;
    quint64 dropped = 0;
    bool stopping = false;
    bool writerAsleep = false; // waiting without a time limit: the next line must wake it
    bool ownFormat = true;     // DefaultPattern, put together by the writer
    bool journal = false;      // `fd` is the service manager's journal stream
    std::chrono::steady_clock::time_point giveUpAt = std::chrono::steady_clock::time_point::max();
    int fd = 2;
    QtMessageHandler previous = nullptr;
    std::thread writer;
};

// DefaultPattern's "yyyy-MM-dd hh:mm:ss" in local time, made once a second.
class SecondText {
public:
    void append(QByteArray& out, qint64 msecs) {
        const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
        if (second != second_) {
            second_ = second;
            text_ =
                QDateTime::fromSecsSinceEpoch(second).toString(u"yyyy-MM-dd hh:mm:ss").toLatin1();
        }
        const auto ms = static_cast<int>(msecs - second * 1000);
        out += text_;
        out += '.';
        out += char('0' + ms / 100);
        out += char('0' + ms / 10 % 10);
        out += char('0' + ms % 10);
    }

private:
    qint64 second_ = std::numeric_limits<qint64>::min();
    QByteArray text_;
};

// The journal's priority of a line of `type`, as the syslog prefix it reads at a line's start.
const char* priorityPrefix(QtMsgType type) {
    switch (type) {
    case QtDebugMsg: return "<7>";
    case QtInfoMsg: return "<6>";
    case QtWarningMsg: return "<4>";
    case QtCriticalMsg: return "<3>";
    case QtFatalMsg: return "<2>";
    }
    return "<6>";
}

// The line DefaultPattern gives; for the journal, which stamps each line itself, the priority
// instead of the time.
void appendOwnLine(QByteArray& out, const Entry& entry, SecondText& clock, bool journal = false) {
    if (journal) {
        out += priorityPrefix(entry.type);
    } else {
        clock.append(out, entry.msecs);
        out += ' ';
    }
    out += entry.category;
    out += ": ";
    if (entry.type == QtWarningMsg) out += "warning: ";
    if (entry.type == QtCriticalMsg) out += "error: ";
    out += entry.message.toLocal8Bit();
    out += '\n';
}

// The line as standard error shows it: the user's format, or DefaultPattern.
void appendLine(QByteArray& out, const Entry& entry, SecondText& clock, bool journal) {
    if (!entry.formatted.isEmpty())
        out += entry.formatted;
    else
        appendOwnLine(out, entry, clock, journal);
}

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
    SecondText clock;
    auto lastLines = std::chrono::steady_clock::now();
    const auto pending = [&] { return !q.lines.empty() || q.dropped > 0; };
    std::unique_lock lock(q.mutex);
    for (;;) {
        if (!pending()) {
            if (q.stopping) return; // everything is written
            if (std::chrono::steady_clock::now() - lastLines >= StayAwake) {
                q.writerAsleep = true;
                q.wake.wait(lock, [&] { return pending() || q.stopping; });
                q.writerAsleep = false;
            }
        }
        // Lines that come in a burst (a busy server logs every request) are gathered for a
        // moment and written together: one write per batch, not per line. While they keep
        // coming this thread looks for them each moment by itself, rather than being woken by
        // a thread that logs: a server worker then neither wakes it nor has it competing for
        // the processor just as the request it logged is on its way.
        if (!q.stopping) {
            q.wake.wait_for(lock, BatchWindow, [&] { return q.lines.size() >= BatchLines || q.stopping; });
        }
        if (!pending()) continue;
        lastLines = std::chrono::steady_clock::now();
        std::deque<Entry> batch;
        batch.swap(q.lines);
        const quint64 dropped = q.dropped;
        q.dropped = 0;
        const std::shared_ptr<RotatingLogFile> file = q.file;
        lock.unlock();
        QByteArray text;
        const QByteArray droppedLine =
            dropped == 0 ? QByteArray()
                         : "ostrel: " + QByteArray::number(dropped) +
                               " log lines dropped: standard error was not read fast enough\n";
        if (dropped > 0) text = (q.journal ? priorityPrefix(QtWarningMsg) : "") + droppedLine;
        // The file first, line by line (it is rotated between lines) and always in the
        // program's own format: a reader of standard error that falls behind costs it nothing.
        if (file) {
            if (dropped > 0) file->write(droppedLine);
            QByteArray line;
            for (const Entry& entry : batch) {
                if (entry.category.isEmpty()) continue; // logged before the file was set
                line.clear();
                appendOwnLine(line, entry, clock);
                file->write(line);
            }
        }
        for (const Entry& entry : batch)
            appendLine(text, entry, clock, q.journal);
        const bool ok = writeAll(q, text);
        lock.lock();
        if (!ok && q.stopping) return;
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    Queue* q = queue.load();
    if (!q) return;
    if (type == QtFatalMsg) {
        // The process ends right after this: the line goes out directly.
        QByteArray line = q->journal ? QByteArray(priorityPrefix(type)) : QByteArray();
        line += qFormatLogMessage(type, context, message).toLocal8Bit();
        line.append('\n');
        [[maybe_unused]] const ssize_t n = ::write(q->fd, line.constData(), line.size());
        std::abort();
    }
    Entry entry;
    if (q->ownFormat || q->keeping) {
        // The time of the event, not of its writing.
        entry.msecs = QDateTime::currentMSecsSinceEpoch();
        entry.type = type;
        entry.category = context.category ? context.category : "default";
        entry.message = message;
    }
    if (!q->ownFormat) {
        if (q->journal) entry.formatted = priorityPrefix(type);
        entry.formatted += qFormatLogMessage(type, context, message).toLocal8Bit();
        entry.formatted.append('\n');
    }
    {
        std::lock_guard lock(q->mutex);
        if (q->lines.size() >= q->capacity) {
            ++q->dropped;
            return;
        }
        q->lines.push_back(std::move(entry));
        // The writer needs waking for the first line after a quiet while, and when a batch is
        // full; otherwise it comes by itself.
        if (!(q->writerAsleep && q->lines.size() == 1) && q->lines.size() != BatchLines) return;
    }
    q->wake.notify_one();
}

} // namespace

bool IsJournalStream(int fd, const QByteArray& journalStream) {
    // "device:inode" of the stream the service manager connected; a descriptor redirected
    // elsewhere since (a shell started by the service, say) is not it.
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2) return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat info {};
    return deviceOk && inodeOk && ::fstat(fd, &info) == 0 && info.st_dev == device &&
           info.st_ino == inode;
}

LogSink::LogSink(int fd, std::size_t capacity) {
    // A reader of standard error that goes away must not end the program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    auto* q = new Queue;
    q->fd = fd;
    q->capacity = capacity;
    qSetMessagePattern(DefaultPattern); // QT_MESSAGE_PATTERN still wins
    q->ownFormat = qEnvironmentVariableIsEmpty("QT_MESSAGE_PATTERN");
    q->journal = IsJournalStream(fd, qgetenv("JOURNAL_STREAM"));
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

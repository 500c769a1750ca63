// The log sink: lines go to a pipe standing in for standard error, as the program writes them.

#include "app/LogSink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcSinkTest, "ostrel.sinktest", QtDebugMsg)

namespace {

// A pipe the sink writes to; the test reads whole lines from the other end.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) == 0) ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Pipe() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int writeEnd() const { return fds_[1]; }

    // Fills the pipe, so that the sink cannot write until drain(); the bytes count.
    qsizetype fill() {
        ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
        const QByteArray junk(4096, 'j');
        qsizetype filled = 0;
        for (ssize_t n; (n = ::write(fds_[1], junk.constData(), junk.size())) > 0;)
            filled += n;
        return errno == EAGAIN ? filled : -1;
    }
    void drain(qsizetype count) {
        char buffer[4096];
        while (count > 0) {
            const ssize_t n = ::read(fds_[0], buffer, std::min<qsizetype>(count, sizeof buffer));
            if (n > 0) count -= n;
        }
    }

    // The lines of the test's category, once there are `count` of them or `bound` passed.
    QList<QByteArray> lines(qsizetype count, std::chrono::milliseconds bound = 10s,
                            const QByteArray& marker = " ostrel.sinktest: ") {
        QElapsedTimer clock;
        clock.start();
        QList<QByteArray> found;
        while (clock.elapsed() < bound.count()) {
            found.clear();
            for (const QByteArray& line : text_.split('\n'))
                if (line.contains(marker)) found.append(line);
            if (found.size() >= count) break;
            pollfd p{fds_[0], POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds_[0], buffer, sizeof buffer);
            if (n > 0) text_.append(buffer, n);
        }
        return found;
    }

private:
    int fds_[2] = {-1, -1};
    QByteArray text_;
};

// "yyyy-MM-dd hh:mm:ss.zzz " in local time, as milliseconds since the epoch; -1 if it is not.
qint64 stampOf(const QByteArray& line) {
    const QDateTime at =
        QDateTime::fromString(QString::fromLatin1(line.left(23)), "yyyy-MM-dd hh:mm:ss.zzz");
    return at.isValid() && line.size() > 23 && line[23] == ' ' ? at.toMSecsSinceEpoch() : -1;
}

// Lines are put together by the sink's own thread, which may write them long after: each still
// carries the time it was logged, its category and, for warnings and errors, their mark.
TEST(LogSink, LineWrittenLateCarriesTheTimeItWasLoggedItsCategoryAndItsKind) {
    Pipe pipe;
    const qsizetype junk = pipe.fill();
    ASSERT_GT(junk, 0);
    struct Case {
        QtMsgType type;
        QString message;
        QByteArray expected; // after the time
    } cases[] = {
        {QtDebugMsg, "plain", "ostrel.sinktest: plain"},
        {QtInfoMsg, "请求, 7 bytes", "ostrel.sinktest: 请求, 7 bytes"}, // UTF-8
        {QtWarningMsg, "slow", "ostrel.sinktest: warning: slow"},
        {QtCriticalMsg, "gone", "ostrel.sinktest: error: gone"},
    };
    std::vector<std::pair<qint64, qint64>> loggedWithin;
    ostrel::LogSink sink(pipe.writeEnd());
    for (const Case& c : cases) {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        switch (c.type) {
        case QtDebugMsg:
            qCDebug(lcSinkTest).noquote() << c.message;
            break;
        case QtInfoMsg:
            qCInfo(lcSinkTest).noquote() << c.message;
            break;
        case QtWarningMsg:
            qCWarning(lcSinkTest).noquote() << c.message;
            break;
        default:
            qCCritical(lcSinkTest).noquote() << c.message;
            break;
        }
        loggedWithin.emplace_back(before, QDateTime::currentMSecsSinceEpoch());
    }
    // The writer cannot write yet; let the clock move well past the last line before it may.
    const qint64 late = loggedWithin.back().second + 50;
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() > late; }, 2000));
    pipe.drain(junk);

    const QList<QByteArray> lines = pipe.lines(std::size(cases));
    ASSERT_EQ(lines.size(), qsizetype(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(lines[i].constData());
        const qint64 stamp = stampOf(lines[i]);
        EXPECT_GE(stamp, loggedWithin[i].first);
        EXPECT_LE(stamp, loggedWithin[i].second);
        EXPECT_EQ(lines[i].mid(24), cases[i].expected);
    }
}

// Several threads logging at once, as the server's workers do: every line whole, each thread's
// lines in their order, none lost while the queue has room.
TEST(LogSink, LinesOfThreadsLoggingAtOnceArriveWholeAndInOrder) {
    Pipe pipe;
    constexpr int Threads = 4, PerThread = 300; // within the queue's capacity
    {
        ostrel::LogSink sink(pipe.writeEnd());
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < PerThread; ++i)
                    qCInfo(lcSinkTest).noquote() << QString("thread %1 line %2").arg(t).arg(i);
            });
        for (std::thread& thread : threads)
            thread.join();
        const QList<QByteArray> lines = pipe.lines(Threads * PerThread);
        ASSERT_EQ(lines.size(), Threads * PerThread);
        static const QRegularExpression shape(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ostrel\.sinktest: thread (\d) line (\d+)$)");
        int next[Threads] = {};
        for (const QByteArray& line : lines) {
            const QRegularExpressionMatch m = shape.match(QString::fromLatin1(line));
            ASSERT_TRUE(m.hasMatch()) << line.constData();
            const int thread = m.captured(1).toInt();
            EXPECT_EQ(m.captured(2).toInt(), next[thread]++) << line.constData();
        }
    }
}

// The whole program, whose first object is the sink: its own format, or the one the user names.
// The window's log file is written before standard error, so its lines reach it while nobody
// reads standard error, each with its time, category and kind. (That it keeps this format under
// a QT_MESSAGE_PATTERN of the user's own is shown by the window's process test: Qt reads the
// pattern once per process.)
TEST(LogSink, FileKeepsItsLinesWhileStandardErrorIsStuck) {
    QTemporaryDir dir;
    const QString path = dir.filePath("ostrel.log");
    Pipe pipe;
    ostrel::LogSink sink(pipe.writeEnd());
    sink.addFile(path, 1 << 20, 2);
    const qsizetype filled = pipe.fill();
    ASSERT_GT(filled, 0);
    qCWarning(lcSinkTest) << "kept while stuck";
    qCInfo(lcSinkTest) << "and another";
    QByteArray kept;
    const bool arrived = QTest::qWaitFor(
        [&] {
            QFile file(path);
            kept = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            return kept.count('\n') >= 2;
        },
        10000);
    ASSERT_TRUE(arrived) << kept.constData();
    const QList<QByteArray> lines = kept.split('\n');
    EXPECT_GE(stampOf(lines[0]), 0) << lines[0].constData();
    EXPECT_EQ(lines[0].mid(24), "ostrel.sinktest: warning: kept while stuck");
    EXPECT_EQ(lines[1].mid(24), "ostrel.sinktest: and another");
    // Standard error gets them too, once it is read again.
    pipe.drain(filled);
    const QList<QByteArray> shown = pipe.lines(2);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], lines[0]);
    EXPECT_EQ(shown[1], lines[1]);
}

// Started by the service manager, standard error is the journal's stream, which JOURNAL_STREAM
// names by device and inode: each line begins with its syslog priority, so that the journal
// files it by priority, and has no time of its own, since the journal stamps each line. The
// variable naming another stream (inherited by a program whose standard error was redirected)
// changes nothing.
TEST(LogSink, JournalLinesCarryTheirPriorityAndNoTimeOfTheirOwn) {
    struct Case {
        bool journal;
        QtMsgType type;
        const char* expected; // the journal's line, or what follows the time
    } cases[] = {
        {true, QtDebugMsg, "<7>ostrel.sinktest: plain"},
        {true, QtInfoMsg, "<6>ostrel.sinktest: plain"},
        {true, QtWarningMsg, "<4>ostrel.sinktest: warning: plain"},
        {true, QtCriticalMsg, "<3>ostrel.sinktest: error: plain"},
        {false, QtWarningMsg, "ostrel.sinktest: warning: plain"},
    };
    const QByteArray before = qgetenv("JOURNAL_STREAM");
    const bool wasSet = qEnvironmentVariableIsSet("JOURNAL_STREAM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Pipe pipe;
        struct stat info {};
        ASSERT_EQ(::fstat(pipe.writeEnd(), &info), 0);
        const QByteArray stream = QByteArray::number(qulonglong(info.st_dev)) + ':' +
                                  QByteArray::number(qulonglong(info.st_ino) + (c.journal ? 0 : 1));
        qputenv("JOURNAL_STREAM", stream);
        {
            ostrel::LogSink sink(pipe.writeEnd());
            switch (c.type) {
            case QtDebugMsg: qCDebug(lcSinkTest) << "plain"; break;
            case QtInfoMsg: qCInfo(lcSinkTest) << "plain"; break;
            case QtWarningMsg: qCWarning(lcSinkTest) << "plain"; break;
            default: qCCritical(lcSinkTest) << "plain"; break;
            }
        }
        const QList<QByteArray> lines = pipe.lines(1, 10s, "ostrel.sinktest: ");
        ASSERT_EQ(lines.size(), 1);
        if (c.journal) {
            EXPECT_EQ(lines[0].toStdString(), c.expected);
        } else {
            EXPECT_GE(stampOf(lines[0]), 0) << lines[0].constData();
            EXPECT_EQ(lines[0].mid(24).toStdString(), c.expected);
        }
    }
    if (wasSet)
        qputenv("JOURNAL_STREAM", before);
    else
        qunsetenv("JOURNAL_STREAM");
}

TEST(LogSink, ProgramWritesItsFormatOrTheUsersPattern) {
    struct Case {
        const char* pattern; // QT_MESSAGE_PATTERN, empty for none
        const char* line;    // the whole line the program must write
    } cases[] = {
        {"",
         R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ostrel\.link\.serial: warning: cannot open serial port /\S+/no-such-device)"},
        {"%{type}|%{category}|%{message}",
         R"(warning\|ostrel\.link\.serial\|cannot open serial port /\S+/no-such-device)"},
    };
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", profile.path());
        env.remove("QT_MESSAGE_PATTERN");
        if (*c.pattern) env.insert("QT_MESSAGE_PATTERN", c.pattern);
        program.setProcessEnvironment(env);
        program.start(OSTREL_BINARY,
                      {"--server", "--port", "0", "--device", profile.path() + "/no-such-device"});
        ASSERT_TRUE(program.waitForFinished(20000));
        const QString errors = QString::fromUtf8(program.readAllStandardError());
        const QRegularExpression expected(QString("(^|\n)") + c.line + " \\(");
        EXPECT_TRUE(expected.match(errors).hasMatch()) << errors.toStdString();
    }
}

} // namespace

// The program run as `ostrel --server`, as a service would run it: no display, settings from
// the store, a pseudo-terminal as the matrix, requests over TCP.

#include "presets/PresetFile.h"
#include "settings/RegUtil.h"
#include "settings/SystemData.h"
#include "settings/WebSettings.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>

#include <cerrno>
#include <csignal>
#include <functional>
#include <cstdio>
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A server of root's that was killed (as some tests kill theirs) leaves its device lock behind in
// the sticky lock folder, where a server of another user can neither take it nor clear it: the
// next terminal of that number could not be opened as anyone but root. A lock whose process is
// gone is cleared before a server of another user is given the terminal.
void ClearStaleDeviceLock(const QString& devicePath) {
    // "/dev/pts/3" is locked as "LCK..pts_3".
    QString name = devicePath;
    if (name.startsWith("/dev/")) name = name.mid(5);
    name.replace('/', '_');
    for (const QString& folder : {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")}) {
        QFile lock(folder + "/LCK.." + name);
        if (!lock.open(QIODevice::ReadOnly)) continue;
        const qint64 pid = lock.readLine().trimmed().toLongLong();
        lock.close();
        if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
        lock.remove();
    }
}

// One request to the browser panel at `port` with a bearer token; the whole answer, head and body.
QByteArray panelRequest(quint16 port, const QByteArray& token, const QByteArray& method,
                        const QByteArray& path, const QByteArray& body = {}) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    if (!socket.waitForConnected(5000)) return QByteArray();
    socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                 token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    return answer;
}

// A client of the browser panel's live channel that does the WebSocket framing itself, so that
// it can leave pings unanswered, which no browser does.
class LiveChannelClient {
public:
    LiveChannelClient(quint16 port, const QByteArray& token, bool answersPings)
        : answersPings_(answersPings) {
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
        socket_.connectToHost(QHostAddress::LocalHost, port);
        socket_.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                      "Authorization: Bearer " + token + "\r\n\r\n");
    }
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    int messages() const { return messages_; } // text messages: the panel's updates
    int pings() const { return pings_; }

private:
    void read() {
        buffer_ += socket_.readAll();
        if (!upgraded_) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end < 0) return;
            upgraded_ = buffer_.startsWith("HTTP/1.1 101 ");
            buffer_.remove(0, end + 4);
            if (!upgraded_) return;
        }
        // The server's frames are unmasked: opcode, length (7 bits, or 16 or 64 after it), payload.
        while (buffer_.size() >= 2) {
            const int opcode = buffer_[0] & 0x0f;
            qint64 length = buffer_[1] & 0x7f;
            int at = 2;
            const int extended = length == 126 ? 2 : length == 127 ? 8 : 0;
            if (buffer_.size() < at + extended) return;
            if (extended) length = 0;
            for (int i = 0; i < extended; ++i)
                length = length << 8 | static_cast<uchar>(buffer_[at++]);
            if (buffer_.size() < at + length) return;
            const QByteArray payload = buffer_.mid(at, length);
            buffer_.remove(0, at + length);
            if (opcode == 0x1) ++messages_;
            if (opcode == 0x9) {
                ++pings_;
                if (answersPings_) send(0xA, payload);
            }
        }
    }
    // A client's frames are masked; a ping's payload is at most 125 bytes.
    void send(int opcode, const QByteArray& payload) {
        const char mask[4] = {0x37, 0x11, 0x5a, 0x7e};
        QByteArray frame;
        frame.append(static_cast<char>(0x80 | opcode));
        frame.append(static_cast<char>(0x80 | payload.size()));
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
        socket_.write(frame);
    }

    bool answersPings_;
    bool upgraded_ = false;
    int messages_ = 0;
    int pings_ = 0;
    QByteArray buffer_;
    QTcpSocket socket_; // last: gone before what its signals reach
};

class HeadlessServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        // The program must not inherit the device side, or closing it here would not end it.
        ::fcntl(pty.masterFd(), F_SETFD, FD_CLOEXEC);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    // COM2 at 19200 baud, mapped to `device`.
    void storeSettings(const QString& device) {
        ostrel::test::MapComPort("COM2", device);
        ostrel::SystemData record;
        record.setComPortIndex(1);
        record.setBaudRateIndex(2);
        ostrel::RegUtil::RegWriteBinary("SystemData", record.bytes(), ostrel::SystemData::Size);
    }

    void launch(const QStringList& arguments = {"--server"}, const QString& portVariable = "0",
                const QString& loggingRules = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // What a service manager may have given the test itself is not the program's.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "QT_LOGGING_RULES",
                                 "STATE_DIRECTORY", "JOURNAL_STREAM", "INVOCATION_ID"})
            env.remove(name);
        if (!loggingRules.isEmpty()) env.insert("QT_LOGGING_RULES", loggingRules);
        env.insert("XDG_CONFIG_HOME", store.dir());
        env.insert("OSTREL_SERVER_PORT", portVariable);
        if (environment) environment(env);
        program.setProcessEnvironment(env);
        program.start(OSTREL_BINARY, arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // Waits for `text` on standard error while the program runs.
    bool waitForLog(const QByteArray& text) {
        return QTest::qWaitFor(
                   [&] {
                       program.waitForReadyRead(20);
                       return errors().contains(text) || program.state() == QProcess::NotRunning;
                   },
                   20000) &&
               errors().contains(text);
    }

    void terminate() {
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << errors().constData();
    }

    // Standard error so far, collected without losing what arrived earlier.
    QByteArray errors() {
        stderr_ += program.readAllStandardError();
        return stderr_;
    }

    // The port the server announces once it listens; 0 when it never does.
    quint16 announcedPort() {
        static const QRegularExpression announce("TCP port (\\d+)");
        quint16 port = 0;
        const bool ended = QTest::qWaitFor(
            [&] {
                program.waitForReadyRead(20);
                const auto match = announce.match(QString::fromLocal8Bit(errors()));
                port = match.hasMatch() ? match.captured(1).toUShort() : 0;
                return port != 0 || program.state() == QProcess::NotRunning;
            },
            20000);
        return ended ? port : 0;
    }

    QByteArray exchange(quint16 port, const QByteArray& request) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port);
        if (!socket.waitForConnected(5000)) return "<no connection>";
        socket.write(request);
        socket.waitForBytesWritten(5000);
        QByteArray answer;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer + socket.readAll();
    }

    // The browser panel's port and the token it shows at its first start; 0 and empty when it
    // never says.
    std::pair<quint16, QByteArray> browserPanel() {
        static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
        static const QRegularExpression shown("token \\(shown once\\): (\\S+)");
        if (!waitForLog("browser panel on")) return {};
        const QString log = QString::fromLocal8Bit(errors());
        return {listening.match(log).captured(1).toUShort(),
                shown.match(log).captured(1).toLatin1()};
    }

    // What a signed-in browser reads from GET /api/state.
    QJsonObject webState() {
        const auto [port, token] = browserPanel();
        const QByteArray answer =
            exchange(port, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                               token + "\r\nConnection: close\r\n\r\n");
        return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    }

    ostrel::test::TestStore store;
    ostrel::test::PtyPair pty;
    QProcess program;
    QByteArray stderr_;
    std::function<void(QProcessEnvironment&)> environment; // changes of a test's own
};

TEST_F(HeadlessServer, ServesTheStoredPortAndEndsCleanlyOnTerminationSignals) {
    storeSettings(pty.slavePath());
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        stderr_.clear();
        launch();
        const quint16 port = announcedPort();
        ASSERT_NE(port, 0) << errors().constData();
        EXPECT_TRUE(errors().contains("COM2")) << errors().constData();
        EXPECT_TRUE(errors().contains("19200 baud")) << errors().constData();

        EXPECT_EQ(exchange(port, "C01V02."), QByteArray()); // nothing received yet
        EXPECT_EQ(pty.readAtLeast(7, 5s), "C01V02.");

        // What the matrix sends becomes the answer to the next request: up to a zero byte.
        ASSERT_TRUE(pty.write(QByteArray("V01I03.\0tail", 12)));
        QByteArray answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                answer = exchange(port, "?");
                return answer == "V01I03.";
            },
            10000))
            << answer.constData();

        ::kill(static_cast<pid_t>(program.processId()), signal);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << errors().constData();
        EXPECT_TRUE(errors().contains("request, 7 bytes: C01V02.")) << errors().constData();
        EXPECT_TRUE(errors().contains("received, 12 bytes: V01I03.\\x00tail"))
            << errors().constData();
        pty.readFor(50ms); // the "?" requests
    }
}

// The control server's protocol has no sign-in: listening on every address with nobody
// turned away, it says once at start who can switch the matrix.
TEST_F(HeadlessServer, ControlServerOpenToEveryoneSaysSoOnceAtStart) {
    storeSettings(pty.slavePath());
    struct Case {
        QStringList arguments;
        bool warned;
    } cases[] = {
        {{"--server"}, true},
        {{"--server", "--bind", "0.0.0.0"}, true},
        {{"--server", "--bind", "127.0.0.1"}, false},
        {{"--server", "--allow", "127.0.0.0/8"}, false},
        {{"--server", "--allow", "192.168.1.20"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        stderr_.clear();
        launch(c.arguments);
        const quint16 port = announcedPort();
        ASSERT_NE(port, 0) << errors().constData();
        terminate();
        const QByteArray warning = "warning: the control server listens on every address without "
                                   "--allow: anyone who can reach port " +
                                   QByteArray::number(port) + " can switch the matrix";
        EXPECT_EQ(errors().count("anyone who can reach"), c.warned ? 1 : 0) << errors().constData();
        EXPECT_EQ(errors().contains(warning), c.warned) << errors().constData();
        pty.readFor(50ms); // the start-up queries
    }
}

TEST_F(HeadlessServer, PortThatCannotBeOpenedEndsWithAMessageAndFailure) {
    storeSettings(store.dir() + "/no-such-device");
    launch();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_NE(program.exitCode(), 0);
    const QByteArray text = errors();
    EXPECT_TRUE(text.contains("cannot open serial port COM2")) << text.constData();
    EXPECT_TRUE(text.contains("no-such-device")) << text.constData();
    EXPECT_TRUE(text.contains("No such file or directory")) << text.constData(); // the reason
}

TEST_F(HeadlessServer, LosingTheDeviceEndsWithFailureForTheServiceManager) {
    storeSettings(pty.slavePath());
    launch();
    ASSERT_NE(announcedPort(), 0) << errors().constData();
    pty.closeMaster();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(program.exitCode(), 0);
    EXPECT_TRUE(errors().contains("serial port lost")) << errors().constData();
}

// With --reconnect the server outlives its device: it waits for it under the same name (a link
// re-pointed to a new terminal here, as udev does for an adapter plugged back) and serves it.
TEST_F(HeadlessServer, WithReconnectALostDeviceIsReopenedAndServedAgain) {
    const QString link = store.dir() + "/matrix";
    const auto pointLinkAt = [&](const QString& target) {
        return ostrel::test::RepointLink(link, target);
    };
    ASSERT_TRUE(pointLinkAt(pty.slavePath()));
    storeSettings(link);
    launch({"--server", "--reconnect"});
    const quint16 port = announcedPort();
    ASSERT_NE(port, 0) << errors().constData();

    pty.closeMaster();
    QFile::remove(link);
    ASSERT_TRUE(waitForLog("trying to reopen COM2")) << errors().constData();
    // Still serving meanwhile; the request reaches no matrix.
    EXPECT_EQ(exchange(port, "C01V02."), QByteArray());

    ostrel::test::PtyPair back;
    ASSERT_TRUE(back.isValid());
    ::fcntl(back.masterFd(), F_SETFD, FD_CLOEXEC);
    ASSERT_TRUE(pointLinkAt(back.slavePath()));
    ASSERT_TRUE(waitForLog("serial port back")) << errors().constData();
    EXPECT_EQ(back.readAtLeast(2, 5s), "*!"); // the routing, which may have changed meanwhile
    EXPECT_EQ(exchange(port, "C02V01."), QByteArray());
    EXPECT_EQ(back.readAtLeast(7, 5s), "C02V01.");
    EXPECT_EQ(program.state(), QProcess::Running);
    terminate();
    EXPECT_FALSE(errors().contains("serial port lost, stopping")) << errors().constData();
}

// While the device is gone the browser panel's switches are refused with the reason, nothing is
// marked as sent and the state reads "waiting"; once it is back they go through, and two
// replies that arrive in one chunk are each understood.
TEST_F(HeadlessServer, SwitchesAreRefusedWhileTheDeviceIsGone) {
    const QString link = store.dir() + "/matrix";
    ASSERT_TRUE(ostrel::test::RepointLink(link, pty.slavePath()));
    storeSettings(link);
    launch({"--server", "--reconnect", "--http", "0", "--bind", "127.0.0.1"});
    static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
    static const QRegularExpression shown("token \\(shown once\\): (\\S+)");
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    const quint16 webPort = listening.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
    const QByteArray token = shown.match(QString::fromLocal8Bit(errors())).captured(1).toLatin1();
    ASSERT_FALSE(token.isEmpty()) << errors().constData();
    const auto request = [&](const QByteArray& method, const QByteArray& path,
                             const QByteArray& body) {
        return panelRequest(webPort, token, method, path, body);
    };
    const QByteArray tap = R"({"output":1,"input":2})";

    pty.closeMaster();
    QFile::remove(link);
    ASSERT_TRUE(waitForLog("trying to reopen COM2")) << errors().constData();
    const QByteArray refused = request("POST", "/api/switch", tap);
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 503")) << refused.constData();
    EXPECT_TRUE(refused.contains("serial device is gone")) << refused.constData();
    // A take is refused the same: nothing shown, nothing acknowledged, nothing recorded.
    const QByteArray take =
        request("POST", "/api/take", R"({"routes":[{"output":1,"input":2},{"output":2,"input":2}]})");
    EXPECT_TRUE(take.startsWith("HTTP/1.1 503")) << take.constData();
    const QByteArray state = request("GET", "/api/state", {});
    EXPECT_TRUE(state.contains(R"("state":"waiting")")) << state.constData();
    EXPECT_FALSE(state.contains(R"("video":[2)")) << state.constData();

    ostrel::test::PtyPair back;
    ASSERT_TRUE(back.isValid());
    ::fcntl(back.masterFd(), F_SETFD, FD_CLOEXEC);
    ASSERT_TRUE(ostrel::test::RepointLink(link, back.slavePath()));
    ASSERT_TRUE(waitForLog("serial port back")) << errors().constData();
    // Back: the routing is asked for at once, since it may have changed meanwhile.
    EXPECT_TRUE(back.readAtLeast(2, 5s).startsWith("*!"));
    back.readFor(300ms);
    ASSERT_TRUE(back.write("B:VGA-4x2\r\nB:0301\r\n"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return request("GET", "/api/state", {}).contains(R"("video":[3,1])"); }, 5000))
        << request("GET", "/api/state", {}).constData();
    const QByteArray sent = request("POST", "/api/switch", tap);
    EXPECT_TRUE(sent.startsWith("HTTP/1.1 200")) << sent.constData();
    EXPECT_FALSE(back.readAtLeast(1, 5s).isEmpty());
    terminate();
}

// Guessing tokens must not fill the journal: an address's first wrong sign-ins are a line each,
// then at most one line a minute says how many attempts went unlogged since the last.
TEST_F(HeadlessServer, WrongSignInsAreLoggedOnceAMinuteAfterTheFirstFew) {
    storeSettings(pty.slavePath());
    launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
    const quint16 webPort = browserPanel().first;
    ASSERT_NE(webPort, 0) << errors().constData();
    static const QRegularExpression logged(
        "sign-in with a wrong token from 127\\.0\\.0\\.1 \\((\\d+) wrong so far, (\\d+) more "
        "attempts since the last line\\)");
    // (wrong so far, unlogged) of every line so far.
    const auto lines = [&] {
        QList<std::pair<int, int>> found;
        for (auto it = logged.globalMatch(QString::fromLocal8Bit(errors())); it.hasNext();) {
            const auto match = it.next();
            found.append({match.captured(1).toInt(), match.captured(2).toInt()});
        }
        return found;
    };
    QList<int> statuses; // of every attempt in turn
    QList<qint64> sentAt, answeredAt;
    QElapsedTimer clock;
    clock.start();
    const auto attempt = [&] {
        const QByteArray form = "token=not-the-token";
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", webPort);
        sentAt.append(clock.elapsed());
        if (!socket.waitForConnected(5000)) return;
        socket.write("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: " +
                     QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form);
        QByteArray answer;
        while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        answeredAt.append(clock.elapsed());
        statuses.append(answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0);
    };
    // The back-off lets a wrong token in at 1, 3, 7, 15, 31 and 63 s after the fifth: the
    // sixth line is due with the last of these.
    const bool sixthLine = QTest::qWaitFor(
        [&] {
            attempt();
            program.waitForReadyRead(50); // paces the attempts while the log is collected
            return lines().size() >= 6 || program.state() != QProcess::Running;
        },
        90000);
    ASSERT_TRUE(sixthLine) << errors().right(3000).constData();
    const auto found = lines();
    ASSERT_EQ(found.size(), 6) << errors().right(3000).constData();
    ASSERT_GE(statuses.size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(statuses[i], 401) << i;
        EXPECT_EQ(found[i], std::make_pair(i + 1, 0)) << i;
    }
    // The attempt that made the sixth line: the one answered with its wrong-token count.
    const auto [wrong, unlogged] = found[5];
    EXPECT_GT(wrong, 5);
    int attempts = 0;
    for (int failures = 0; attempts < statuses.size() && failures < wrong; ++attempts)
        failures += statuses[attempts] == 401;
    ASSERT_EQ(statuses.count(401), wrong) << "no wrong token is taken after the sixth line's";
    EXPECT_GT(statuses.count(429), 0);
    // Every attempt after the fifth and before its own, refused with 429 or not, is counted.
    EXPECT_EQ(unlogged, attempts - 6);
    EXPECT_GE(answeredAt[attempts - 1] - sentAt[4], 60000);
    terminate();
}

// A live channel that stops answering pings is a browser gone without closing: it is closed
// after the idle limit, while one that answers, as browsers do by themselves, stays.
TEST_F(HeadlessServer, LiveChannelsAreKeptWhileTheyAnswerPings) {
    storeSettings(pty.slavePath());
    launch({"--server", "--http", "0", "--bind", "127.0.0.1", "--idle-timeout", "2"});
    const auto [webPort, token] = browserPanel();
    ASSERT_NE(webPort, 0) << errors().constData();
    ASSERT_FALSE(token.isEmpty()) << errors().constData();
    QElapsedTimer since;
    since.start();
    LiveChannelClient silent(webPort, token, false);
    LiveChannelClient answering(webPort, token, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.messages() > 0 && answering.messages() > 0; },
                                10000))
        << errors().constData();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !silent.isOpen(); }, 15000)) << errors().constData();
    EXPECT_GE(since.elapsed(), 2000); // not before the idle limit
    EXPECT_GT(silent.pings(), 0);     // asked, and left it unanswered
    EXPECT_TRUE(answering.isOpen());
    // Three more pings answered: open well past the idle limit.
    const int pings = answering.pings();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return answering.pings() >= pings + 3 || !answering.isOpen(); }, 15000));
    EXPECT_TRUE(answering.isOpen()) << errors().constData();
    EXPECT_GE(since.elapsed(), 4000);
    EXPECT_EQ(errors().count("silent: closed"), 1) << errors().constData();
    terminate();
}

// Port names a router-protocol client gives are stored before they apply. When the settings file
// cannot take them, the block is refused (NAK), the server says why, and nothing was lost: the
// stop exits 0. The file is made read-only for the user the server runs as; as root, which
// writes read-only files anyway, the server runs as nobody.
TEST_F(HeadlessServer, PortNamesThatCannotBeStoredAreRefused) {
    storeSettings(pty.slavePath());
    {
        QSettings settings(store.file(), QSettings::IniFormat);
        settings.setValue("history/enabled", "false"); // the store is all the server writes
        settings.setValue("videohub/UniqueId", "00112233AABB");
    }
    constexpr uid_t Nobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        ClearStaleDeviceLock(pty.slavePath());
        ASSERT_EQ(::chown(QFile::encodeName(pty.slavePath()).constData(), Nobody, Nobody), 0);
        program.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(126);
        });
    }
    const QByteArray dir = QFile::encodeName(QFileInfo(store.file()).absolutePath());
    const QByteArray file = QFile::encodeName(store.file());
    ASSERT_EQ(::chmod(QFile::encodeName(store.dir()).constData(), 0755), 0);
    // The store's folder and file as the server's user finds them.
    const auto allowWriting = [&](bool writable) {
        const uid_t owner = writable && root ? Nobody : ::geteuid();
        return ::chown(dir.constData(), owner, static_cast<gid_t>(-1)) == 0 &&
               ::chown(file.constData(), owner, static_cast<gid_t>(-1)) == 0 &&
               ::chmod(dir.constData(), writable ? 0755 : 0555) == 0 &&
               ::chmod(file.constData(), writable ? 0644 : 0444) == 0;
    };
    static const QRegularExpression served("router-protocol clients served on 127.0.0.1:(\\d+)");
    for (const bool writable : {false, true}) {
        SCOPED_TRACE(writable ? "writable store" : "read-only store");
        ASSERT_TRUE(allowWriting(writable));
        const QByteArray before = ostrel::test::readFile(store.file());
        stderr_.clear();
        launch({"--server", "--bind", "127.0.0.1", "--videohub", "0"});
        ASSERT_TRUE(waitForLog("router-protocol clients served on")) << errors().constData();
        const quint16 port =
            served.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
        QTcpSocket client;
        client.connectToHost("127.0.0.1", port);
        QByteArray heard;
        const auto hear = [&](const QByteArray& text) {
            return QTest::qWaitFor(
                [&] {
                    client.waitForReadyRead(20);
                    heard += client.readAll();
                    return heard.contains(text);
                },
                10000);
        };
        // Clients may name the ports of a matrix once it has said what it is.
        QByteArray asked;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (asked += pty.readFor(20ms)).contains("*?!"); }, 10000));
        ASSERT_TRUE(pty.write("A:AV-8x8\r\n"));
        ASSERT_TRUE(hear("Video outputs: 8\n")) << heard.constData();
        ASSERT_TRUE(hear("VIDEO OUTPUT ROUTING:\n")) << heard.constData();
        heard.clear();
        client.write("OUTPUT LABELS:\n0 Projector\n\n");
        ASSERT_TRUE(hear(writable ? "ACK\n\n" : "NAK\n\n")) << heard.constData();
        const QByteArray cannotStore = "cannot store the port names and locks in " + file +
                                       " (the file is read-only): the change is refused";
        if (writable) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return QSettings(store.file(), QSettings::IniFormat)
                               .value("portnames/out1")
                               .toString() == "Projector";
                },
                10000));
        } else {
            ASSERT_TRUE(waitForLog(cannotStore)) << errors().constData();
        }
        // Asked again, the client hears the labels as they are: the refused one was never applied.
        heard.clear();
        client.write("OUTPUT LABELS:\n\n");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                client.waitForReadyRead(20);
                heard += client.readAll();
                const qsizetype at = heard.indexOf("ACK\n\nOUTPUT LABELS:\n");
                return at >= 0 && heard.indexOf("\n\n", at + 5) >= 0;
            },
            10000))
            << heard.constData();
        EXPECT_EQ(heard.contains("0 Projector\n"), writable) << heard.constData();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << errors().constData();
        EXPECT_EQ(errors().count(cannotStore), writable ? 0 : 1) << errors().constData();
        EXPECT_FALSE(errors().contains("stopping with port names")) << errors().constData();
        if (!writable) EXPECT_EQ(ostrel::test::readFile(store.file()), before);
        pty.readFor(50ms); // the start-up queries
    }
    ASSERT_TRUE(allowWriting(true)); // for the temporary folder's removal
}

// The server as its unit runs it: a user of its own, settings it may read but not write (root's,
// in a folder of root's), a state directory of its own (STATE_DIRECTORY) and no home. What an
// admin tells it from a browser (names, a lock, a salvo) and the history of a switch are kept in
// the state directory and are there after a restart; the settings file stays as it was; every
// stop exits 0. With the state directory read-only, an edit is refused with the reason and not
// shown, and the stop still exits 0: nothing was lost.
TEST_F(HeadlessServer, AsItsUnitRunsItWhatItIsToldOutlivesARestart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the server as another user and give it a settings "
                        "folder it cannot write, as its unit does";
    constexpr uid_t Nobody = 65534;
    storeSettings(pty.slavePath());
    ClearStaleDeviceLock(pty.slavePath());
    ASSERT_EQ(::chown(QFile::encodeName(pty.slavePath()).constData(), Nobody, Nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(store.dir()).constData(), 0755), 0);
    QTemporaryDir stateParent;
    ASSERT_TRUE(stateParent.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(stateParent.path()).constData(), 0755), 0);
    const QString state = stateParent.path() + "/ostrel";
    ASSERT_TRUE(QDir().mkdir(state));
    const QByteArray stateName = QFile::encodeName(state);
    ASSERT_EQ(::chown(stateName.constData(), Nobody, Nobody), 0);
    const QByteArray configured = ostrel::test::readFile(store.file());
    environment = [&](QProcessEnvironment& env) {
        env.insert("STATE_DIRECTORY", state);
        env.remove("HOME");
    };
    program.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(126);
    });

    // The admins' token, made by hand before the first start, as the service's user.
    launch({"--server", "--http-token-reset", "--role", "admin"});
    ASSERT_TRUE(program.waitForFinished(20000));
    ASSERT_EQ(program.exitCode(), 0) << errors().constData();
    static const QRegularExpression made("new browser panel admin token: (\\S+)");
    const QByteArray admin = made.match(QString::fromLocal8Bit(errors())).captured(1).toLatin1();
    ASSERT_EQ(admin.size(), 43) << errors().constData();

    quint16 webPort = 0;
    const auto start = [&] {
        stderr_.clear();
        launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
        static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
        ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
        webPort = listening.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
    };
    const auto post = [&](const QByteArray& path, const QByteArray& body) {
        return panelRequest(webPort, admin, "POST", path, body);
    };
    const auto body = [](const QByteArray& answer) {
        return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    };
    const auto webState = [&] { return body(panelRequest(webPort, admin, "GET", "/api/state")); };
    const auto historyRows = [&] {
        return body(panelRequest(webPort, admin, "GET", "/api/history")).value("rows").toArray();
    };
    const auto stop = [&] {
        terminate();
        EXPECT_FALSE(errors().contains("could not be stored")) << errors().constData();
        pty.readFor(50ms); // the start-up queries and the switch
    };

    start();
    EXPECT_FALSE(errors().contains("not kept")) << errors().constData(); // the history
    for (const auto& [path, request] : std::initializer_list<std::pair<QByteArray, QByteArray>>{
             {"/api/names", R"({"kind":"input","port":1,"name":"Camera"})"},
             {"/api/locks", R"({"output":2,"locked":true})"},
             {"/api/presets/add", R"({"name":"Show","routes":[{"output":1,"input":3}]})"},
             {"/api/switch", R"({"output":1,"input":3})"},
         }) {
        const QByteArray answer = post(path, request);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << path.constData() << answer.constData();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !historyRows().isEmpty(); }, 10000));
    stop();

    const auto remembered = [&](bool history) {
        const QJsonObject shown = webState();
        EXPECT_EQ(shown.value("names").toObject().value("inputs").toObject().value("1").toString(),
                  "Camera");
        EXPECT_EQ(shown.value("locked").toArray(), QJsonArray{2});
        const QJsonArray presets = shown.value("presets").toArray();
        ASSERT_EQ(presets.size(), 1);
        EXPECT_EQ(presets[0].toObject().value("name").toString(), "Show");
        if (!history) return;
        const QJsonArray rows = historyRows();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject().value("routes").toArray(),
                  (QJsonArray{QJsonObject{{"output", 1}, {"input", 3}}}));
    };
    start();
    remembered(true);
    EXPECT_FALSE(errors().contains("shown once")) << "the token made at the first start was kept";
    stop();
    EXPECT_EQ(ostrel::test::readFile(store.file()), configured);
    for (const char* kept : {"settings.conf", "presets.vxp", "history.sqlite"})
        EXPECT_TRUE(QFileInfo::exists(state + '/' + kept)) << kept;

    // A state directory the service cannot write: the edit is refused, with the reason.
    ASSERT_EQ(::chown(stateName.constData(), 0, 0), 0);
    start();
    const QByteArray refused = post("/api/names", R"({"kind":"input","port":1,"name":"Other"})");
    EXPECT_TRUE(refused.startsWith("HTTP/1.1 500")) << refused.constData();
    EXPECT_TRUE(refused.contains("cannot store the port names and locks in " + stateName +
                                 "/settings.conf"))
        << refused.constData();
    remembered(false); // the history's database cannot be opened where it cannot write
    stop();
}

// A preset file given with --presets that the service cannot write (one in /etc, readable by
// everyone) is copied to its state directory once: browsers' salvos go into the copy, which is
// what the next start reads, and the given file stays as it was.
TEST_F(HeadlessServer, PresetFileTheServiceCannotWriteIsKeptInItsStateDirectory) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to run the server as another user, as its unit does";
    constexpr uid_t Nobody = 65534;
    storeSettings(pty.slavePath());
    ClearStaleDeviceLock(pty.slavePath());
    ASSERT_EQ(::chown(QFile::encodeName(pty.slavePath()).constData(), Nobody, Nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(store.dir()).constData(), 0755), 0);
    const QString given = store.dir() + "/studio.vxp";
    ostrel::WritePresetFileBytes(
        given, ostrel::PresetFileBytes(QList<ostrel::PresetEntry>{{"Lectern", "1 2", ""}},
                                       QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))));
    const QByteArray givenBytes = ostrel::test::readFile(given);
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    ASSERT_EQ(::chown(QFile::encodeName(state.path()).constData(), Nobody, Nobody), 0);
    environment = [&](QProcessEnvironment& env) { env.insert("STATE_DIRECTORY", state.path()); };
    program.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(126);
    });
    const QString kept = state.path() + "/presets.vxp";
    const QStringList arguments{"--server", "--http", "0", "--bind", "127.0.0.1", "--presets", given};
    const auto presetNames = [&](quint16 port, const QByteArray& token) {
        const QByteArray answer = panelRequest(port, token, "GET", "/api/state");
        QStringList names;
        const QJsonObject shown =
            QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
        for (const QJsonValue& preset : shown.value("presets").toArray())
            names.append(preset.toObject().value("name").toString());
        return names;
    };

    launch({"--server", "--http-token-reset", "--role", "admin"});
    ASSERT_TRUE(program.waitForFinished(20000));
    static const QRegularExpression made("new browser panel admin token: (\\S+)");
    const QByteArray admin = made.match(QString::fromLocal8Bit(errors())).captured(1).toLatin1();
    ASSERT_EQ(admin.size(), 43) << errors().constData();
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first start" : "second start");
        stderr_.clear();
        launch(arguments);
        const auto [port, token] = browserPanel();
        ASSERT_NE(port, 0) << errors().constData();
        const QByteArray said = first ? "copied to " + QFile::encodeName(kept)
                                      : "kept and edited in " + QFile::encodeName(kept);
        EXPECT_TRUE(errors().contains(said)) << errors().constData();
        if (first) {
            EXPECT_EQ(presetNames(port, admin), QStringList{"Lectern"});
            const QByteArray added = panelRequest(
                port, admin, "POST", "/api/presets/add",
                R"({"name":"Stage","routes":[{"output":2,"input":1}]})");
            EXPECT_TRUE(added.startsWith("HTTP/1.1 200")) << added.constData();
        }
        EXPECT_EQ(presetNames(port, admin), (QStringList{"Lectern", "Stage"}));
        terminate();
        pty.readFor(50ms); // the start-up queries
    }
    EXPECT_EQ(ostrel::test::readFile(given), givenBytes);
}

// --instance works on the installed service's own folders: a name with none is refused before
// anything is made, and the server itself is not run that way as root, whose files the service
// could not write.
TEST_F(HeadlessServer, InstanceCommandsThatWouldHarmTheServiceAreRefused) {
    struct Case {
        QStringList arguments;
        bool rootOnly;
        const char* says;
    } cases[] = {
        {{"--instance", "no-such-instance-here", "--http-token-reset"}, false,
         "no instance 'no-such-instance-here' here"},
        {{"--instance", "--device", "/dev/null"}, true, "not by hand as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        if (c.rootOnly && ::geteuid() != 0) continue;
        stderr_.clear();
        launch(c.arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 2) << errors().constData();
        EXPECT_TRUE(errors().contains(c.says)) << errors().constData();
    }
}

// Standard error is a pipe that nobody reads: logging must not hold up a single request.
TEST_F(HeadlessServer, ServesWhileNobodyReadsItsStandardError) {
    storeSettings(pty.slavePath());
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    program.setChildProcessModifier([fd = pipeFds[1]] { ::dup2(fd, STDERR_FILENO); });
    launch({"--server", "--port", "0", "--bind", "127.0.0.1"});
    ::close(pipeFds[1]);
    // Only the first lines are read, for the port the server picked; the pipe stays unread after.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    quint16 port = 0;
    QByteArray start;
    const QRegularExpression announced("TCP port (\\d+)");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[4096];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got > 0) start.append(buffer, got);
            const auto match = announced.match(QString::fromUtf8(start));
            if (match.hasMatch()) port = static_cast<quint16>(match.captured(1).toUInt());
            return match.hasMatch();
        },
        20000))
        << start.constData();
    pty.readFor(100ms); // the probes' empty requests write nothing, but be sure

    // Far more log lines than the pipe holds; every request must still reach the line whole.
    constexpr int Batches = 50, PerBatch = 100;
    for (int batch = 0; batch < Batches; ++batch) {
        QByteArray expected;
        for (int i = 0; i < PerBatch; ++i) {
            const QByteArray request = "R" + QByteArray::number(batch * PerBatch + i) + ".";
            exchange(port, request);
            expected += request;
        }
        ASSERT_EQ(pty.readAtLeast(expected.size(), 10s), expected) << "batch " << batch;
    }
    ASSERT_EQ(program.state(), QProcess::Running);

    // Once the pipe is read, the sink says how much it had to drop.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    QByteArray log;
    const bool told = QTest::qWaitFor(
        [&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
                log.append(buffer, n);
            return log.contains("log lines dropped");
        },
        10000);
    EXPECT_TRUE(told) << log.right(2000).constData();
    terminate();
    ::close(pipeFds[0]);
}

TEST_F(HeadlessServer, HangUpReloadsTheSettingsAndReopensThePort) {
    storeSettings(pty.slavePath());
    launch();
    const quint16 port = announcedPort();
    ASSERT_NE(port, 0) << errors().constData();
    exchange(port, "first.");
    EXPECT_EQ(pty.readAtLeast(6, 5s), "first.");

    // The operator points COM2 at another device and tells the server.
    ostrel::test::PtyPair other;
    ASSERT_TRUE(other.isValid());
    ::fcntl(other.masterFd(), F_SETFD, FD_CLOEXEC);
    ostrel::test::MapComPort("COM2", other.slavePath());
    ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
    ASSERT_TRUE(waitForLog("opened COM2 (" + other.slavePath().toLocal8Bit() + ")"))
        << errors().constData();
    EXPECT_EQ(program.state(), QProcess::Running);

    exchange(port, "second.");
    EXPECT_EQ(other.readAtLeast(7, 5s), "second.");
    EXPECT_EQ(pty.readFor(100ms), QByteArray());
    terminate();
}

TEST_F(HeadlessServer, DeviceAndSpeedFromTheCommandLineLeaveTheStoreAlone) {
    storeSettings(store.dir() + "/no-such-device");
    QFile file(store.file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray storedBefore = file.readAll();
    file.close();

    launch({"--server", "--device", pty.slavePath(), "--baud", "4800"});
    const quint16 port = announcedPort();
    ASSERT_NE(port, 0) << errors().constData();
    EXPECT_TRUE(errors().contains("4800 baud")) << errors().constData();
    exchange(port, "over.");
    EXPECT_EQ(pty.readAtLeast(5, 5s), "over.");
    terminate();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), storedBefore);
}

// The browser panel's token: made at the first start and printed that once, kept beside the
// record in the settings file as its digest only, replaced by --http-token-reset (which starts
// nothing).
TEST_F(HeadlessServer, BrowserPanelTokenIsMadeOnceAndResetOnRequest) {
    storeSettings(pty.slavePath());
    const QByteArray record =
        QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray();
    static const QRegularExpression shown("token \\(shown once\\): (\\S+)");
    const auto keepsOnlyTheDigestOf = [&](const QString& token) {
        QFile file(store.file());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(token.toLatin1()));
        EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("web/TokenDigest").toString(),
                  QString::fromLatin1(ostrel::WebSettings::Digest(token.toLatin1())));
    };

    launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(waitForLog("browser panel on http://127.0.0.1:")) << errors().constData();
    const auto first = shown.match(QString::fromLocal8Bit(errors()));
    ASSERT_TRUE(first.hasMatch()) << errors().constData();
    EXPECT_EQ(first.captured(1).size(), 43); // 32 random bytes, base64url
    terminate();
    keepsOnlyTheDigestOf(first.captured(1));
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray(),
              record);

    stderr_.clear();
    launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    terminate();
    EXPECT_FALSE(errors().contains("token")) << errors().constData();

    pty.readFor(100ms); // the start-up queries of both runs
    stderr_.clear();
    launch({"--server", "--http-token-reset"});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0) << errors().constData();
    static const QRegularExpression renewed("new browser panel token: (\\S+)");
    const auto second = renewed.match(QString::fromLocal8Bit(errors()));
    ASSERT_TRUE(second.hasMatch()) << errors().constData();
    EXPECT_NE(second.captured(1), first.captured(1));
    keepsOnlyTheDigestOf(second.captured(1));
    EXPECT_EQ(pty.readFor(50ms), QByteArray()); // no port was opened, nothing asked
}

// Each role has its own token, made anew on its own: the admin's edits a lock, which is kept in
// the settings and still there after a restart; the operator's may not.
TEST_F(HeadlessServer, AnAdminTokenOfItsOwnEditsLocksThatOutliveARestart) {
    storeSettings(pty.slavePath());
    const auto reset = [&](const QStringList& role) {
        stderr_.clear();
        launch(QStringList{"--server", "--http-token-reset"} + role);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0) << errors().constData();
        static const QRegularExpression renewed("new browser panel (admin )?token: (\\S+)");
        return renewed.match(QString::fromLocal8Bit(errors())).captured(2).toLatin1();
    };
    const QByteArray admin = reset({"--role", "admin"});
    const QByteArray oldOperator = reset({});
    const QByteArray operatorToken = reset({});
    ASSERT_EQ(admin.size(), 43) << errors().constData();
    ASSERT_EQ(operatorToken.size(), 43);
    EXPECT_NE(operatorToken, oldOperator);
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("web/AdminTokenDigest").toString(),
              QString::fromLatin1(ostrel::WebSettings::Digest(admin)))
        << "a new operator token leaves the admin's alone";

    quint16 webPort = 0;
    const auto start = [&] {
        stderr_.clear();
        launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
        static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
        EXPECT_TRUE(waitForLog("browser panel on")) << errors().constData();
        webPort = listening.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
    };
    const auto request = [&](const QByteArray& token, const QByteArray& method,
                             const QByteArray& path, const QByteArray& body) {
        return panelRequest(webPort, token, method, path, body);
    };
    start();
    const QByteArray lock = R"({"output":2,"locked":true})";
    EXPECT_TRUE(request(oldOperator, "POST", "/api/locks", lock).startsWith("HTTP/1.1 401"));
    EXPECT_TRUE(request(operatorToken, "POST", "/api/locks", lock).startsWith("HTTP/1.1 403"));
    const QByteArray who = request(admin, "GET", "/api/state", {});
    EXPECT_TRUE(who.contains(R"("role":"admin")")) << who.constData();
    const QByteArray done = request(admin, "POST", "/api/locks", lock);
    EXPECT_TRUE(done.startsWith("HTTP/1.1 200")) << done.constData();
    terminate();
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("locks/out2").toString(), "true");

    start();
    const QByteArray state = request(admin, "GET", "/api/state", {});
    EXPECT_TRUE(state.contains(R"("locked":[2])")) << state.constData();
    terminate();
}

// A token made anew by an administrator's command, while the server runs, signs in once the
// server is told to reload (systemctl reload): no restart, and the old one stops working.
TEST_F(HeadlessServer, TokensMadeWhileRunningSignInAfterAReload) {
    storeSettings(pty.slavePath());
    launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
    const auto [port, operatorToken] = browserPanel();
    ASSERT_NE(port, 0) << errors().constData();
    const qint64 server = program.processId();

    QProcess reset;
    QProcessEnvironment env = program.processEnvironment();
    reset.setProcessEnvironment(env);
    const auto made = [&](const QStringList& role) {
        reset.start(OSTREL_BINARY, QStringList{"--server", "--http-token-reset"} + role);
        EXPECT_TRUE(reset.waitForFinished(20000));
        static const QRegularExpression told("new browser panel (admin )?token: (\\S+)");
        return told.match(QString::fromLocal8Bit(reset.readAllStandardError())).captured(2).toLatin1();
    };
    const QByteArray admin = made({"--role", "admin"});
    const QByteArray newOperator = made({});
    ASSERT_EQ(admin.size(), 43);
    ASSERT_EQ(newOperator.size(), 43);
    const auto status = [&](const QByteArray& token) {
        const QByteArray answer = panelRequest(port, token, "GET", "/api/state");
        return answer.left(answer.indexOf("\r\n"));
    };
    EXPECT_EQ(status(admin), "HTTP/1.1 401 Unauthorized") << "not before the reload";
    EXPECT_EQ(status(operatorToken), "HTTP/1.1 200 OK");

    ::kill(static_cast<pid_t>(server), SIGHUP);
    ASSERT_TRUE(waitForLog("browser panel tokens read again")) << errors().constData();
    EXPECT_TRUE(QTest::qWaitFor([&] { return status(admin) == "HTTP/1.1 200 OK"; }, 10000))
        << errors().constData();
    EXPECT_EQ(status(newOperator), "HTTP/1.1 200 OK");
    EXPECT_EQ(status(operatorToken), "HTTP/1.1 401 Unauthorized");
    const QByteArray who = panelRequest(port, admin, "GET", "/api/state");
    EXPECT_TRUE(who.contains(R"("role":"admin")")) << who.constData();
    terminate();
}

// The packaged service's token: made before the server starts, as root, into a file only root
// reads, and the server, which reads only the settings, signs browsers in with what it holds.
TEST_F(HeadlessServer, ServiceTokenFileSignsBrowsersIn) {
    storeSettings(pty.slavePath());
    const QString tokenFile = store.dir() + "/etc-ostrel/web-token";
    const auto prepare = [&](const QStringList& panel) {
        stderr_.clear();
        launch(QStringList{"--server", "--http-token-file", tokenFile} + panel);
        EXPECT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 0) << errors().constData();
    };
    prepare({}); // the panel is off: no token
    EXPECT_FALSE(QFile::exists(tokenFile));
    prepare({"--http", "0"});
    EXPECT_TRUE(errors().contains("new browser panel token in " + tokenFile.toLocal8Bit()))
        << errors().constData();
    QFile file(tokenFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray token = file.readAll().trimmed();
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_FALSE(errors().contains(token));

    stderr_.clear();
    launch({"--server", "--http", "0", "--bind", "127.0.0.1"});
    static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    const quint16 port = listening.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
    EXPECT_FALSE(errors().contains("shown once")) << errors().constData(); // no second token
    const auto status = [&](const QByteArray& bearer) {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", port);
        if (!socket.waitForConnected(5000)) return QByteArray("<no connection>");
        socket.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     bearer + "\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("\r\n") && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer.left(answer.indexOf("\r\n"));
    };
    EXPECT_EQ(status(token), "HTTP/1.1 200 OK");
    EXPECT_EQ(status("not-the-token"), "HTTP/1.1 401 Unauthorized");
    terminate();
}

// Silent browser connections from many addresses, more than the 1024 open files the process is
// held to: the browser panel refuses them before the limit is reached, says so once, and the
// control server goes on writing requests to the line; the panel serves again once they go.
TEST_F(HeadlessServer, RunningOutOfDescriptorsStopsAtTheBrowserPanel) {
    storeSettings(pty.slavePath());
    launch({"--server", "--http", "0", "--bind", "127.0.0.1", "--max-connections", "5000"});
    const quint16 controlPort = announcedPort();
    ASSERT_NE(controlPort, 0) << errors().constData();
    static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    const quint16 webPort = listening.match(QString::fromLocal8Bit(errors())).captured(1).toUShort();
    ASSERT_EQ(QProcess::execute("prlimit", {"--pid", QString::number(program.processId()),
                                            "--nofile=1024:1024"}),
              0);
    pty.readFor(200ms); // the start-up queries

    std::vector<int> silent;
    const auto closeAll = [&] {
        for (int fd : silent)
            ::close(fd);
        silent.clear();
    };
    for (int a = 0; a < 40; ++a) {
        for (int i = 0; i < 28; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(0x7f000300u + static_cast<unsigned>(a + 1));
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(webPort);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            silent.push_back(fd);
        }
    }
    EXPECT_TRUE(waitForLog("refuses new connections")) << errors().constData();
    // The control server still takes a request to the line.
    QTcpSocket client;
    client.connectToHost("127.0.0.1", controlPort);
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("*1!");
    client.flush();
    QByteArray line;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            line += pty.readFor(20ms);
            return line.contains("*1!");
        },
        5000))
        << line.constData();
    EXPECT_EQ(errors().count("refuses new connections"), 1);
    closeAll();
    const auto signInPage = [&] {
        QTcpSocket socket;
        socket.connectToHost("127.0.0.1", webPort);
        if (!socket.waitForConnected(2000)) return QByteArray();
        socket.write("GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(2000))
            answer += socket.readAll();
        return answer.left(answer.indexOf("\r\n"));
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return signInPage() == "HTTP/1.1 200 OK"; }, 15000));
    terminate();
}

// The browser panel's preset file, written in a UTF-8 editor: read as the format says, and
// named once in the log.
TEST_F(HeadlessServer, PresetFileThatLooksLikeUtf8IsNamedInTheLog) {
    storeSettings(pty.slavePath());
    const QString presets = store.dir() + "/utf8.vxp";
    QFile file(presets);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("预案: 早间\r\n1 1 2 2<\r\n\r\n");
    file.close();
    launch({"--server", "--http", "0", "--bind", "127.0.0.1", "--presets", presets});
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    // The browsers are told too: their page shows the warning above the presets.
    static const QRegularExpression listening("browser panel on http://127.0.0.1:(\\d+)/");
    static const QRegularExpression shown("token \\(shown once\\): (\\S+)");
    const QString log = QString::fromLocal8Bit(errors());
    const quint16 port = listening.match(log).captured(1).toUShort();
    const QByteArray token = shown.match(log).captured(1).toLatin1();
    ASSERT_FALSE(token.isEmpty()) << errors().constData();
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", port);
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    const QJsonObject state =
        QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
    EXPECT_TRUE(state["presetsLookLikeUtf8"].toBool()) << answer.constData();
    EXPECT_EQ(state["presets"].toArray().size(), 1);
    terminate();
    EXPECT_EQ(errors().count("ostrel.presets: warning: preset file " + presets.toLocal8Bit() +
                             " looks like UTF-8 text"),
              1)
        << errors().constData();
}

// The browser panel's preset file, saved again by a window on the same machine: the server reads
// it again, says so in one line, and its browsers see the file's entries. A file that cannot be
// read then is logged, and the presets stay.
TEST_F(HeadlessServer, PresetFileChangedOnDiskIsReadAgain) {
    using ostrel::PresetEntry;
    storeSettings(pty.slavePath());
    const QString presets = store.dir() + "/studio.vxp";
    const QDateTime savedAt(QDate(2026, 5, 6), QTime(7, 8, 9));
    ostrel::WritePresetFileBytes(presets, ostrel::PresetFileBytes(
                                              QList<PresetEntry>{{"Lectern", "1 2", ""}}, savedAt));
    launch({"--server", "--http", "0", "--bind", "127.0.0.1", "--presets", presets});
    ASSERT_TRUE(waitForLog("browser panel on")) << errors().constData();
    const auto names = [&] {
        QStringList out;
        for (const QJsonValue& preset : webState()["presets"].toArray())
            out << preset.toObject()["name"].toString();
        return out;
    };
    EXPECT_EQ(names(), QStringList{"Lectern"});

    ostrel::WritePresetFileBytes(
        presets, ostrel::PresetFileBytes(
                     QList<PresetEntry>{{"Lectern", "1 2", ""}, {"Stage", "2 1", ""}}, savedAt));
    EXPECT_TRUE(waitForLog("preset file " + presets.toLocal8Bit() +
                           " changed on disk: read again, 2 presets"))
        << errors().constData();
    EXPECT_EQ(names(), (QStringList{"Lectern", "Stage"}));

    ASSERT_TRUE(QFile::remove(presets));
    ASSERT_TRUE(QDir(store.dir()).mkdir("studio.vxp"));
    EXPECT_TRUE(waitForLog("preset file changed on disk but cannot be read")) << errors().constData();
    EXPECT_EQ(names(), (QStringList{"Lectern", "Stage"}));
    terminate();
    EXPECT_EQ(errors().count("changed on disk: read again"), 1) << errors().constData();
}

// Polls every few seconds, all day long, filled the journal at info level: the poll and the
// answer to it are debug lines, while a client's request and its answer stay info lines.
TEST_F(HeadlessServer, PollsAndTheirAnswersAreDebugLines) {
    storeSettings(pty.slavePath());
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "with debug lines" : "by default");
        stderr_.clear();
        launch({"--server", "--poll", "2"}, "0", debug ? "ostrel.server.debug=true" : "");
        const quint16 port = announcedPort();
        ASSERT_NE(port, 0) << errors().constData();
        // A client's request first, before the first poll is due.
        exchange(port, "*?!");
        ASSERT_EQ(pty.readAtLeast(3, 5s), "*?!");
        ASSERT_TRUE(pty.write("A:AV-16x16\r\n"));
        ASSERT_TRUE(waitForLog("received, 12 bytes: A:AV-16x16")) << errors().constData();
        // A poll, answered; the next poll shows the answer has been taken in.
        ASSERT_EQ(pty.readAtLeast(2, 5s), "*!");
        ASSERT_TRUE(pty.write("A:0102\r\n"));
        ASSERT_EQ(pty.readAtLeast(2, 5s), "*!");
        terminate();
        EXPECT_TRUE(errors().contains("request, 3 bytes: *?!")) << errors().constData();
        EXPECT_EQ(errors().contains("poll, 2 bytes: *!"), debug) << errors().constData();
        EXPECT_EQ(errors().contains("received, 8 bytes: A:0102"), debug) << errors().constData();
    }
}

// Checked before anything starts, with or without --server, and without a display.
TEST_F(HeadlessServer, BadCommandLineEndsWithStatusTwoAndTheReason) {
    storeSettings(pty.slavePath());
    struct Case {
        QStringList arguments;
        QString portVariable;
        const char* reason;
    } cases[] = {
        {{"--server", "--port", "70000"}, "0", "--port"},
        {{"--server"}, "abc", "OSTREL_SERVER_PORT"},
        {{"--server", "--allow", "10.0.0.0/40"}, "0", "--allow"},
        {{"--bogus"}, "0", "bogus"},
        {{"-h", "--nope"}, "0", "nope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        stderr_.clear();
        launch(c.arguments, c.portVariable);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), 2);
        const QList<QByteArray> lines = errors().split('\n');
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith("ostrel: ")) << errors().constData();
        EXPECT_TRUE(lines[0].contains(c.reason)) << errors().constData();
        EXPECT_TRUE(lines[1].startsWith("Usage: ostrel")) << errors().constData();
        EXPECT_TRUE(pty.readFor(10ms).isEmpty());
    }
    launch({"--version"});
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_TRUE(program.readAllStandardOutput().startsWith("ostrel 2.1.0"));
}

} // namespace

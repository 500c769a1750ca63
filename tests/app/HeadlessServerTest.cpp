// The program run as `ostrel --server`, as a service would run it: no display, settings from
// the store, a pseudo-terminal as the matrix, requests over TCP.

#include "settings/RegUtil.h"
#include "settings/SystemData.h"
#include "support/PtyPair.h"
#include "support/TestStore.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>

using namespace std::chrono_literals;

namespace {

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

    void launch() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", store.dir());
        env.insert("OSTREL_SERVER_PORT", "0");
        program.setProcessEnvironment(env);
        program.start(OSTREL_BINARY, {"--server"});
        ASSERT_TRUE(program.waitForStarted(10000));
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

    ostrel::test::TestStore store;
    ostrel::test::PtyPair pty;
    QProcess program;
    QByteArray stderr_;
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

TEST_F(HeadlessServer, PortThatCannotBeOpenedEndsWithAMessageAndFailure) {
    storeSettings(store.dir() + "/no-such-device");
    launch();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_NE(program.exitCode(), 0);
    const QByteArray text = errors();
    EXPECT_TRUE(text.contains("cannot open serial port COM2")) << text.constData();
    EXPECT_TRUE(text.contains("no-such-device")) << text.constData();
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

} // namespace

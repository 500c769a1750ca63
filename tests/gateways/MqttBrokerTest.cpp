// The MQTT bridge against a real mosquitto on loopback: the program as a service runs it, with
// a pseudo-terminal as its matrix, and a libmosquitto client of the test's own as the building's
// automation.

#include "MqttBroker.h"
#include "gateways/MqttBridge.h"
#include "settings/PortNames.h"
#include "settings/RegUtil.h"
#include "settings/SystemData.h"
#include "support/PtyPair.h"
#include "support/TestStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>

using namespace std::chrono_literals;
using ostrel::test::Broker;
using ostrel::test::Listener;

namespace {

class MqttServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        ::fcntl(pty.masterFd(), F_SETFD, FD_CLOEXEC);
        ASSERT_TRUE(broker.start());
        // COM2 at 19200 baud on the terminal; an 8 x 8 matrix with identifier "A"; output 4
        // locked; inputs named.
        ostrel::test::MapComPort("COM2", pty.slavePath());
        ostrel::SystemData record;
        record.setComPortIndex(1);
        record.setBaudRateIndex(2);
        ostrel::RegUtil::RegWriteBinary("SystemData", record.bytes(), ostrel::SystemData::Size);
        QSettings settings(ostrel::RegUtil::StoreFile(), QSettings::IniFormat);
        ostrel::PortNames names;
        names.inputs = {{1, "Camera"}, {3, "Lectern"}};
        names.lockedOutputs = {4};
        names.save(settings);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
    }

    void launch(QStringList extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(name);
        env.insert("XDG_CONFIG_HOME", store.dir());
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(OSTREL_BINARY, QStringList{"--server", "--port", "0", "--mqtt", broker.url(),
                                                 "--mqtt-node", "hall"} +
                                         extra);
        ASSERT_TRUE(program.waitForStarted(10000));
    }
    // Answers the queries the server asks at start as an AV-8x8 with this routing would.
    void answerStartQueries() {
        ASSERT_EQ(pty.readAtLeast(3, 10s), "*?!");
        ASSERT_TRUE(pty.write("A:AV-8x8\r\n"));
        ASSERT_EQ(pty.readAtLeast(2, 10s), "*!");
        ASSERT_TRUE(pty.write("A:0102030405060708\r\n"));
    }

    ostrel::test::TestStore store;
    ostrel::test::PtyPair pty;
    Broker broker;
    QProcess program;
};

TEST_F(MqttServer, PublishesDiscoveryAndStateAndSwitchesWithTheExactBytes) {
    Listener automation(broker.port());
    launch();
    answerStartQueries();
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "online"));
    ASSERT_TRUE(automation.waitFor("ostrel/hall/output/8/input", "8"));
    ASSERT_TRUE(automation.waitFor("homeassistant/select/hall_out8/config"));
    const QJsonObject config = QJsonDocument::fromJson(
        automation.on("homeassistant/select/hall_out8/config").last().payload).object();
    EXPECT_EQ(config["options"].toArray().size(), 8);
    EXPECT_EQ(config["options"].toArray()[2].toString(), "Lectern");
    EXPECT_EQ(config["device"].toObject()["model"].toString(), "AV-8x8");
    EXPECT_EQ(automation.on("ostrel/hall/locks").value(0).payload, "[4]");

    automation.publish("ostrel/hall/output/2/input/set", "Lectern");
    EXPECT_EQ(pty.readAtLeast(7, 10s), "A02<03!");
    EXPECT_TRUE(automation.waitFor("ostrel/hall/output/2/input", "3"));

    // A locked output: one line on the error topic, nothing to the matrix.
    automation.publish("ostrel/hall/output/4/input/set", "1");
    ASSERT_TRUE(automation.waitFor("ostrel/hall/error"));
    EXPECT_TRUE(automation.on("ostrel/hall/error").first().payload.contains("output 4: locked"));
    EXPECT_EQ(pty.readFor(300ms), QByteArray());
}

// Until the matrix answers, the routing and the dimensions the server starts with are guesses:
// the broker keeps what it retained from before, no output is said to be on input 0 and no
// entity of a placeholder model appears. Once it answers, the real state and configs follow.
TEST_F(MqttServer, NothingOfTheMatrixIsPublishedBeforeItAnswers) {
    Listener automation(broker.port());
    automation.publish("ostrel/hall/output/1/input", "5", true); // a previous run's state
    ASSERT_TRUE(automation.waitFor("ostrel/hall/output/1/input", "5"));
    launch();
    ASSERT_TRUE(automation.waitFor("ostrel/hall/locks"));
    answerStartQueries();
    ASSERT_TRUE(automation.waitFor("ostrel/hall/output/8/input", "8"));
    ASSERT_TRUE(automation.waitFor("homeassistant/select/hall_out8/config"));
    QList<QByteArray> output1;
    for (const Listener::Message& m : automation.messages()) {
        if (m.topic.startsWith("ostrel/hall/output/")) {
            EXPECT_NE(m.payload, "0") << m.topic.constData();
        }
        if (m.topic == "ostrel/hall/output/1/input") output1.append(m.payload);
        if (m.topic.startsWith("homeassistant/select/hall_out"))
            EXPECT_EQ(QJsonDocument::fromJson(m.payload)["device"].toObject()["model"].toString(),
                      "AV-8x8");
    }
    EXPECT_EQ(output1, (QList<QByteArray>{"5", "1"}));
}

// A thousand birth messages from Home Assistant cost one discovery a second, not one each, and
// the server still stops at once when told to.
TEST_F(MqttServer, ABurstOfBirthMessagesIsAnsweredOnceASecondAndTheStopHonoured) {
    Listener automation(broker.port());
    launch();
    answerStartQueries();
    ASSERT_TRUE(automation.waitFor("homeassistant/select/hall_out8/config"));
    automation.clear();
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < 1000; ++i)
        automation.publish("homeassistant/status", "online");
    // The first at once, the rest together at the end of the second.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return automation.on("homeassistant/select/hall_out8/config").size() >= 2; }, 15000));
    const qint64 floodMs = flood.elapsed();
    QElapsedTimer stop;
    stop.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    std::printf("1000 birth messages; the stop took %lld ms\n", stop.elapsed());
    EXPECT_EQ(program.exitCode(), 0);
    // One discovery at once, one at the end of its second, one more per second the burst took.
    EXPECT_LE(automation.on("homeassistant/select/hall_out8/config").size(), 2 + floodMs / 1000);
}

TEST_F(MqttServer, AFloodIsSentInOrderWithoutLossAndTheConnectionKept) {
    Listener automation(broker.port());
    launch();
    answerStartQueries();
    // The identifier "A" of the matrix's status reply, known before the flood.
    ASSERT_TRUE(automation.waitFor("ostrel/hall/output/8/input", "8"));
    constexpr int Commands = 10000;
    QByteArray expected;
    for (int i = 0; i < Commands; ++i) {
        const int output = i % 8 == 3 ? 1 : i % 8 + 1; // never the locked output
        const int input = i % 7 + 1;
        automation.publish("ostrel/hall/output/" + QByteArray::number(output) + "/input/set",
                           QByteArray::number(input));
        expected += "A0" + QByteArray::number(output) + "<0" + QByteArray::number(input) + "!";
    }
    const QByteArray received = pty.readAtLeast(expected.size(), 120s);
    EXPECT_EQ(received.size(), expected.size());
    qsizetype first = 0;
    while (first < std::min(received.size(), expected.size()) && received[first] == expected[first])
        ++first;
    EXPECT_TRUE(received == expected)
        << "commands lost, doubled or out of order from byte " << first << ": "
        << received.mid(first, 28).constData() << " instead of " << expected.mid(first, 28).constData();
    EXPECT_TRUE(automation.on("ostrel/hall/error").isEmpty());
    EXPECT_EQ(automation.on("ostrel/hall/availability").last().payload, "online");
    EXPECT_EQ(program.state(), QProcess::Running);
}

TEST_F(MqttServer, OfflineIsSaidOnAStopAndByTheLastWillWhenTheServerIsKilled) {
    Listener automation(broker.port());
    launch();
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "online"));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "offline"));

    automation.clear();
    launch();
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "online"));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(10000));
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "offline"));
    // Retained: whoever subscribes later learns it too.
    Listener later(broker.port(), "later");
    ASSERT_TRUE(later.waitFor("ostrel/hall/availability", "offline"));
    EXPECT_TRUE(later.on("ostrel/hall/availability").last().retain);
}

TEST_F(MqttServer, ABrokerRestartGetsEverythingRepublishedAndNothingSentTwice) {
    launch();
    answerStartQueries();
    {
        Listener automation(broker.port());
        ASSERT_TRUE(automation.waitFor("ostrel/hall/output/8/input", "8"));
        automation.publish("ostrel/hall/output/6/input/set", "2");
        EXPECT_EQ(pty.readAtLeast(7, 10s), "A06<02!");
    }
    broker.stop();
    ASSERT_TRUE(broker.start()); // a broker without persistence: every retained message is gone
    Listener automation(broker.port());
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "online", 30000));
    EXPECT_TRUE(automation.waitFor("ostrel/hall/output/6/input", "2"));
    EXPECT_TRUE(automation.waitFor("homeassistant/select/hall_out1/config"));
    EXPECT_TRUE(automation.waitFor("ostrel/hall/names"));
    EXPECT_EQ(pty.readFor(300ms), QByteArray());
}

TEST_F(MqttServer, AnUnreadablePasswordFileEndsTheStartWithStatus2) {
    launch({"--mqtt-password-file", store.dir() + "/no-such-file"});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 2);
    EXPECT_EQ(pty.readFor(100ms), QByteArray()); // the port was never opened
}

// Inside one program: a switch from any road of the core is published, and a bridge started
// before its broker connects once the broker is there.
TEST(MqttBridge, FollowsEveryRoadOfTheCoreAndWaitsForItsBroker) {
    Broker broker;
    ostrel::Router router{ostrel::Router::Line{[](const QByteArray&, bool, ostrel::Ask) {},
                                               [] { return false; }}};
    router.setDimensions({8, 8}, "AV-8x8");
    router.setDeviceIdText("A");
    router.setLink("open", "COM1");
    ostrel::MqttBridge::Options options;
    options.url = *ostrel::ParseMqttUrl(broker.url());
    options.node = "inproc";
    options.version = "2.1.0";
    ostrel::MqttBridge bridge(router, options);
    QString error;
    ASSERT_TRUE(bridge.start(&error)) << error.toStdString();
    ASSERT_TRUE(broker.start()); // after the bridge: its first connection fails
    Listener automation(broker.port());
    ASSERT_TRUE(automation.waitFor("ostrel/inproc/availability", "online", 30000));
    for (const auto& [origin, output] : {std::pair{ostrel::Origin::Grid, 1},
                                         std::pair{ostrel::Origin::Browser, 2},
                                         std::pair{ostrel::Origin::ControlPage, 3}}) {
        router.switchCell(output, 7, ostrel::SwitchMode::All, origin);
        EXPECT_TRUE(automation.waitFor(
            "ostrel/inproc/output/" + QByteArray::number(output) + "/input", "7"))
            << ostrel::OriginName(origin).toStdString();
    }
}

} // namespace

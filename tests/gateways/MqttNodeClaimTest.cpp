// Two servers with the same MQTT node on one real mosquitto: the second finds the first's claim,
// logs the clash once and stays off the broker, and the first keeps its connection, its
// availability and its commands. A node whose server stopped is taken over by the next one.

#include "MqttBroker.h"
#include "gateways/MqttBridge.h"
#include "protocol/TextUtils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using ostrel::test::Broker;
using ostrel::test::Listener;
using namespace ostrel;

namespace {

// A server's core with its line recorded, and its bridge on the broker under the node "hall".
struct Server {
    QList<QByteArray> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    std::unique_ptr<MqttBridge> bridge;

    Server(quint16 port, const QString& node) {
        router.setDimensions({8, 8}, "AV-8x8");
        router.setDeviceIdText("A");
        router.setLink("open", "COM1");
        MqttBridge::Options options;
        options.url = *ParseMqttUrl(QStringLiteral("mqtt://127.0.0.1:%1").arg(port));
        options.node = node;
        options.version = "test";
        bridge = std::make_unique<MqttBridge>(router, options);
    }
};

// Messages logged at the critical level, kept while the test runs.
QStringList criticals;
void keepCriticals(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg) criticals << message;
}

QJsonObject claimOn(Listener& listener) {
    const auto claims = listener.on("ostrel/hall/server");
    return claims.isEmpty() ? QJsonObject()
                            : QJsonDocument::fromJson(claims.last().payload).object();
}

TEST(MqttNodeClaim, ASecondServerWithTheSameNodeStaysOffAndTheFirstKeepsItsConnection) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Listener automation(broker.port());
    criticals.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepCriticals);

    Server first(broker.port(), "hall");
    ASSERT_TRUE(first.bridge->start(nullptr));
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "online"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.bridge->session().isConnected(); }, 10000));
    ASSERT_EQ(claimOn(automation)["id"].toString().toUtf8(), first.bridge->serverId());

    // The same node reached from another name ("Hall" reduces to "hall").
    Server second(broker.port(), NodeSlug("Hall"));
    QSignalSpy taken(second.bridge.get(), &MqttBridge::nodeTaken);
    ASSERT_TRUE(second.bridge->start(nullptr));
    EXPECT_TRUE(taken.wait(10000));
    EXPECT_TRUE(second.bridge->gaveWay());
    ASSERT_EQ(criticals.size(), 1) << criticals.join('\n').toStdString();
    EXPECT_TRUE(criticals[0].contains(QString::fromUtf8(first.bridge->serverId())));
    EXPECT_TRUE(criticals[0].contains(QString::fromUtf8(second.bridge->serverId())));
    EXPECT_TRUE(criticals[0].contains("ostrel-hall-")) << "the client identifiers are named";

    // The first server is still the node's: commands reach its matrix only, nothing of the
    // second was published, and availability never left "online".
    automation.clear();
    automation.publish("ostrel/hall/output/2/input/set", "3");
    ASSERT_TRUE(automation.waitFor("ostrel/hall/output/2/input", "3"));
    EXPECT_EQ(first.sent, QList<QByteArray>{"A02<03!"});
    EXPECT_TRUE(second.sent.isEmpty());
    EXPECT_TRUE(first.bridge->session().isConnected());
    EXPECT_FALSE(second.bridge->session().isConnected());
    for (const Listener::Message& m : automation.messages()) {
        EXPECT_FALSE(m.topic == "ostrel/hall/availability" && m.payload != "online")
            << m.payload.constData();
        EXPECT_NE(m.topic, "ostrel/hall/server") << m.payload.constData();
    }
    qInstallMessageHandler(previous);
}

TEST(MqttNodeClaim, ANodeWhoseServerStoppedIsTakenOverByTheNextOne) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Listener automation(broker.port());
    auto first = std::make_unique<Server>(broker.port(), "hall");
    ASSERT_TRUE(first->bridge->start(nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->bridge->session().isConnected(); }, 10000));
    first.reset(); // says "offline" and leaves
    ASSERT_TRUE(automation.waitFor("ostrel/hall/availability", "offline"));

    Server next(broker.port(), "hall");
    ASSERT_TRUE(next.bridge->start(nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.bridge->session().isConnected(); }, 10000));
    EXPECT_FALSE(next.bridge->gaveWay());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return claimOn(automation)["id"].toString().toUtf8() == next.bridge->serverId(); },
        10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return automation.on("ostrel/hall/availability").last().payload == "online"; },
        10000));
}

// Two servers that claimed at the same moment each see the other's claim while holding the
// node: the one with the larger identifier gives way, the other claims again.
TEST(MqttNodeClaim, OfTwoClaimsAtOnceTheLargerIdentifierGivesWay) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    Listener automation(broker.port());
    Server holder(broker.port(), "hall");
    ASSERT_TRUE(holder.bridge->start(nullptr));
    ASSERT_TRUE(QTest::qWaitFor([&] { return holder.bridge->session().isConnected(); }, 10000));
    const QByteArray own = holder.bridge->serverId();
    const auto claimBy = [](const QByteArray& id) {
        return QJsonDocument(QJsonObject{{"id", QString::fromUtf8(id)}, {"host", "elsewhere"},
                                         {"pid", 1}, {"client", "ostrel-hall-other"}})
            .toJson(QJsonDocument::Compact);
    };

    // A larger identifier: the holder keeps the node and says so again.
    automation.clear();
    automation.publish("ostrel/hall/server", claimBy(QByteArray(own.size(), 'f')), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return claimOn(automation)["id"].toString().toUtf8() == own; },
                                10000));
    EXPECT_FALSE(holder.bridge->gaveWay());

    // A smaller one: the holder gives way and says nothing more under the node.
    QSignalSpy taken(holder.bridge.get(), &MqttBridge::nodeTaken);
    automation.publish("ostrel/hall/server", claimBy(QByteArray(own.size(), '0')), true);
    ASSERT_TRUE(taken.wait(10000));
    EXPECT_TRUE(holder.bridge->gaveWay());
    EXPECT_TRUE(taken.first().first().toString().contains("elsewhere"));
    EXPECT_FALSE(holder.bridge->session().isConnected());
}

} // namespace

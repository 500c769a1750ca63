// The SW-P-08 listener on loopback sockets: what a client reads, the two levels of one press
// sent in separate writes, and clients that go, misbehave or are not allowed.

#include "gateways/Swp08Server.h"
#include "protocol/TextUtils.h"
#include "routing/Router.h"

#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

constexpr int Bound = 5000; // ms, for every wait

QByteArray frame(const char* hex) {
    return swp08::Frame(QByteArray::fromHex(hex));
}

struct Rig {
    QList<QByteArray> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    Swp08Gateway gateway{router, {}};
    std::unique_ptr<Swp08Server> server;

    explicit Rig(Swp08Server::Options options = {}) {
        router.setDimensions({32, 32}, "AV-32x32");
        router.setDeviceIdText("A");
        QByteArray status = "A:";
        for (int o = 1; o <= 32; ++o)
            status += QByteArray::number(o).rightJustified(2, '0');
        router.handleReply(status);
        gateway.toldBefore({true, true});
        options.listen.bind = QHostAddress::LocalHost;
        options.listen.port = 0;
        server = std::make_unique<Swp08Server>(gateway, options);
        EXPECT_TRUE(server->start());
    }
    ~Rig() { server.reset(); }
};

struct Client {
    QTcpSocket socket;
    QByteArray received;

    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitFor(const QByteArray& bytes) {
        return QTest::qWaitFor([&] { return received.contains(bytes); }, Bound);
    }
    bool waitClosed() {
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                               Bound);
    }
    void send(const QByteArray& bytes) {
        if (socket.state() != QAbstractSocket::ConnectedState) socket.waitForConnected(Bound);
        socket.write(bytes);
        socket.flush();
    }
};

TEST(Swp08Server, ALevelPairInTwoWritesIsOneSwitchAndEveryClientHearsIt) {
    Rig rig;
    Client a(rig.server->port()), b(rig.server->port());
    ASSERT_TRUE(a.socket.waitForConnected(Bound));
    ASSERT_TRUE(b.socket.waitForConnected(Bound));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.server->clientCount() == 2; }, Bound));
    // The first message split in the middle of its stuffed pair, the second in its own write.
    const QByteArray video = frame("0200001003"); // destination 16 is a DLE: 10 10 on the wire
    a.send(video.first(6));
    a.send(video.sliced(6));
    a.send(frame("0201001003"));
    const QByteArray told = frame("0400001003") + frame("0401001003");
    ASSERT_TRUE(a.waitFor(told)) << a.received.toHex().toStdString();
    EXPECT_EQ(a.received.toHex(), (QByteArray::fromHex("10061006") + told).toHex());
    ASSERT_TRUE(b.waitFor(told));
    EXPECT_EQ(b.received, told);
    EXPECT_EQ(rig.sent, QList<QByteArray>{"A17<04!"});
}

// A connect acknowledged is switched even when its client is gone before the hold ends.
TEST(Swp08Server, AConnectOfAClientThatLeftAtOnceIsStillSwitched) {
    Swp08Server::Options options;
    // Longer than the test waits: only the client's going can let the connect out.
    options.hold = options.longestHold = std::chrono::milliseconds(60000);
    Rig rig(options);
    {
        Client gone(rig.server->port());
        gone.send(frame("0200000109"));
        ASSERT_TRUE(gone.waitFor(QByteArray::fromHex("1006")));
        gone.socket.abort();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.server->clientCount() == 0; }, Bound));
    EXPECT_EQ(rig.sent, QList<QByteArray>{"A02[10!"});
}

// The admission slot of a client that went is free again for the next one.
TEST(Swp08Server, ClientsThatGoMakeRoomAndTheOthersAreClosedUnread) {
    Swp08Server::Options one;
    one.limits.clients = 1;
    Rig rig(one);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Client client(rig.server->port());
        client.send(frame("61"));
        ASSERT_TRUE(client.waitFor(QByteArray::fromHex("10061002620c0b")));
        Client second(rig.server->port());
        EXPECT_TRUE(second.waitClosed());
        EXPECT_TRUE(second.received.isEmpty());
        client.socket.disconnectFromHost();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.server->clientCount() == 0; }, Bound));
    }

    Swp08Server::Options allow;
    allow.listen.allow = {{QHostAddress("10.0.0.0"), 8}};
    Rig refusing(allow);
    Client outsider(refusing.server->port());
    outsider.send(frame("61"));
    EXPECT_TRUE(outsider.waitClosed());
    EXPECT_TRUE(outsider.received.isEmpty());
}

TEST(Swp08Server, AClientThatDoesNotReadIsDroppedAndNobodyElseWaits) {
    Swp08Server::Options options;
    options.limits.unsentBytes = 16 * 1024;
    Rig rig(options);
    Client good(rig.server->port());
    Client deaf(rig.server->port());
    deaf.socket.setReadBufferSize(1024);
    QObject::disconnect(&deaf.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    ASSERT_TRUE(deaf.socket.waitForConnected(Bound));
    // Names of every input, over and over, never read.
    deaf.send(frame("640002").repeated(4000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.server->clientCount() == 1; }, 20000));
    EXPECT_GE(rig.server->droppedClients(), 1u);
    good.send(frame("01000003"));
    EXPECT_TRUE(good.waitFor(QByteArray::fromHex("1006") + frame("0300000303")));
}

} // namespace

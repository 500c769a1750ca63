// The router-protocol listener on real loopback sockets: what a client reads, and the clients
// that misbehave (long lines, never reading, too many, not allowed) against the ones that do not.

#include "gateways/VideohubServer.h"
#include "protocol/TextUtils.h"
#include "routing/Router.h"
#include "support/Wait.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

constexpr int Bound = 5000; // ms, for every wait

struct Rig {
    QList<QByteArray> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    VideohubGateway gateway{router, {SwitchMode::All, "00112233AABB"}};
    std::unique_ptr<VideohubServer> server;

    explicit Rig(VideohubServer::Options options = {}) {
        router.setDimensions({128, 128}, "");
        router.setDeviceIdText("A");
        gateway.matrixAnswered("A:AV-128x128\r\n"); // its routing still untold
        options.listen.bind = QHostAddress::LocalHost;
        options.listen.port = 0;
        server = std::make_unique<VideohubServer>(gateway, options);
        EXPECT_TRUE(server->start());
    }
    ~Rig() { server.reset(); }
};

// A client as the protocol describes one: reads blocks, keeps everything it was sent.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    // `from`: its own address on 127/8, standing in for another host.
    explicit Client(quint16 port, const char* from = nullptr) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        if (from) socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool waitFor(const QByteArray& text) {
        return QTest::qWaitFor([&] { return received.contains(text); }, Bound);
    }
    // What came after `text`, `text` included; empty when it never came.
    QByteArray after(const QByteArray& text) const {
        const qsizetype at = received.indexOf(text);
        return at < 0 ? QByteArray() : received.mid(at);
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
};

TEST(VideohubServer, ClientsReadThePreludeAndEveryChange) {
    Rig rig;
    Client a(rig.server->port()), b(rig.server->port());
    ASSERT_TRUE(a.waitFor("END PRELUDE:\n\n"));
    ASSERT_TRUE(b.waitFor("END PRELUDE:\n\n"));
    EXPECT_TRUE(a.received.startsWith("PROTOCOL PREAMBLE:\nVersion: 2.8\n\nVIDEOHUB DEVICE:\n"));
    EXPECT_TRUE(a.received.contains("Unique ID: 00112233AABB\nVideo inputs: 128\n"));
    a.received.clear();
    b.received.clear();
    a.send("VIDEO OUTPUT ROUTING:\r\n4 9\r\n\r\n");
    ASSERT_TRUE(a.waitFor("VIDEO OUTPUT ROUTING:\n4 9\n\n"));
    EXPECT_TRUE(a.received.startsWith("ACK\n\n")); // the answer before anything else
    EXPECT_TRUE(b.waitFor("VIDEO OUTPUT ROUTING:\n4 9\n\n"));
    EXPECT_EQ(rig.sent, QList<QByteArray>{"A05<10!"});
}

TEST(VideohubServer, MisbehavingClientsAreDroppedAndNobodyElseWaits) {
    VideohubServer::Options options;
    options.limits.unsentBytes = 64 * 1024;
    Rig rig(options);
    Client good(rig.server->port());
    ASSERT_TRUE(good.waitFor("END PRELUDE:\n\n"));

    // A line without end.
    Client endless(rig.server->port());
    ASSERT_TRUE(endless.waitFor("END PRELUDE:\n\n"));
    endless.send("VIDEO OUTPUT ROUTING:\n" + QByteArray(5000, '1'));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return endless.socket.state() == QAbstractSocket::UnconnectedState; }, Bound));

    // Asks for the whole labels again and again and never reads an answer.
    Client deaf(rig.server->port());
    deaf.socket.setReadBufferSize(1024);
    QObject::disconnect(&deaf.socket, &QTcpSocket::readyRead, nullptr, nullptr);
    ASSERT_TRUE(deaf.socket.waitForConnected(Bound));
    QByteArray asks;
    for (int i = 0; i < 20000; ++i)
        asks += "INPUT LABELS:\n\n";
    deaf.send(asks);

    // Garbage, a block over a thousand lines: NAK, and the conversation goes on.
    QByteArray big = "VIDEO OUTPUT ROUTING:\n";
    for (int i = 0; i < 1001; ++i)
        big += "0 1\n";
    good.send(QByteArray("\xFF\xFE\x00garbage:\n\x01\n\n", 16) + big + "\nPING:\n\n");
    ASSERT_TRUE(good.waitFor("NAK\n\nNAK\n\nACK\n\n"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return rig.server->clientCount() == 1; }, Bound));
    EXPECT_GE(rig.server->droppedClients(), 2u);
    EXPECT_TRUE(rig.sent.isEmpty());
}

TEST(VideohubServer, TwoHundredClientsHearEveryRoute) {
    Rig rig;
    std::vector<std::unique_ptr<Client>> clients;
    // From ten hosts, as many as one address may hold each at most.
    std::vector<QByteArray> hosts;
    for (int h = 0; h < 10; ++h)
        hosts.push_back("127.0.1." + QByteArray::number(h + 1));
    for (int i = 0; i < 200; ++i)
        clients.push_back(std::make_unique<Client>(rig.server->port(), hosts[i % 10].constData()));
    for (auto& client : clients)
        ASSERT_TRUE(client->waitFor("END PRELUDE:\n\n"));
    clients.front()->send("VIDEO OUTPUT ROUTING:\n127 127\n\n");
    for (auto& client : clients)
        ASSERT_TRUE(client->waitFor("VIDEO OUTPUT ROUTING:\n127 127\n\n"));
    EXPECT_EQ(rig.server->clientCount(), 200);
}

TEST(VideohubServer, AddressesOutsideTheAllowListAndBeyondTheLimitAreClosedUnread) {
    VideohubServer::Options options;
    options.listen.allow = {{QHostAddress("10.0.0.0"), 8}};
    Rig refusing(options);
    Client outsider(refusing.server->port());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return outsider.socket.state() == QAbstractSocket::UnconnectedState; }, Bound));
    EXPECT_TRUE(outsider.received.isEmpty());

    VideohubServer::Options one;
    one.limits.clients = 1;
    Rig full(one);
    Client first(full.server->port());
    ASSERT_TRUE(first.waitFor("END PRELUDE:\n\n"));
    Client second(full.server->port());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return second.socket.state() == QAbstractSocket::UnconnectedState; }, Bound));
    EXPECT_TRUE(second.received.isEmpty());
}

// A client's place is given back however it leaves: a thousand, one after another, each read its
// prelude and left (closing, or dropped for a line too long), then one more is served. The
// listener holds 256 at once; a place kept by any of them would shut everyone out after that.
TEST(VideohubServer, EveryClientThatLeftGivesItsPlaceBack) {
    Rig rig;
    const quint16 port = rig.server->port();
    for (int i = 0; i < 1000; ++i) {
        Client client(port);
        ASSERT_TRUE(test::WaitUntil([&] { return client.received.contains("END PRELUDE:\n\n"); })) << "client " << i;
        if (i % 2 == 0) {
            client.socket.disconnectFromHost();
        } else {
            client.send(QByteArray(VideohubFramer::MaxLineBytes + 1, 'x'));
            ASSERT_TRUE(test::WaitUntil(
                [&] { return client.socket.state() == QAbstractSocket::UnconnectedState; },
                Bound))
                << "client " << i;
        }
        ASSERT_TRUE(test::WaitUntil([&] { return rig.server->clientCount() == 0; }, Bound))
            << "client " << i;
    }
    Client last(port);
    EXPECT_TRUE(last.waitFor("END PRELUDE:\n\n"));
}

// One address holds at most its share of the places, others are served meanwhile; a client that
// says nothing is closed after the idle limit, one that pings now and then is kept.
TEST(VideohubServer, OneAddressHoldsItsShareAndSilentClientsAreClosed) {
    VideohubServer::Options options;
    options.limits.perAddress = 2;
    options.limits.idle = std::chrono::milliseconds(600);
    Rig rig(options);
    const quint16 port = rig.server->port();
    Client first(port, "127.0.0.2"), second(port, "127.0.0.2");
    ASSERT_TRUE(first.waitFor("END PRELUDE:\n\n"));
    ASSERT_TRUE(second.waitFor("END PRELUDE:\n\n"));
    Client third(port, "127.0.0.2");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return third.socket.state() == QAbstractSocket::UnconnectedState; }, Bound));
    EXPECT_TRUE(third.received.isEmpty());
    Client other(port, "127.0.0.3");
    ASSERT_TRUE(other.waitFor("END PRELUDE:\n\n"));

    // `other` pings every 150 ms for three idle limits; the two silent ones go meanwhile.
    QElapsedTimer clock;
    clock.start();
    int pings = 0;
    while (clock.elapsed() < 1800) {
        other.send("PING:\n\n");
        ++pings;
        QTest::qWait(150);
    }
    EXPECT_EQ(first.socket.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(second.socket.state(), QAbstractSocket::UnconnectedState);
    ASSERT_EQ(other.socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(QTest::qWaitFor([&] { return other.received.count("ACK\n\n") == pings; }, Bound));
    EXPECT_EQ(rig.server->clientCount(), 1);
}

} // namespace

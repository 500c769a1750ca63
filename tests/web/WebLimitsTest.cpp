// The browser panel's listener under clients that do not play along, over real loopback sockets:
// requests judged on their heads before their bodies are read, deadlines for heads, bodies and
// silences, and the connection limits per address and in all.

#include "routing/Router.h"
#include "support/Wait.h"
#include "settings/WebSettings.h"
#include "web/HttpHead.h"
#include "web/WebPanel.h"
#include "web/WebServer.h"

#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <functional>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr const char* Token = "test-token-0123456789abcdef";

struct Panel {
    QList<QByteArray> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool, Ask) { sent.append(command); },
                               [] { return false; }}};
    WebPanel panel{router};
    Panel() { router.setDimensions({16, 8}, "AV-16x8"); }
};

std::unique_ptr<WebServer> startServer(Panel& p, AdmissionLimits limits) {
    WebServer::Options options;
    options.listen.bind = QHostAddress::LocalHost;
    options.listen.port = 0;
    options.api = {WebSettings::Digest(Token), false, "en"};
    options.listen.admission = limits;
    auto server = std::make_unique<WebServer>(p.panel, options);
    if (!server->start()) return nullptr;
    return server;
}

// A client from `from` (any address of 127/8).
struct Client {
    QTcpSocket socket;
    QByteArray heard;
    Client(quint16 port, const char* from = "127.0.0.1") {
        socket.bind(QHostAddress(from));
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // Waits (at most `bound`) until the server has closed the connection; what it said is kept.
    bool closedWithin(std::chrono::milliseconds bound) {
        const bool closed = QTest::qWaitFor(
            [&] {
                heard += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            static_cast<int>(bound.count()));
        heard += socket.readAll();
        return closed;
    }
    int status() const {
        return heard.startsWith("HTTP/1.1 ") ? heard.mid(9, 3).toInt() : 0;
    }
};

TEST(HttpHead, LengthsAndHeadsAreReadStrictly) {
    struct Case {
        QByteArray head;
        int error;
        qint64 length;
        const char* probes;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", 0, 0, "a plain request"},
        {"POST /api/switch HTTP/1.1\r\nContent-Length: 12\r\n\r\n", 0, 12, "a length"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, 0, "a negative length"},
        {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n\r\n", 400, 0, "a space inside"},
        {"POST / HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400, 0, "hexadecimal"},
        {"POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", 400, 0, "an empty length"},
        {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n", 0,
         HttpHead::TooLong, "2^64-1 is too long, not none"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, 0,
         "two different lengths"},
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", 0, 5,
         "the same length twice"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501, 0, "chunked"},
        {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", 400, 0, "a folded line"},
        {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400, 0, "a space in a name"},
        {"GET / HTTP/2.0\r\n\r\n", 505, 0, "another version"},
        {"GET /\r\n\r\n", 400, 0, "no version"},
        {"\r\n\r\n", 400, 0, "nothing"},
    };
    for (const Case& c : cases) {
        const HttpHead head = ParseHead(c.head);
        EXPECT_EQ(head.error, c.error) << c.probes;
        if (c.error == 0) EXPECT_EQ(head.contentLength, c.length) << c.probes;
    }
    EXPECT_FALSE(ParseHead("GET / HTTP/1.0\r\n\r\n").keepAlive);
    EXPECT_FALSE(ParseHead("GET / HTTP/1.1\r\nConnection: close\r\n\r\n").keepAlive);
    EXPECT_TRUE(ParseHead("GET / HTTP/1.1\r\n\r\n").keepAlive);
    EXPECT_EQ(HeadLength("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody"), 27);
    EXPECT_EQ(HeadLength("GET / HTTP/1.1\r\nHost: a\r\n"), -1);
}

// Answered on the head, the body never sent: the answer and the close come at once.
TEST(WebServer, RequestsAreRefusedOnTheirHeadBeforeTheBody) {
    Panel p;
    auto server = startServer(p, {});
    ASSERT_TRUE(server);
    const QByteArray bearer = QByteArray("Authorization: Bearer ") + Token + "\r\n";
    struct Case {
        QByteArray head;
        int status;
        const char* probes;
    } cases[] = {
        {"POST /api/switch HTTP/1.1\r\nHost: x\r\nContent-Length: 134217728\r\n\r\n", 401,
         "a large body without credentials"},
        {"POST /api/switch HTTP/1.1\r\nHost: x\r\n" + bearer + "Content-Length: 134217728\r\n\r\n",
         413, "a large body with credentials"},
        {"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n", 413,
         "a large sign-in form"},
        {"POST /api/switch HTTP/1.1\r\nHost: x\r\n" + bearer + "Content-Length: -1\r\n\r\n", 400,
         "a negative length"},
        {"POST /api/switch HTTP/1.1\r\nHost: x\r\n" + bearer +
             "Content-Length: 18446744073709551615\r\n\r\n",
         413, "a length of 2^64-1"},
        {"GET /api/events HTTP/1.1\r\nHost: x\r\n" + bearer +
             "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n",
         400, "an upgrade without Connection: upgrade"},
        {"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: h2c\r\nConnection: upgrade\r\n\r\n", 400,
         "an upgrade to something else"},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + QByteArray(20000, 'a') + "\r\n\r\n", 431,
         "a head over the limit"},
    };
    for (const Case& c : cases) {
        Client client(server->port());
        client.send(c.head);
        EXPECT_TRUE(client.closedWithin(5s)) << c.probes;
        EXPECT_EQ(client.status(), c.status) << c.probes << "\n" << client.heard.left(200).constData();
    }
    EXPECT_TRUE(p.sent.isEmpty());
    // A sound request after its body, on a kept connection, and the next one on it.
    Client client(server->port());
    const QByteArray body = R"({"output":2,"input":3})";
    client.send("POST /api/switch HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                bearer + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body +
                "GET /api/state HTTP/1.1\r\nHost: x\r\n" + bearer + "\r\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            client.heard += client.socket.readAll();
            return client.heard.count("HTTP/1.1 200") == 2;
        },
        5000))
        << client.heard.constData();
    EXPECT_EQ(p.sent.size(), 1);
}

TEST(WebServer, SlowAndSilentConnectionsAreClosedAtTheirDeadlines) {
    Panel p;
    AdmissionLimits limits;
    limits.headDeadline = 300ms;
    limits.bodyDeadline = 300ms;
    limits.idle = 300ms;
    auto server = startServer(p, limits);
    ASSERT_TRUE(server);
    const QByteArray bearer = QByteArray("Authorization: Bearer ") + Token + "\r\n";
    struct Case {
        QByteArray sent;
        int status; // 0: closed without an answer
        const char* probes;
    } cases[] = {
        {"", 0, "nothing sent"},
        {"GET / HTTP/1.1\r\nHost:", 408, "half a head"},
        {"POST /api/switch HTTP/1.1\r\nHost: x\r\n" + bearer +
             "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"output\"",
         408, "half a body"},
    };
    for (const Case& c : cases) {
        Client client(server->port());
        client.send(c.sent);
        EXPECT_TRUE(client.closedWithin(5s)) << c.probes;
        EXPECT_EQ(client.status(), c.status) << c.probes;
    }
    // Idle between requests: the connection is closed after its answer and the idle limit.
    Client kept(server->port());
    kept.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(kept.closedWithin(5s));
    EXPECT_EQ(kept.status(), 200);
    EXPECT_EQ(server->connectionCount(), 0);
}

TEST(WebServer, ConnectionsAreLimitedPerAddressAndInAll) {
    Panel p;
    AdmissionLimits limits;
    limits.perAddress = 3;
    limits.total = 5;
    auto server = startServer(p, limits);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<Client>(server->port(), "127.0.0.2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 3; }, 5000));
    // A fourth from the same address is closed unread; another address is served.
    Client fourth(server->port(), "127.0.0.2");
    EXPECT_TRUE(fourth.closedWithin(5s));
    EXPECT_TRUE(fourth.heard.isEmpty());
    Client other(server->port(), "127.0.0.3");
    other.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            other.heard += other.socket.readAll();
            return other.status() == 200;
        },
        5000));
    // The total: two more fit, the sixth, from yet another address, does not.
    Client fifth(server->port(), "127.0.0.4");
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 5; }, 5000));
    Client sixth(server->port(), "127.0.0.5");
    EXPECT_TRUE(sixth.closedWithin(5s));
    // A closed connection gives its place back.
    held.pop_back();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 4; }, 5000));
    Client again(server->port(), "127.0.0.2");
    again.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            again.heard += again.socket.readAll();
            return again.status() == 200;
        },
        5000));
}

// Every way a connection can end gives its place back: a thousand from one address, one after
// another, each ended in one of the ways below and its place waited for, then one more is
// served. A place kept by any of them would shut the address out after 32.
TEST(WebServer, EveryEndedConnectionGivesItsPlaceBack) {
    Panel p;
    auto server = startServer(p, {});
    ASSERT_TRUE(server);
    const quint16 port = server->port();
    const QString origin = QString("http://127.0.0.1:%1").arg(port);
    const auto opening = [&](bool withToken) {
        QNetworkRequest request{QUrl(QString("ws://127.0.0.1:%1/api/events").arg(port))};
        request.setRawHeader("Origin", origin.toLatin1());
        if (withToken) request.setRawHeader("Authorization", QByteArray("Bearer ") + Token);
        return request;
    };
    // True once the page's first state message came (the channel is open and counted).
    const auto openChannel = [&](QWebSocket& socket) {
        bool heard = false;
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&] { heard = true; });
        socket.open(opening(true));
        return test::WaitUntil([&] { return heard; }, 5000);
    };
    struct Ending {
        const char* name;
        std::function<bool()> run; // false when the ending could not be brought about
    };
    const Ending endings[] = {
        {"a live channel closed by the browser",
         [&] {
             QWebSocket socket;
             if (!openChannel(socket)) return false;
             socket.close();
             return test::WaitUntil(
                 [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
         }},
        {"a live channel dropped without a close frame",
         [&] {
             QWebSocket socket;
             if (!openChannel(socket)) return false;
             socket.abort();
             return true;
         }},
        {"a live channel refused in plain HTTP",
         [&] {
             QWebSocket socket;
             socket.open(opening(false));
             return test::WaitUntil(
                 [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
         }},
        {"a request answered, then closed by the client",
         [&] {
             Client client(port);
             client.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
             const bool answered = test::WaitUntil(
                 [&] {
                     client.heard += client.socket.readAll();
                     return client.status() == 200;
                 },
                 5000);
             client.socket.disconnectFromHost();
             return answered;
         }},
        {"a client gone in the middle of a head",
         [&] {
             Client client(port);
             client.send("GET /login HTTP/1.1\r\nHo");
             client.socket.abort();
             return true;
         }},
    };
    for (int i = 0; i < 1000; ++i) {
        const Ending& ending = endings[i % std::size(endings)];
        ASSERT_TRUE(ending.run()) << ending.name << ", connection " << i;
        ASSERT_TRUE(test::WaitUntil([&] { return server->connectionCount() == 0; }, 5000))
            << ending.name << " kept its place, connection " << i;
    }
    Client last(port);
    last.send("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            last.heard += last.socket.readAll();
            return last.status() == 200;
        },
        5000));
    EXPECT_EQ(server->listenerCount(), 0);
}

} // namespace

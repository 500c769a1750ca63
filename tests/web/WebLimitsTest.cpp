// The browser panel's listener under clients that do not play along, over real loopback sockets:
// requests judged on their heads before their bodies are read, deadlines for heads, bodies and
// silences, and the connection limits per address and in all.

#include "routing/Router.h"
#include "support/Wait.h"
#include "settings/WebSettings.h"
#include "web/HttpHead.h"
#include "web/WebPanel.h"
#include "web/WebApi.h"
#include "web/WebServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime has it; its header is not always installed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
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

// Header values with a bare CR, a bare LF or a NUL are refused: readers before this server may
// have cut the head elsewhere.
TEST(HttpHead, ControlCharactersInValuesAreRefused) {
    const QByteArray nul("GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n", 35);
    for (const QByteArray& head : {QByteArray("GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n"),
                                   QByteArray("GET / HTTP/1.1\r\nHost: a\r\nX: a\nb\r\n\r\n"),
                                   QByteArray("GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n"), nul})
        EXPECT_EQ(ParseHead(head).error, 400) << head.toPercentEncoding().constData();
    EXPECT_EQ(ParseHead("GET / HTTP/1.1\r\nHost: a\r\nX: a\tb\r\n\r\n").error, 0); // a tab is fine
}

// Only a trusted proxy is believed, and only for the hop it vouches for.
TEST(HttpHead, ClientAddressBelievesTrustedProxiesOnly) {
    const QList<QHostAddress> proxies{QHostAddress("10.0.0.1"), QHostAddress("10.0.0.2")};
    struct Case {
        const char* peer;
        HeaderList headers;
        const char* client;
        const char* probes;
    } cases[] = {
        {"192.0.2.9", {{"X-Forwarded-For", "198.51.100.1"}}, "192.0.2.9", "not a proxy"},
        {"10.0.0.1", {{"X-Forwarded-For", "198.51.100.1"}}, "198.51.100.1", "one proxy"},
        {"10.0.0.1", {{"X-Forwarded-For", "6.6.6.6, 198.51.100.1"}}, "198.51.100.1",
         "a name the browser made up before the proxy's"},
        {"10.0.0.1", {{"X-Forwarded-For", "198.51.100.1, 10.0.0.2"}}, "198.51.100.1",
         "two proxies"},
        {"10.0.0.1", {{"x-forwarded-for", "6.6.6.6"}, {"X-Forwarded-For", "198.51.100.1"}},
         "198.51.100.1", "two headers: the last hop is the last one's"},
        {"10.0.0.1", {{"Forwarded", "for=192.0.2.60;proto=http;by=10.0.0.1"}}, "192.0.2.60",
         "Forwarded"},
        {"10.0.0.1", {{"Forwarded", "for=\"[2001:db8:cafe::17]:4711\""}}, "2001:db8:cafe::17",
         "Forwarded, IPv6 with a port"},
        {"10.0.0.1", {{"X-Forwarded-For", "198.51.100.1:8080"}}, "198.51.100.1", "a port"},
        {"10.0.0.1", {{"X-Forwarded-For", "unknown"}}, "10.0.0.1", "no address"},
        {"10.0.0.1", {}, "10.0.0.1", "no header"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientAddress(QHostAddress(c.peer), c.headers, proxies), QHostAddress(c.client))
            << c.probes;
}

// The smaller rules of HTTP/1.1: one Host, HEAD as GET without a body, 100 Continue for a client
// that waits for it, and a WebSocket opening without its key or version answered, not dropped.
TEST(WebServer, HostHeadContinueAndHandshakeRules) {
    Panel p;
    auto server = startServer(p, {});
    ASSERT_TRUE(server);
    const QByteArray bearer = QByteArray("Authorization: Bearer ") + Token + "\r\n";
    const QByteArray upgrade = "GET /api/events HTTP/1.1\r\nHost: x\r\n" + bearer +
                               "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    struct Case {
        QByteArray head;
        int status;
        const char* probes;
    } cases[] = {
        {"GET /login HTTP/1.1\r\nConnection: close\r\n\r\n", 400, "no Host"},
        {"GET /login HTTP/1.1\r\nHost: x\r\nHost: y\r\nConnection: close\r\n\r\n", 400,
         "two Hosts"},
        {"GET /login HTTP/1.0\r\n\r\n", 200, "HTTP/1.0 needs none"},
        {upgrade + "Sec-WebSocket-Version: 13\r\n\r\n", 400, "no key"},
        {upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n", 400, "no version"},
        {upgrade + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
         426, "another version"},
    };
    for (const Case& c : cases) {
        Client client(server->port());
        client.send(c.head);
        EXPECT_TRUE(client.closedWithin(5s)) << c.probes;
        EXPECT_EQ(client.status(), c.status) << c.probes << "\n" << client.heard.left(300).constData();
    }

    Client head(server->port());
    head.send("HEAD /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(head.closedWithin(5s));
    EXPECT_EQ(head.status(), 200);
    const qsizetype end = head.heard.indexOf("\r\n\r\n");
    ASSERT_GT(end, 0);
    EXPECT_TRUE(head.heard.mid(end + 4).isEmpty()) << "a body after the head of HEAD";
    EXPECT_TRUE(head.heard.contains("Content-Length: ")) << "HEAD tells the length GET would";
    EXPECT_FALSE(head.heard.contains("Content-Length: 0\r\n"));

    // The body is sent only once the 100 came; the answer follows it.
    Client waiting(server->port());
    const QByteArray body = R"({"output":2,"input":3})";
    waiting.send("POST /api/switch HTTP/1.1\r\nHost: x\r\n" + bearer +
                 "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            waiting.heard += waiting.socket.readAll();
            return waiting.heard.contains("\r\n\r\n");
        },
        5000));
    EXPECT_TRUE(waiting.heard.startsWith("HTTP/1.1 100 Continue\r\n\r\n")) << waiting.heard.constData();
    waiting.send(body);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            waiting.heard += waiting.socket.readAll();
            return waiting.heard.contains("HTTP/1.1 200");
        },
        5000));
    EXPECT_EQ(p.sent.size(), 1);
}

// Requests sent back to back by a client that never reads its answers: the server stops reading
// them while its answers wait, so its memory does not grow with them; the client finds its
// requests no longer taken.
TEST(WebServer, AnswersNobodyReadsDoNotPileUp) {
    Panel p;
    auto server = startServer(p, {});
    ASSERT_TRUE(server);
    // What the process holds: its resident memory, or under the address sanitizer its live heap
    // (the sanitizer keeps freed memory back for a while, so resident memory there grows with
    // every request served, whatever is kept).
    const auto rssKb = [] {
#if defined(__SANITIZE_ADDRESS__)
        return qint64(__sanitizer_get_current_allocated_bytes() / 1024);
#else
        QFile status("/proc/self/status");
        if (!status.open(QIODevice::ReadOnly)) return qint64(-1);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
        return qint64(-1);
#endif
    };
    const qint64 before = rssKb();
    ASSERT_GT(before, 0);
    // A raw socket with small buffers, so that the kernel holds few of the answers.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pollfd w{fd, POLLOUT, 0};
            return ::poll(&w, 1, 0) == 1;
        },
        5000));
    const QByteArray request = "GET /login HTTP/1.1\r\nHost: x\r\n\r\n";
    // Far more than the kernel's buffers take (about 150 KB here); at ~3 KB an answer, 96 MB if
    // all were answered and kept.
    constexpr int Requests = 32000;
    QByteArray all;
    for (int i = 0; i < Requests; ++i)
        all += request;
    qsizetype sent = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qint64 most = before;
    // Sends until everything went or nothing more is taken for a while (the server stopped):
    // long enough for a server that reads on to answer a read buffer's worth of requests.
    while (sent < all.size() && sinceProgress.elapsed() < 3000) {
        const ssize_t n = ::send(fd, all.constData() + sent, size_t(all.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            sinceProgress.restart();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        most = std::max(most, rssKb());
    }
    ::close(fd);
    EXPECT_LT(sent, all.size()) << "every request was read while no answer was";
    most = std::max(most, rssKb());
    EXPECT_LT(most - before, 16 * 1024) << "memory grew by " << (most - before) << " KB";
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
}

// Behind a trusted proxy each browser is its own address for the sign-in throttle; a stranger's
// forwarding header is not believed, so naming another address each time does not help it.
TEST(WebServer, ForwardedAddressesAreBelievedFromTrustedProxiesOnly) {
    Panel p;
    WebServer::Options options;
    options.listen.bind = QHostAddress::LocalHost;
    options.listen.port = 0;
    options.api = {WebSettings::Digest(Token), false, "en"};
    options.trustedProxies = {QHostAddress("127.0.0.2")};
    WebServer server(p.panel, options);
    ASSERT_TRUE(server.start());
    const auto signIn = [&](const char* from, const QByteArray& forwarded) {
        Client client(server.port(), from);
        client.send("POST /login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Forwarded-For: " +
                    forwarded + "\r\nContent-Length: 11\r\n\r\ntoken=wrong");
        client.closedWithin(5s);
        return client.status();
    };
    QList<int> proxied;
    for (int i = 0; i < WebApi::FreeSignInFailures + 1; ++i)
        proxied.append(signIn("127.0.0.2", "198.51.100.1"));
    EXPECT_EQ(proxied.last(), 429);
    EXPECT_EQ(signIn("127.0.0.2", "198.51.100.2"), 401) << "another browser behind the proxy";

    QList<int> stranger;
    for (int i = 0; i < WebApi::FreeSignInFailures + 1; ++i)
        stranger.append(signIn("127.0.0.3", "203.0.113." + QByteArray::number(i)));
    EXPECT_EQ(stranger.last(), 429);
}

// A page that stops reading its live channel (a suspended tab) is closed once its messages pile
// up, instead of having every change kept for it here.
TEST(WebServer, ALiveChannelThatDoesNotReadIsClosed) {
    Panel p;
    p.router.setDimensions({128, 128}, ""); // larger messages, fewer of them needed
    auto server = startServer(p, {});
    ASSERT_TRUE(server);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server->port());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray host = "127.0.0.1:" + QByteArray::number(server->port());
    const QByteArray opening = "GET /api/events HTTP/1.1\r\nHost: " + host +
                               "\r\nOrigin: http://" + host + "\r\nAuthorization: Bearer " +
                               Token +
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                               "Sec-WebSocket-Version: 13\r\n\r\n";
    ASSERT_EQ(::send(fd, opening.constData(), size_t(opening.size()), MSG_NOSIGNAL),
              ssize_t(opening.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->listenerCount() == 1; }, 5000));
    // Changes, each pushed to the channel, until it is closed (or far more than the bound and
    // the kernel's buffers together would take).
    int changes = 0;
    for (; changes < 40000 && server->listenerCount() == 1; ++changes) {
        p.router.setDeviceIdText(changes % 2 ? "A" : "B");
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(server->listenerCount(), 0) << changes << " changes pushed";
    ::close(fd);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->connectionCount() == 0; }, 5000));
}

} // namespace

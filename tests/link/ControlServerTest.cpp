#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "settings/DataU.h"
#include "support/PtyPair.h"
#include "support/TestStore.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// A client on 127.0.0.1 driven byte by byte, as a misbehaving peer might be. `from` chooses
// its own loopback address, so that one machine stands in for several hosts.
class Client {
public:
    explicit Client(quint16 port, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            error_ = errno;
            close();
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int connectError() const { return error_; }

    bool send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.constData() + done,
                                     static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += n;
        }
        return true;
    }

    // Everything the server sends until it closes; eof() tells whether it did within timeout.
    QByteArray readToEnd(std::chrono::milliseconds timeout = 5s) {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout.count()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                eof_ = true;
                break;
            }
            out.append(buffer, n);
        }
        return out;
    }
    bool eof() const { return eof_; }

    // Closes with a reset instead of an orderly shutdown.
    void reset() {
        linger option{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
        close();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int error_ = 0;
    bool eof_ = false;
};

// A thread-safe stand-in for the serial write.
class Recorder {
public:
    ControlServer::Writer writer() {
        return [this](const QByteArray& bytes) {
            std::lock_guard lock(mutex_);
            writes_.append(bytes);
        };
    }
    QList<QByteArray> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    bool waitFor(qsizetype count, std::chrono::milliseconds timeout = 5s) const {
        return QTest::qWaitFor([&] { return writes().size() >= count; },
                               static_cast<int>(timeout.count()));
    }

private:
    mutable std::mutex mutex_;
    QList<QByteArray> writes_;
};

QByteArray exchange(quint16 port, const QByteArray& request) {
    Client client(port);
    if (!client.connected() || !client.send(request)) return "<no connection>";
    return client.readToEnd();
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(0));
        ASSERT_NE(server.port(), 0);
    }

    // One at a time, each accepted before the next: a burst larger than the listen queue would
    // see its SYNs dropped and retried a second later.
    std::vector<std::unique_ptr<Client>> connectSilentClients(int count) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < count; ++i) {
            const quint64 accepted = server.handledConnections() + server.busyWorkers();
            clients.push_back(std::make_unique<Client>(server.port()));
            if (!QTest::qWaitFor(
                    [&] { return server.handledConnections() + server.busyWorkers() > accepted; },
                    5000))
                return {};
        }
        return clients;
    }

    bool waitIdle() {
        return QTest::qWaitFor([&] { return server.busyWorkers() == 0; }, 5000);
    }

    Recorder recorder;
    MatrixLink link; // holds the last reply
    ControlServer server{recorder.writer(), [this] { return link.lastReply(); }};
};

TEST_F(ControlServerTest, QueryIsWrittenUnchangedAndAnsweredWithTheEarlierReply) {
    link.setLastReply("C01V02.");
    // Escapes are the client's business: "#065" arrives and leaves as four bytes.
    const QByteArray query("\x2A\x01\x03\x3C\xFF#065?", 10);
    Client client(server.port());
    ASSERT_TRUE(client.send(query));
    EXPECT_EQ(client.readToEnd(), "C01V02.");
    EXPECT_TRUE(client.eof());
    EXPECT_EQ(recorder.writes(), QList<QByteArray>{query});
}

TEST_F(ControlServerTest, NothingReceivedYetGivesNoBytesAndACloseConnection) {
    Client client(server.port());
    ASSERT_TRUE(client.send("C?"));
    EXPECT_EQ(client.readToEnd(), QByteArray());
    EXPECT_TRUE(client.eof());
    EXPECT_EQ(recorder.writes(), QList<QByteArray>{"C?"});
}

TEST_F(ControlServerTest, ConnectAndCloseWritesNothingAndFreesTheWorker) {
    link.setLastReply("old");
    {
        Client client(server.port());
        ASSERT_TRUE(client.connected());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.handledConnections() == 1; }, 5000));
    EXPECT_TRUE(waitIdle());
    EXPECT_TRUE(recorder.writes().isEmpty());
    EXPECT_EQ(exchange(server.port(), "next"), "old");
    EXPECT_EQ(server.workerThreads(), 1); // the idle worker was reused
}

TEST_F(ControlServerTest, RequestIsCutAtItsFirstZeroByteAndToOneReceive) {
    const QByteArray exact(ControlServer::RequestCapacity, 'x');
    QByteArray huge(100000, 'y');
    huge[0] = 'h';
    struct Case {
        const char* name;
        QByteArray request;
        QByteArray written; // empty: nothing may be written
    } cases[] = {
        {"zero byte first", QByteArray("\0abc", 4), {}},
        {"zero byte inside", QByteArray("ab\0cd", 5), "ab"},
        {"exactly the buffer", exact, exact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = recorder.writes().size();
        exchange(server.port(), c.request);
        ASSERT_TRUE(waitIdle());
        const QList<QByteArray> writes = recorder.writes().mid(before);
        EXPECT_EQ(writes, c.written.isEmpty() ? QList<QByteArray>{} : QList{c.written});
    }

    // Longer than the buffer: one receive's worth, from the start, and the rest is dropped.
    const qsizetype before = recorder.writes().size();
    exchange(server.port(), huge);
    ASSERT_TRUE(waitIdle());
    const QList<QByteArray> writes = recorder.writes().mid(before);
    ASSERT_EQ(writes.size(), 1);
    EXPECT_GT(writes[0].size(), 0);
    EXPECT_LE(writes[0].size(), ControlServer::RequestCapacity);
    EXPECT_TRUE(huge.startsWith(writes[0]));
}

TEST_F(ControlServerTest, HostileClientsLeaveNoBusyWorkerAndTheServerStillAnswers) {
    link.setLastReply(QByteArray(MatrixLink::LastReplyCapacity, 'r'));
    std::vector<std::unique_ptr<Client>> keep;
    {
        Client silentReset(server.port());
        silentReset.reset();
    }
    {
        Client sendThenReset(server.port());
        sendThenReset.send("reset-after-send");
        sendThenReset.reset();
    }
    // Clients that send and never read, keeping their connection open.
    for (int i = 0; i < 3; ++i) {
        keep.push_back(std::make_unique<Client>(server.port()));
        keep.back()->send(QByteArray(100000, 'n'));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.handledConnections() == 5; }, 5000));
    EXPECT_TRUE(waitIdle());
    EXPECT_LE(server.workerThreads(), ControlServer::MaxWorkers);
    for (const QByteArray& written : recorder.writes())
        EXPECT_TRUE(written == "reset-after-send" || written.startsWith("nnnn"))
            << written.left(20).constData();

    link.setLastReply("fine");
    EXPECT_EQ(exchange(server.port(), "after"), "fine");
    EXPECT_EQ(recorder.writes().last(), "after");
}

TEST_F(ControlServerTest, TwoClientsAtOnceBothArriveWhole) {
    const QByteArray a(3000, 'a'), b(3000, 'b');
    Client first(server.port()), second(server.port());
    ASSERT_TRUE(first.send(a));
    ASSERT_TRUE(second.send(b));
    first.readToEnd();
    second.readToEnd();
    ASSERT_TRUE(recorder.waitFor(2));
    QList<QByteArray> writes = recorder.writes();
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ(writes, (QList<QByteArray>{a, b}));
}

// Ten silent clients occupy every worker; the eleventh waits in the listen queue until one of
// them finishes, and is then served by a reused worker.
TEST_F(ControlServerTest, EleventhClientWaitsUntilAWorkerIsFree) {
    server.setReceiveTimeout(60s);
    const auto idle = connectSilentClients(ControlServer::MaxWorkers);
    ASSERT_EQ(idle.size(), std::size_t(ControlServer::MaxWorkers));
    ASSERT_EQ(server.busyWorkers(), ControlServer::MaxWorkers);

    Client eleventh(server.port());
    ASSERT_TRUE(eleventh.connected()); // the kernel's queue took it
    ASSERT_TRUE(eleventh.send("late"));
    EXPECT_FALSE(recorder.waitFor(1, 300ms));

    idle.front()->close();
    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.writes(), QList<QByteArray>{"late"});
    EXPECT_EQ(server.workerThreads(), ControlServer::MaxWorkers);

    // Stopping does not wait out the silent clients' time-out.
    QElapsedTimer clock;
    clock.start();
    server.stop();
    EXPECT_LT(clock.elapsed(), 5000);
    for (std::size_t i = 1; i < idle.size(); ++i) {
        idle[i]->readToEnd(1s);
        EXPECT_TRUE(idle[i]->eof());
    }
}

TEST_F(ControlServerTest, SilentClientsTimeOutAsEmptyRequestsAndTheEleventhIsServed) {
    server.setReceiveTimeout(500ms);
    const auto idle = connectSilentClients(ControlServer::MaxWorkers);
    ASSERT_EQ(idle.size(), std::size_t(ControlServer::MaxWorkers));
    Client eleventh(server.port());
    ASSERT_TRUE(eleventh.send("late"));

    ASSERT_TRUE(recorder.waitFor(1));
    EXPECT_EQ(recorder.writes(), QList<QByteArray>{"late"});
    for (auto& client : idle) {
        EXPECT_EQ(client->readToEnd(), QByteArray());
        EXPECT_TRUE(client->eof());
    }
    EXPECT_TRUE(waitIdle());
    EXPECT_EQ(server.handledConnections(), quint64(ControlServer::MaxWorkers + 1));
    EXPECT_EQ(server.workerThreads(), ControlServer::MaxWorkers);
}

TEST_F(ControlServerTest, StoppedServerRefusesConnectionsAndCanStartAgain) {
    const quint16 port = server.port();
    server.stop();
    server.stop();
    EXPECT_FALSE(server.isListening());
    Client refused(port);
    EXPECT_FALSE(refused.connected());
    EXPECT_EQ(refused.connectError(), ECONNREFUSED);

    ASSERT_TRUE(server.start(port));
    link.setLastReply("again");
    EXPECT_EQ(exchange(port, "x"), "again");
}

// The limits that keep one client from starving the others, on real sockets: 127.0.0.2 and
// 127.0.0.3 stand in for two hosts.
class ControlServerLimits : public ::testing::Test {
protected:
    void SetUp() override { link.setLastReply("reply"); }

    bool start(const ServerSettings& settings) {
        ServerSettings s = settings;
        s.port = 0;
        s.bind = QHostAddress(QHostAddress::AnyIPv4);
        return server.start(s);
    }
    // A client that is refused is closed without a byte read or written: no answer, nothing
    // on the line.
    void expectRefused(const char* from) {
        SCOPED_TRACE(from);
        const auto writesBefore = recorder.writes().size();
        Client client(server.port(), from);
        ASSERT_TRUE(client.connected());
        client.send("refused?");
        EXPECT_EQ(client.readToEnd(), QByteArray());
        EXPECT_TRUE(client.eof());
        EXPECT_EQ(recorder.writes().size(), writesBefore);
    }
    void expectServed(const char* from) {
        SCOPED_TRACE(from);
        const auto writesBefore = recorder.writes().size();
        Client client(server.port(), from);
        ASSERT_TRUE(client.send(QByteArray("from ") + from));
        EXPECT_EQ(client.readToEnd(), "reply");
        ASSERT_EQ(recorder.writes().size(), writesBefore + 1);
        EXPECT_EQ(recorder.writes().last(), QByteArray("from ") + from);
    }

    Recorder recorder;
    MatrixLink link; // holds the last reply
    ControlServer server{recorder.writer(), [this] { return link.lastReply(); }};
};

TEST_F(ControlServerLimits, OneAddressIsServedAtMostItsLimitAtOnceWhileAnotherIsServed) {
    ServerSettings settings;
    settings.perAddressLimit = 2;
    settings.receiveTimeout = 20s; // the silent clients hold their workers for the whole test
    ASSERT_TRUE(start(settings));
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<Client>(server.port(), "127.0.0.2"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.busyWorkers() == i + 1; }, 5000));
    }
    // A third connection of the same address waits without a worker, its request unread...
    Client third(server.port(), "127.0.0.2");
    ASSERT_TRUE(third.send("third"));
    // ...while another address is served at once, again and again.
    expectServed("127.0.0.3");
    expectServed("127.0.0.3");
    // The served worker may still be closing its connection when the client has read the end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.busyWorkers() == 2; }, 3000))
        << server.busyWorkers();
    EXPECT_EQ(recorder.writes().size(), 2);

    // When one of the address's connections ends, the waiting one takes its place.
    silent.front()->close();
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_EQ(recorder.writes().last(), "third");
    EXPECT_EQ(third.readToEnd(), "reply");
    EXPECT_EQ(server.refusedConnections(), 0u);
}

TEST_F(ControlServerLimits, ConnectionsBeyondWhatAnAddressMayKeepWaitingAreClosedUnread) {
    ServerSettings settings;
    settings.perAddressLimit = 1;
    settings.receiveTimeout = 20s;
    ASSERT_TRUE(start(settings));
    // One served and silent, then as many waiting as an address may keep (32).
    std::vector<std::unique_ptr<Client>> held;
    held.push_back(std::make_unique<Client>(server.port(), "127.0.0.2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.busyWorkers() == 1; }, 5000));
    for (int i = 0; i < 32; ++i)
        held.push_back(std::make_unique<Client>(server.port(), "127.0.0.2"));
    expectRefused("127.0.0.2");
    EXPECT_EQ(server.refusedConnections(), 1u);
    expectServed("127.0.0.3");
}

// However a connection ends, its address's place is given back: a thousand from one address
// allowed one at a time, each answered or reset unheard, then one more is served.
TEST_F(ControlServerLimits, EveryEndedConnectionGivesItsPlaceBack) {
    ServerSettings settings;
    settings.perAddressLimit = 1;
    ASSERT_TRUE(start(settings));
    for (int i = 0; i < 1000; ++i) {
        Client client(server.port(), "127.0.0.2");
        ASSERT_TRUE(client.connected()) << "connection " << i;
        if (i % 2 == 0) {
            ASSERT_TRUE(client.send("q"));
            ASSERT_EQ(client.readToEnd(), "reply") << "connection " << i;
        } else {
            client.reset();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.busyWorkers() == 0; }, 5000))
            << "connection " << i;
    }
    EXPECT_EQ(server.refusedConnections(), 0u);
    expectServed("127.0.0.2");
}

TEST_F(ControlServerLimits, AllowListServesItsNetworksOnly) {
    struct Case {
        QList<QPair<QHostAddress, int>> allow;
        bool servesTwo, servesThree;
    } cases[] = {
        {{}, true, true},                                        // empty: everyone
        {{{QHostAddress("127.0.0.3"), 32}}, false, true},        // one address
        {{{QHostAddress("127.0.0.0"), 30}}, true, true},         // .0 to .3
        {{{QHostAddress("127.0.0.2"), 31}}, true, true},         // .2 and .3
        {{{QHostAddress("127.0.0.4"), 30}}, false, false},       // .4 to .7
        {{{QHostAddress("10.0.0.0"), 8}, {QHostAddress("127.0.0.2"), 32}}, true, false},
        {{{QHostAddress("::1"), 128}}, false, false},            // IPv6 never matches IPv4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.allow.size()) + " networks, first " +
                     (c.allow.isEmpty() ? std::string("-") : c.allow[0].first.toString().toStdString()) +
                     "/" + (c.allow.isEmpty() ? std::string("-") : std::to_string(c.allow[0].second)));
        ServerSettings settings;
        settings.allow = c.allow;
        ASSERT_TRUE(start(settings));
        if (c.servesTwo) expectServed("127.0.0.2"); else expectRefused("127.0.0.2");
        if (c.servesThree) expectServed("127.0.0.3"); else expectRefused("127.0.0.3");
    }
}

// Silent clients from many addresses, each reopened as soon as it is closed, more than there
// are workers: a client with a request is still served in about FairSilence, long before the
// silent ones' receive time-out, because a worker's silent connection yields while others wait.
TEST_F(ControlServerLimits, SilentClientsFromManyAddressesCannotHoldEveryWorker) {
    ServerSettings settings;
    settings.receiveTimeout = 30s;
    ASSERT_TRUE(start(settings));
    const quint16 port = server.port();
    std::atomic<bool> done{false};
    std::atomic<int> closedBy{0};
    std::thread silent([&] {
        std::vector<std::unique_ptr<Client>> clients;
        std::vector<std::string> from;
        for (int a = 0; a < 10; ++a)
            for (int i = 0; i < 4; ++i) {
                from.push_back("127.0.1." + std::to_string(a + 1));
                clients.push_back(std::make_unique<Client>(port, from.back().c_str()));
            }
        std::vector<pollfd> polls(clients.size());
        while (!done) {
            for (std::size_t i = 0; i < clients.size(); ++i)
                polls[i] = {clients[i]->connected() ? clients[i]->fd() : -1, POLLIN, 0};
            if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP))) continue;
                ++closedBy;
                clients[i] = std::make_unique<Client>(port, from[i].c_str());
            }
        }
    });
    // Every worker is held by a silent client first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return server.busyWorkers() == ControlServer::MaxWorkers; }, 5000));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer clock;
        clock.start();
        Client normal(port, "127.0.0.50");
        ASSERT_TRUE(normal.send("normal"));
        EXPECT_EQ(normal.readToEnd(10s), "reply");
        // Far below the 30 s the silent clients could otherwise hold each worker.
        EXPECT_LT(clock.elapsed(), 8000);
    }
    done = true;
    silent.join();
    EXPECT_GT(closedBy.load(), 0);
    const QList<QByteArray> writes = recorder.writes();
    EXPECT_EQ(writes, QList<QByteArray>({"normal", "normal", "normal"}));
}

TEST_F(ControlServerLimits, ListensOnTheBoundAddressOnly) {
    ServerSettings settings;
    settings.port = 0;
    settings.bind = QHostAddress("127.0.0.3");
    ASSERT_TRUE(server.start(settings));
    Client elsewhere(server.port()); // to 127.0.0.1
    EXPECT_FALSE(elsewhere.connected());

    // IPv6 loopback, where the machine has it.
    settings.bind = QHostAddress("::1");
    if (!server.start(settings)) GTEST_SKIP() << "no IPv6 loopback here";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress("::1"), server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("six");
    ASSERT_TRUE(socket.waitForBytesWritten(5000));
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    EXPECT_EQ(answer + socket.readAll(), "reply");
    EXPECT_EQ(recorder.writes(), QList<QByteArray>{"six"});
}

// Each thread serves what it accepts. Clients that come while the only thread is still busy with
// a request wait in the listen queue no longer than that request, and the pool grows for them.
TEST(ControlServer, ClientsComingWhileTheOnlyThreadIsBusyAreServedAndGetAThread) {
    Recorder recorder;
    const ControlServer::Writer record = recorder.writer();
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    ControlServer server(
        [&](const QByteArray& bytes) {
            record(bytes);
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release || bytes != "first"; });
        },
        [] { return QByteArray("ok"); });
    ASSERT_TRUE(server.start(0));
    Client first(server.port());
    ASSERT_TRUE(first.send("first"));
    ASSERT_TRUE(recorder.waitFor(1)); // the thread is inside the write
    ASSERT_EQ(server.workerThreads(), 1);
    Client second(server.port()), third(server.port());
    ASSERT_TRUE(second.send("second"));
    ASSERT_TRUE(third.send("third"));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    EXPECT_EQ(first.readToEnd(), "ok");
    EXPECT_EQ(second.readToEnd(), "ok");
    EXPECT_EQ(third.readToEnd(), "ok");
    QList<QByteArray> writes = recorder.writes();
    std::sort(writes.begin() + 1, writes.end());
    EXPECT_EQ(writes, (QList<QByteArray>{"first", "second", "third"}));
    EXPECT_GE(server.workerThreads(), 2);
    EXPECT_LE(server.workerThreads(), 3);
}

TEST(ControlServer, PortInUseFailsSilently) {
    ControlServer first([](const QByteArray&) {}, [] { return QByteArray(); });
    ASSERT_TRUE(first.start(0));
    ControlServer second([](const QByteArray&) {}, [] { return QByteArray(); });
    EXPECT_FALSE(second.start(first.port()));
    EXPECT_FALSE(second.isListening());
    EXPECT_EQ(second.port(), 0);
}

// The server in front of the real serial side: requests go through MatrixLink::SendViaSerial
// to a pseudo-terminal standing in for the matrix.
class ControlServerOnPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        ostrel::test::MapComPort("COM1", pty.slavePath());
        InitSystemData();
        link = std::make_unique<MatrixLink>();
        server = std::make_unique<ControlServer>(
            [this](const QByteArray& request) { link->SendViaSerial(request); },
            [this] { return link->lastReply(); });
        ASSERT_TRUE(server->start(0));
    }
    void TearDown() override {
        server.reset(); // before the link its workers write to
        link.reset();
    }

    ostrel::test::TestStore store;
    ostrel::test::PtyPair pty;
    std::unique_ptr<MatrixLink> link;
    std::unique_ptr<ControlServer> server;
};

TEST_F(ControlServerOnPty, RequestsReachTheLineUnchangedAndWhole) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    link->setLastReply("V01I03.");
    const QByteArray query("\xFF\x2A\x01\x03\x3C\x80#065", 10);
    EXPECT_EQ(exchange(server->port(), query), "V01I03.");
    EXPECT_EQ(pty.readAtLeast(query.size(), 5s), query);

    // Two clients at the same moment: one whole request after the other.
    const QByteArray a(3000, 'a'), b(3000, 'b');
    Client first(server->port()), second(server->port());
    ASSERT_TRUE(first.send(a));
    ASSERT_TRUE(second.send(b));
    const QByteArray line = pty.readAtLeast(a.size() + b.size(), 10s);
    EXPECT_TRUE(line == a + b || line == b + a) << line.size();
}

TEST_F(ControlServerOnPty, AnsweredButNothingWrittenWhileThePortMayNotBeWritten) {
    link->setLastReply("last");
    // The network link: the port was never opened.
    link->setSerialLink(false);
    EXPECT_EQ(exchange(server->port(), "C?"), "last");
    EXPECT_EQ(pty.readFor(300ms), QByteArray());

    // Open, but PortReady clear.
    ASSERT_TRUE(link->OpenPort("COM1"));
    link->setPortFlags({false, true});
    EXPECT_EQ(exchange(server->port(), "C?"), "last");
    EXPECT_EQ(pty.readFor(300ms), QByteArray());
}

// 50 concurrent clients, 1000 distinct framed requests: each reaches the line once, whole and
// not interleaved with another, and the server still answers afterwards.
TEST_F(ControlServerOnPty, LoadOfFiftyClientsKeepsEveryRequestWhole) {
    ASSERT_TRUE(link->OpenPort("COM1"));
    link->setLastReply("ok");
    constexpr int clients = 50, perClient = 20, total = clients * perClient;
    auto request = [](int id) {
        // Letters only: 0x11 and 0x13 would be flow control on the line.
        return QByteArray("<") + QByteArray::number(id) + ":" +
               QByteArray(1 + id % 61, static_cast<char>('a' + id % 26)) + ">";
    };
    qsizetype expectedBytes = 0;
    for (int id = 0; id < total; ++id)
        expectedBytes += request(id).size();

    std::atomic<int> badAnswers{0};
    std::vector<std::thread> threads;
    const quint16 port = server->port();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            for (int k = 0; k < perClient; ++k) {
                Client client(port);
                if (!client.send(request(c * perClient + k)) || client.readToEnd(60s) != "ok")
                    ++badAnswers;
            }
        });
    }
    const QByteArray line = pty.readAtLeast(expectedBytes, 100s);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(badAnswers.load(), 0);
    ASSERT_EQ(line.size(), expectedBytes);
    std::vector<int> seen(total, 0);
    static const QRegularExpression frame("<(\\d+):([a-z]+)>");
    qsizetype covered = 0;
    for (const QRegularExpressionMatch& m : frame.globalMatch(QString::fromLatin1(line))) {
        const int id = m.captured(1).toInt();
        ASSERT_LT(id, total);
        EXPECT_EQ(m.captured(0).toLatin1(), request(id));
        ++seen[static_cast<std::size_t>(id)];
        covered += m.capturedLength(0);
    }
    EXPECT_EQ(covered, line.size()); // no stray or broken bytes between frames
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), total);

    EXPECT_EQ(exchange(port, "after"), "ok");
    EXPECT_EQ(pty.readAtLeast(5, 5s), "after");
    EXPECT_TRUE(QTest::qWaitFor([&] { return server->busyWorkers() == 0; }, 5000));
    EXPECT_LE(server->workerThreads(), ControlServer::MaxWorkers);
}

} // namespace

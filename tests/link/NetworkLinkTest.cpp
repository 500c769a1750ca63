// The network side of the matrix link against a real listening socket on 127.0.0.1.

#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "settings/DataU.h"
#include "support/TestStore.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using ostrel::MatrixLink;
using ostrel::systemData;

namespace {

class NetworkLink : public ::testing::Test {
protected:
    void SetUp() override {
        ostrel::InitSystemData();
        systemData().setSerialLink(false);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        link.setRemotePort(server.serverPort());
    }

    // The bytes of the next connection, read until the sender closes it; false when the
    // sender did not close within the bound.
    bool receiveUntilClosed(QByteArray& got) {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(3000)) return false;
        QTcpSocket* peer = server.nextPendingConnection();
        const bool closed = QTest::qWaitFor(
            [&] {
                got += peer->readAll();
                return peer->state() == QAbstractSocket::UnconnectedState;
            },
            3000);
        got += peer->readAll();
        return closed;
    }

    ostrel::test::TestStore store;
    QTcpServer server;
    MatrixLink link;
};

TEST_F(NetworkLink, CommandReachesServerWholeAndSenderCloses) {
    const QByteArray command("*01#065!\x00\xFF tail", 15);
    for (const QByteArray host : {QByteArray("127.0.0.1"), QByteArray("localhost")}) {
        SCOPED_TRACE(host.constData());
        link.sentView().clear();
        link.setRemoteHost(host);
        link.SubmitCommand(command, false);
        QByteArray got;
        ASSERT_TRUE(receiveUntilClosed(got));
        EXPECT_TRUE(got == QByteArray("*01A!\x00\xFF tail", 12));
        // Shown once, as typed; nothing goes to the received-data view.
        EXPECT_EQ(link.sentView().lines(), QList<QByteArray>{command});
        EXPECT_EQ(link.recvView().lineCount(), 0);
    }
}

TEST_F(NetworkLink, TenKilobytesArriveWhole) {
    QByteArray big;
    for (int i = 0; i < 10 * 1024; ++i)
        big.append(static_cast<char>(i % 256));
    link.setRemoteHost("127.0.0.1");
    link.SubmitCommand(big, true);
    QByteArray got;
    ASSERT_TRUE(receiveUntilClosed(got));
    EXPECT_TRUE(got == big);
}

TEST_F(NetworkLink, BadServerNamesLoseTheCommandWithinTheBound) {
    const QByteArray hosts[] = {
        "",                     // no server named
        "127.0.0",              // begins with a digit but is no dotted address
        "127.0.0.1.5",          //
        "1x7.0.0.1",            //
        "127.0.0.256",          //
        "no-such-host.invalid", // cannot be looked up
    };
    for (const QByteArray& host : hosts) {
        SCOPED_TRACE(host.constData());
        link.setRemoteHost(host);
        QElapsedTimer clock;
        clock.start();
        link.SubmitCommand("*01#065!", false);
        EXPECT_LT(clock.elapsed(), MatrixLink::NetworkWait.count() + 1500);
        EXPECT_FALSE(server.waitForNewConnection(100));
    }
    EXPECT_EQ(link.sentView().lineCount(), std::size(hosts));
}

TEST_F(NetworkLink, NobodyListeningLosesTheCommandQuietly) {
    const quint16 port = server.serverPort();
    server.close();
    link.setRemotePort(port);
    link.setRemoteHost("127.0.0.1");
    QElapsedTimer clock;
    clock.start();
    link.SubmitCommand("*01#065!", false);
    EXPECT_LT(clock.elapsed(), 1000);
}

// A listener whose accept queue is full: further connection attempts get no answer at all, so
// the wait is the link's own bound and not the system's connect time-out (minutes).
TEST(NetworkLinkSlow, UnansweredConnectHoldsTheWindowNoLongerThanTheBound) {
    ostrel::test::TestStore store;
    ostrel::InitSystemData();
    systemData().setSerialLink(false);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, port);
        fillers.back()->waitForConnected(200);
    }

    MatrixLink link;
    link.setRemoteHost("127.0.0.1");
    link.setRemotePort(port);
    QElapsedTimer clock;
    clock.start();
    link.SendToMatrix("*01#065!");
    const qint64 waited = clock.elapsed();
    EXPECT_LT(waited, MatrixLink::NetworkWait.count() + 1500);
    // The attempt really was left unanswered: the bound, not a refusal, ended it.
    EXPECT_GE(waited, MatrixLink::NetworkWait.count() - 500);
    fillers.clear();
    ::close(listener);
}

} // namespace

// A port in the server name wins over the link's own; IPv6 addresses go in brackets.
TEST_F(NetworkLink, ServerNameCarriesItsPort) {
    QTcpServer v6;
    ASSERT_TRUE(v6.listen(QHostAddress::LocalHostIPv6, 0));
    const quint16 v4Port = server.serverPort();
    link.setRemotePort(1); // nothing listens there: only the name's port can reach a server
    const struct {
        QByteArray name;
        QTcpServer* listener;
    } cases[] = {
        {"127.0.0.1:" + QByteArray::number(v4Port), &server},
        {"localhost:" + QByteArray::number(v4Port), &server},
        {"[::1]:" + QByteArray::number(v6.serverPort()), &v6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.constData());
        link.setRemoteHost(c.name);
        link.SendViaNetwork("*01<02!");
        ASSERT_TRUE(c.listener->waitForNewConnection(3000));
        QTcpSocket* peer = c.listener->nextPendingConnection();
        QByteArray got;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                got += peer->readAll();
                return peer->state() == QAbstractSocket::UnconnectedState;
            },
            3000));
        EXPECT_EQ(got + peer->readAll(), "*01<02!");
    }
    // Names that do not parse send nothing.
    for (const QByteArray name : {QByteArray("127.0.0.1:0"), QByteArray("127.0.0.1:70000"),
                                  QByteArray("[::1:80"), QByteArray(":64710")}) {
        SCOPED_TRACE(name.constData());
        link.setRemoteHost(name);
        link.SendViaNetwork("*01<02!");
        EXPECT_FALSE(server.waitForNewConnection(100));
    }
}

namespace {

// The program's own control server, with a matrix that is only a list of what was written to
// it and a last reply the test sets. A connection that says nothing waits a minute before it
// counts as an empty request, so an answer within the fetch's bound proves the half-close.
class AnsweringServer {
public:
    AnsweringServer()
        : server(
              [this](const QByteArray& request) {
                  std::lock_guard lock(mutex);
                  written.append(request);
              },
              [this] {
                  std::lock_guard lock(mutex);
                  return answer;
              }) {
        ostrel::ServerSettings settings;
        settings.port = 0;
        settings.bind = QHostAddress::LocalHost;
        settings.receiveTimeout = std::chrono::minutes(1);
        server.start(settings);
    }
    ~AnsweringServer() { server.stop(); }
    void setAnswer(const QByteArray& text) {
        std::lock_guard lock(mutex);
        answer = text;
    }
    QList<QByteArray> requests() {
        std::lock_guard lock(mutex);
        return written;
    }

    ostrel::ControlServer server;

private:
    std::mutex mutex;
    QByteArray answer;
    QList<QByteArray> written; // what reached the "matrix": empty requests write nothing
};

class NetworkReplies : public ::testing::Test {
protected:
    void SetUp() override {
        ostrel::InitSystemData();
        systemData().setSerialLink(false);
        ASSERT_TRUE(server.server.isListening());
        link.setRemoteHost("127.0.0.1:" + QByteArray::number(server.server.port()));
        link.setNetworkReplies(true);
    }
    // Sends a command and waits until its fetch is over.
    void commandAndFetch(const QByteArray& command) {
        link.SubmitCommand(command, false);
        ASSERT_TRUE(link.replyFetcher().isBusy());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.replyFetcher().isBusy(); }, 10000));
    }

    ostrel::test::TestStore store;
    AnsweringServer server;
    MatrixLink link;
    QSignalSpy chunks{&link, &MatrixLink::chunkReceived};
};

TEST_F(NetworkReplies, TheFetchWritesNothingAndHandsOnOnlyANewAnswer) {
    server.setAnswer("A:0102\r\n");
    commandAndFetch("*!");
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0][0].toByteArray(), "A:0102\r\n");

    commandAndFetch("*!"); // the same answer again: not handed on
    EXPECT_EQ(chunks.size(), 1);

    server.setAnswer("A:0201\r\n");
    commandAndFetch("A01<02!");
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[1][0].toByteArray(), "A:0201\r\n");

    server.setAnswer({}); // a server that has heard nothing from its matrix
    commandAndFetch("*?!");
    EXPECT_EQ(chunks.size(), 2);
    // Only the commands reached the matrix, and the sent view.
    EXPECT_EQ(server.requests(), (QList<QByteArray>{"*!", "*!", "A01<02!", "*?!"}));
    EXPECT_EQ(link.sentView().lineCount(), 4);
    EXPECT_EQ(server.server.handledConnections(), 8u);
}

// A read-back compares the routing it asked for even when it is the routing it had before.
TEST_F(NetworkReplies, AnAnswerAskedForIsHandedOnEvenWhenUnchanged) {
    server.setAnswer("A:0102\r\n");
    commandAndFetch("*!");
    link.SubmitCommand("*!", false);
    link.replyFetcher().handOutNextAnswer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.replyFetcher().isBusy(); }, 10000));
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[1][0].toByteArray(), "A:0102\r\n");
    commandAndFetch("*!"); // once only
    EXPECT_EQ(chunks.size(), 2);
}

TEST_F(NetworkReplies, ABurstOfCommandsIsFollowedByOneFetch) {
    server.setAnswer("A:0102\r\n");
    link.SubmitCommand("A01<02!", false);
    link.SubmitCommand("A02<01!", false);
    link.SubmitCommand("*!", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.replyFetcher().isBusy(); }, 10000));
    EXPECT_EQ(chunks.size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.server.handledConnections() == 4; }, 5000));
}

TEST_F(NetworkReplies, AServerThatNeverAnswersIsGivenUpAndTheNextFetchWorks) {
    QTcpServer silent; // takes connections into its queue and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    link.setRemoteHost("127.0.0.1:" + QByteArray::number(silent.serverPort()));
    link.SubmitCommand("*!", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.replyFetcher().isBusy(); },
                                ostrel::ReplyFetcher::FetchWait.count() + 5000));
    EXPECT_EQ(chunks.size(), 0);

    link.setRemoteHost("127.0.0.1:" + QByteArray::number(server.server.port()));
    server.setAnswer("A:0102\r\n");
    commandAndFetch("*!");
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0][0].toByteArray(), "A:0102\r\n");
}

TEST_F(NetworkReplies, OffNothingIsFetched) {
    link.setNetworkReplies(false);
    server.setAnswer("A:0102\r\n");
    link.SubmitCommand("*!", false);
    EXPECT_FALSE(link.replyFetcher().isBusy());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.server.handledConnections() == 1; }, 5000));
    EXPECT_EQ(chunks.size(), 0);
}

} // namespace

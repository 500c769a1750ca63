// The network side of the matrix link against real listening sockets on 127.0.0.1.

#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "settings/DataU.h"
#include "support/TestStore.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using ostrel::Ask;
using ostrel::MatrixLink;

namespace {

// The next connection the listener takes, waited for with the event loop running: the link
// only ever connects from there.
QTcpSocket* nextPeer(QTcpServer& listener, int ms = 3000) {
    if (!QTest::qWaitFor([&] { return listener.hasPendingConnections(); }, ms)) return nullptr;
    return listener.nextPendingConnection();
}

// The bytes of the next connection, read until the sender closes it; false when no connection
// came or the sender did not close within the bound.
bool receiveUntilClosed(QTcpServer& listener, QByteArray& got) {
    QTcpSocket* peer = nextPeer(listener);
    if (!peer) return false;
    const bool closed = QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return peer->state() == QAbstractSocket::UnconnectedState;
        },
        3000);
    got += peer->readAll();
    return closed;
}

class NetworkLink : public ::testing::Test {
protected:
    void SetUp() override {
        ostrel::InitSystemData();
        link.setSerialLink(false);
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        link.setRemotePort(server.serverPort());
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
        ASSERT_TRUE(receiveUntilClosed(server, got));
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
    ASSERT_TRUE(receiveUntilClosed(server, got));
    EXPECT_TRUE(got == big);
}

// Each bad name costs its command, within the bound, and nothing else: the command queued
// behind them all still arrives, alone.
TEST_F(NetworkLink, BadServerNamesLoseTheCommandWithinTheBoundAndTheQueueGoesOn) {
    const QByteArray hosts[] = {
        "",                     // no server named
        "127.0.0",              // begins with a digit but is no dotted address
        "127.0.0.1.5",          //
        "1x7.0.0.1",            //
        "127.0.0.256",          //
        "no-such-host.invalid", // cannot be looked up
    };
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& host : hosts) {
        link.setRemoteHost(host);
        link.SubmitCommand("*01#065!", false);
    }
    link.setRemoteHost("127.0.0.1");
    link.SubmitCommand("*02#066!", false);
    EXPECT_LT(clock.elapsed(), 500); // submitting never waits for a lookup or a connection
    EXPECT_EQ(link.sentView().lineCount(), std::size(hosts) + 1);

    QByteArray got;
    ASSERT_TRUE(receiveUntilClosed(server, got));
    EXPECT_EQ(got, "*02B!");
    // One lookup at most waits out the bound; the names that are no address fail at once.
    EXPECT_LT(clock.elapsed(), MatrixLink::NetworkWait.count() + 1500);
    EXPECT_FALSE(nextPeer(server, 200));
}

TEST_F(NetworkLink, NobodyListeningLosesTheCommandQuietly) {
    const quint16 port = server.serverPort();
    server.close();
    link.setRemotePort(port);
    link.setRemoteHost("127.0.0.1");
    QElapsedTimer clock;
    clock.start();
    link.SubmitCommand("*01#065!", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !link.isBusy(); }, 1000));
    EXPECT_LT(clock.elapsed(), 1000);
}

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
        QByteArray got;
        ASSERT_TRUE(receiveUntilClosed(*c.listener, got));
        EXPECT_EQ(got, "*01<02!");
    }
    // Names that do not parse send nothing, and queue nothing either.
    for (const QByteArray name : {QByteArray("127.0.0.1:0"), QByteArray("127.0.0.1:70000"),
                                  QByteArray("[::1:80"), QByteArray(":64710")}) {
        SCOPED_TRACE(name.constData());
        link.setRemoteHost(name);
        link.SendViaNetwork("*01<02!");
        EXPECT_EQ(link.networkWaiting(), 0);
        EXPECT_FALSE(nextPeer(server, 100));
    }
}

// A loopback listener whose accept queue is full: further connection attempts get no answer at
// all, so each waits out the connect bound.
class FullListener {
public:
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            fillers_.push_back(std::make_unique<QTcpSocket>());
            fillers_.back()->connectToHost(QHostAddress::LocalHost, port_);
            fillers_.back()->waitForConnected(200);
        }
    }
    ~FullListener() {
        if (listener_ >= 0) ::close(listener_);
    }
    quint16 port() const { return port_; } // 0 when it could not be made

private:
    int listener_ = -1;
    quint16 port_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

// A listener whose accept queue is full: further connection attempts get no answer at all, so
// only the link's own bound ends them, not a refusal and not the system's connect time-out
// (minutes). Meanwhile the event loop runs: a 5 ms timer never waits long for its turn.
TEST(NetworkLinkSlow, UnansweredConnectsNeverHoldTheEventLoop) {
    ostrel::test::TestStore store;
    ostrel::InitSystemData();

    const FullListener listener;
    const quint16 port = listener.port();
    ASSERT_NE(port, 0);

    MatrixLink link;
    link.setSerialLink(false);
    link.setRemotePort(port);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    clock.start();
    ticker.start(5);
    // Submitted from inside the loop, by a name that is looked up and by an address.
    QTimer::singleShot(20, [&] {
        link.setRemoteHost("localhost");
        link.SendToMatrix("*01#065!");
        link.setRemoteHost("127.0.0.1");
        link.SendToMatrix("*02#066!");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.elapsed() > 100 && !link.isBusy(); },
                                2 * MatrixLink::NetworkWait.count() + 3000));
    const qint64 waited = clock.elapsed();
    ticker.stop();
    // A connect that held the thread would hold it for the whole bound (3 s); what is left is
    // the machine's own scheduling, which on a loaded machine under the sanitizers reaches tens
    // of milliseconds (bench/network_stall.sh measures the figure without them).
    EXPECT_LT(longestGap, 200) << "the event loop waited " << longestGap << " ms";
    // Both attempts really were left unanswered: each waited out the bound, one after the other.
    EXPECT_GE(waited, 2 * MatrixLink::NetworkWait.count() - 500) << waited << " ms";
    EXPECT_LT(waited, 3 * MatrixLink::NetworkWait.count()) << waited << " ms";
}

// The program's own control server, with a matrix that is only a list of what was written to
// it and a last reply the test sets, or that the "matrix" sets some time after a request it
// answers (as a real one does: the server's reply to a request is what it had before). A
// connection that says nothing waits a minute before it counts as an empty request, so an
// answer within the fetch's bound proves the half-close.
class AnsweringServer {
public:
    AnsweringServer()
        : server(
              [this](const QByteArray& request) {
                  std::lock_guard lock(mutex);
                  written.append(request);
                  const auto reply = replies.find(request);
                  if (reply != replies.end())
                      QMetaObject::invokeMethod(
                          &context, [this, r = reply->second] { answerLater(r.text, r.ms); },
                          Qt::QueuedConnection);
                  if (writeTime.count() > 0) std::this_thread::sleep_for(writeTime);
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
    // The matrix answers `request` with `text`, `ms` after it reached the server.
    void answerTo(const QByteArray& request, const QByteArray& text, int ms) {
        std::lock_guard lock(mutex);
        replies[request] = {text, ms};
    }
    // Every request holds its worker this long, as a busy line would.
    void setWriteTime(std::chrono::milliseconds time) { writeTime = time; }
    QList<QByteArray> requests() {
        std::lock_guard lock(mutex);
        return written;
    }

    ostrel::ControlServer server;

private:
    struct Reply {
        QByteArray text;
        int ms = 0;
    };
    void answerLater(const QByteArray& text, int ms) {
        QTimer::singleShot(ms, &context, [this, text] { setAnswer(text); });
    }

    QObject context; // the test's thread, where the matrix's answers are timed
    std::mutex mutex;
    QByteArray answer;
    std::map<QByteArray, Reply> replies;
    std::chrono::milliseconds writeTime{0};
    QList<QByteArray> written; // what reached the "matrix": empty requests write nothing
};

class NetworkReplies : public ::testing::Test {
protected:
    struct Answer {
        QByteArray text;
        Ask ask;
        qint64 atMs; // after the fixture started
        bool operator==(const Answer& o) const { return text == o.text && ask == o.ask; }
    };

    void SetUp() override {
        ostrel::InitSystemData();
        link.setSerialLink(false);
        ASSERT_TRUE(server.server.isListening());
        link.setRemoteHost("127.0.0.1:" + QByteArray::number(server.server.port()));
        link.setNetworkReplies(true);
        QObject::connect(&link, &MatrixLink::answerFetched, [this](const QByteArray& a, Ask k) {
            answers.push_back({a, k, clock.elapsed()});
        });
        QObject::connect(&link, &MatrixLink::chunkReceived, [this] { ++chunks; });
        clock.start();
    }
    void TearDown() override { EXPECT_EQ(chunks, 0) << "fetched answers are no chunks"; }
    bool idle(int ms = 10000) {
        return QTest::qWaitFor([&] { return !link.isBusy(); }, ms);
    }

    ostrel::test::TestStore store;
    AnsweringServer server;
    MatrixLink link;
    QElapsedTimer clock;
    std::vector<Answer> answers;
    int chunks = 0;
};

// A switch asks nothing and brings nothing back, whatever the server has; a query that asks
// gets the matrix's answer to it, not the server's older text, once.
TEST_F(NetworkReplies, OnlyACommandThatAsksHasItsAnswerFetched) {
    server.setAnswer("B:0102\r\n"); // another matrix on the same server answered someone else
    server.answerTo("*!", "A:0201\r\n", 50);
    link.SubmitCommand("A01<02!", false);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(server.server.handledConnections(), 1u);

    link.SubmitCommand("*!", false, Ask::Routing);
    ASSERT_TRUE(idle());
    ASSERT_EQ(answers, (std::vector<Answer>{{"A:0201\r\n", Ask::Routing, 0}}));
    // Only the commands reached the matrix; the fetches wrote nothing.
    EXPECT_EQ(server.requests(), (QList<QByteArray>{"A01<02!", "*!"}));
    EXPECT_GE(server.server.handledConnections(), 3u);
    EXPECT_EQ(link.sentView().lineCount(), 2);
    EXPECT_EQ(link.recvView().lineCount(), 0);
}

// The matrix answers after the first fetch has gone: the fetches go on until its answer is
// there, and the server's text from before the question is never handed out.
TEST_F(NetworkReplies, ALateAnswerIsWaitedFor) {
    server.setAnswer("A:0102\r\n");
    server.answerTo("*!", "A:0201\r\n", 450 + 100); // the line's answer, then the chunk gap
    link.SubmitCommand("*!", false, Ask::Routing);
    ASSERT_TRUE(idle());
    ASSERT_EQ(answers, (std::vector<Answer>{{"A:0201\r\n", Ask::Routing, 0}}));
    EXPECT_GE(answers[0].atMs, 550);
    EXPECT_LT(answers[0].atMs, ostrel::ReplyFetcher::AnswerBound.count());
}

// A matrix asked twice for the same thing answers the same text twice; the answer is handed
// out at the bound even though it equals the server's text from before the question and the
// answer handed out before.
TEST_F(NetworkReplies, AnAnswerThatDoesNotChangeIsHandedOutAtTheBound) {
    server.setAnswer("A:0102\r\n");
    link.SubmitCommand("*!", false, Ask::Identifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); },
                                ostrel::ReplyFetcher::AnswerBound.count() + 3000));
    ASSERT_TRUE(idle());
    ASSERT_EQ(answers, (std::vector<Answer>{{"A:0102\r\n", Ask::Identifier, 0}}));
    EXPECT_GE(answers[0].atMs, ostrel::ReplyFetcher::AnswerBound.count() - 100);
    // The fetches came a few hundred milliseconds apart, not in a rush.
    EXPECT_GE(server.server.handledConnections(), 1u + 5u);
    EXPECT_LE(server.server.handledConnections(), 1u + 20u);

    link.SubmitCommand("*!", false, Ask::Routing);
    ASSERT_TRUE(idle());
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], (Answer{"A:0102\r\n", Ask::Routing, 0}));
}

// Questions in a row: each answer goes with its own question. An asking command waits until
// the answer before it is settled; a switch between them does not wait.
TEST_F(NetworkReplies, EachQuestionGetsItsOwnAnswerInOrder) {
    server.answerTo("*?!", "A:AV-16x16\r\n", 100);
    server.answerTo("*!", "A:0102\r\n", 100);
    QList<QByteArray> writtenAtFirstAnswer;
    QObject::connect(&link, &MatrixLink::answerFetched, [&] {
        if (writtenAtFirstAnswer.isEmpty()) writtenAtFirstAnswer = server.requests();
    });
    link.SubmitCommand("*?!", false, Ask::Model);
    link.SubmitCommand("A01<02!", false);
    link.SubmitCommand("*!", false, Ask::Identifier);
    ASSERT_TRUE(idle());
    EXPECT_EQ(answers, (std::vector<Answer>{{"A:AV-16x16\r\n", Ask::Model, 0},
                                            {"A:0102\r\n", Ask::Identifier, 0}}));
    EXPECT_EQ(writtenAtFirstAnswer, (QList<QByteArray>{"*?!", "A01<02!"}));
    EXPECT_EQ(server.requests(), (QList<QByteArray>{"*?!", "A01<02!", "*!"}));
}

// Commands queued behind a server that takes its time arrive in their order with their bytes,
// and the window was not held while they waited.
TEST_F(NetworkReplies, CommandsKeepTheirOrderAndBytesBehindASlowServer) {
    server.setWriteTime(std::chrono::milliseconds(150));
    // The server takes a request up to its first zero byte, so none here.
    const QByteArray binary("\x2A\x01\x03\x02\x04\x23", 6);
    QElapsedTimer submitting;
    submitting.start();
    link.SubmitCommand("A01<02!", false);
    link.SubmitCommand(binary, true);
    link.SubmitCommand("*!", false, Ask::Routing);
    link.SubmitCommand("A#0482<03!", false);
    link.SubmitCommand("A03<04!", false);
    EXPECT_LT(submitting.elapsed(), 500); // nor for a server that takes its time
    EXPECT_GE(link.networkWaiting(), 3);
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.requests(),
              (QList<QByteArray>{"A01<02!", binary, "*!", "A02<03!", "A03<04!"}));
}

TEST_F(NetworkReplies, AServerThatNeverAnswersIsGivenUpAndTheNextQuestionWorks) {
    QTcpServer silent; // takes connections into its queue and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    link.setRemoteHost("127.0.0.1:" + QByteArray::number(silent.serverPort()));
    link.SubmitCommand("*!", false, Ask::Routing);
    ASSERT_TRUE(idle(MatrixLink::NetworkWait.count() * 2 + 3000));
    EXPECT_TRUE(answers.empty());

    link.setRemoteHost("127.0.0.1:" + QByteArray::number(server.server.port()));
    server.answerTo("*!", "A:0102\r\n", 50);
    link.SubmitCommand("*!", false, Ask::Routing);
    ASSERT_TRUE(idle());
    EXPECT_EQ(answers, (std::vector<Answer>{{"A:0102\r\n", Ask::Routing, 0}}));
}

// A server that has heard nothing from its matrix has nothing to hand out.
TEST_F(NetworkReplies, NothingHeardIsNoAnswer) {
    link.SubmitCommand("*!", false, Ask::Identifier);
    ASSERT_TRUE(idle());
    EXPECT_GE(clock.elapsed(), ostrel::ReplyFetcher::AnswerBound.count() - 100);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(server.requests(), QList<QByteArray>{"*!"});
}

TEST_F(NetworkReplies, OffNothingIsFetched) {
    link.setNetworkReplies(false);
    server.answerTo("*!", "A:0201\r\n", 0);
    link.SubmitCommand("*!", false, Ask::Routing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.server.handledConnections() == 1; }, 5000));
    ASSERT_TRUE(idle());
    EXPECT_EQ(server.server.handledConnections(), 1u);
    EXPECT_TRUE(answers.empty());
}

// A server that cannot keep up: the queue keeps at most its bound of commands, the newest, and a
// command that has waited past its age limit is dropped unsent, since a switch that reaches the
// matrix long after it was made does more harm than none.
TEST(NetworkLinkSlow, TheQueueIsBoundedInSizeAndAge) {
    ostrel::test::TestStore store;
    ostrel::InitSystemData();
    using ostrel::NetworkTransport;
    {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        int connections = 0;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                ++connections;
                peer->deleteLater();
            }
        });
        MatrixLink link;
        link.setSerialLink(false);
        link.setRemotePort(server.serverPort());
        link.setRemoteHost("127.0.0.1");
        for (int i = 0; i < 300; ++i)
            link.SubmitCommand("*" + QByteArray::number(i) + "!", false);
        EXPECT_LE(link.networkWaiting(), NetworkTransport::MaxQueued);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.isBusy(); }, 30000));
        QTest::qWait(100);
        // The first went at once; of the rest, only the newest the queue could hold.
        EXPECT_EQ(connections, 1 + NetworkTransport::MaxQueued);
    }

    // A listener whose queue is full: every connect waits out its bound.
    const FullListener listener;
    ASSERT_NE(listener.port(), 0);
    MatrixLink link;
    link.setSerialLink(false);
    link.setRemotePort(listener.port());
    link.setRemoteHost("127.0.0.1");
    QElapsedTimer clock;
    clock.start();
    constexpr int Commands = 8; // without an age limit: 8 connect bounds one after another
    for (int i = 0; i < Commands; ++i)
        link.SubmitCommand("*" + QByteArray::number(i) + "!", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.isBusy(); },
                                Commands * static_cast<int>(MatrixLink::NetworkWait.count()) +
                                    5000));
    // The last one taken started within the age limit; the rest never did.
    EXPECT_LT(clock.elapsed(),
              (NetworkTransport::MaxQueueAge + MatrixLink::NetworkWait).count() + 2000);
}

} // namespace

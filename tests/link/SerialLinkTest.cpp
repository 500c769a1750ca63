// The serial side of the matrix link against a real pseudo-terminal standing in for the matrix.

#include "link/MatrixLink.h"
#include "link/RoutingPoller.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "support/PtyPair.h"
#include "support/TestStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <termios.h>
#include <thread>

using namespace std::chrono_literals;
using ostrel::MatrixLink;
using ostrel::SerialPort;

namespace {

class SerialLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        ostrel::test::MapComPort("COM1", pty.slavePath());
        ostrel::InitSystemData();
        link = std::make_unique<MatrixLink>();
        link->setSerialLink(true);
        ASSERT_TRUE(link->OpenPort("COM1"));
    }
    void TearDown() override { link.reset(); }

    QList<QByteArray> sentLines() const { return link->sentView().lines(); }

    ostrel::test::TestStore store;
    ostrel::test::PtyPair pty;
    std::unique_ptr<MatrixLink> link;
};

// Bytes a device may send as data: under XON/XOFF, 0x11 and 0x13 are flow control.
QByteArray devicePattern(qsizetype size) {
    QByteArray out;
    for (qsizetype i = 0; out.size() < size; ++i) {
        const char c = static_cast<char>(i % 251);
        if (c != 0x11 && c != 0x13) out.append(c);
    }
    return out;
}

TEST_F(SerialLink, OpeningSetsBothFlagsAndTheFixedLineSettings) {
    EXPECT_TRUE(link->portFlags().ready);
    EXPECT_TRUE(link->portFlags().opened);
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(tio.c_cflag & PARENB);
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_TRUE(tio.c_iflag & IXON);
    EXPECT_TRUE(tio.c_iflag & IXOFF);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_EQ(tio.c_cc[VSTART], 0x11);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
    // Only XON resumes sending, and no input byte is checked, marked or rewritten.
    EXPECT_FALSE(tio.c_iflag & IXANY);
    EXPECT_FALSE(tio.c_iflag & (INPCK | PARMRK | ISTRIP | ICRNL | INLCR | IGNCR));
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
}

TEST_F(SerialLink, AfterXoffOnlyXonResumesSending) {
    QByteArray received;
    QObject::connect(link.get(), &MatrixLink::chunkReceived,
                     [&](const QByteArray& chunk) { received += chunk; });
    // The XOFF is taken by the line, not delivered; the byte after it shows it has been seen.
    ASSERT_TRUE(pty.write("\x13M"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == "M"; }, 3000));
    link->SendViaSerial("*01<03!");
    EXPECT_EQ(pty.readFor(300ms), "");
    // Any other byte is data: it arrives as a reply and sending stays stopped.
    ASSERT_TRUE(pty.write("Z"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == "MZ"; }, 3000));
    EXPECT_EQ(pty.readFor(300ms), "");
    ASSERT_TRUE(pty.write("\x11"));
    EXPECT_EQ(pty.readAtLeast(7, 3s), "*01<03!");
    EXPECT_EQ(received, "MZ");
}

struct CommandCase {
    const char* name;
    QByteArray command;
    bool binary;
    QList<QByteArray> viewLines; // what the sent-commands view gains
    QByteArray onLine;           // what the matrix receives
};

TEST_F(SerialLink, CommandsAreShownTwiceAndWrittenWhole) {
    QByteArray big;
    for (int i = 0; i < 10 * 1024; ++i)
        big.append(static_cast<char>(i % 256));
    const QByteArray binary("\x2A\x01\x03\x3C\x23", 5);
    const QByteArray zeroAndFF("\x00\xFF\x00\x41\xFF", 5);
    const CommandCase cases[] = {
        {"escape", "*01#065!", false, {"*01#065!", "*01A!"}, "*01A!"},
        {"binary", binary, true, {"$2A$01$03$3C$23", binary}, binary},
        {"zero byte in text",
         "A#000B",
         false,
         {"A#000B", QByteArray("A\0B", 3)},
         QByteArray("A\0B", 3)},
        {"zero and 0xFF bytes", zeroAndFF, true, {"$00$FF$00$41$FF", zeroAndFF}, zeroAndFF},
        {"10 kB", big, true, {ostrel::HexBytes(big), big}, big},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = link->sentView().lineCount();
        link->SubmitCommand(c.command, c.binary);
        EXPECT_EQ(sentLines().mid(before), c.viewLines);
        const QByteArray got = pty.readAtLeast(c.onLine.size(), 5s);
        EXPECT_EQ(got.size(), c.onLine.size());
        EXPECT_TRUE(got == c.onLine);
    }
    EXPECT_TRUE(pty.readFor(50ms).isEmpty());
}

TEST_F(SerialLink, RequestsFromManyThreadsArriveWholeAndInOrder) {
    constexpr int Threads = 4;
    constexpr int PerThread = 40;
    // Each request: a thread letter, a sequence number, then a long body of that letter.
    auto request = [](int t, int n) {
        QByteArray r(1, static_cast<char>('a' + t));
        r += QByteArray::number(n).rightJustified(3, '0');
        r += QByteArray(200, static_cast<char>('a' + t));
        return r + '\n';
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t)
        workers.emplace_back([&, t] {
            for (int n = 0; n < PerThread; ++n)
                link->SendViaSerial(request(t, n));
        });
    QByteArray got;
    const qsizetype total = qsizetype{Threads} * PerThread * request(0, 0).size();
    QElapsedTimer clock;
    clock.start();
    while (got.size() < total && clock.elapsed() < 10000)
        got += pty.readAtLeast(total - got.size(), 50ms);
    for (std::thread& w : workers)
        w.join();
    ASSERT_EQ(got.size(), total);

    int next[Threads] = {};
    for (const QByteArray& line : got.split('\n').mid(0, Threads * PerThread)) {
        ASSERT_EQ(line.size(), 204);
        const int t = line[0] - 'a';
        ASSERT_TRUE(t >= 0 && t < Threads);
        EXPECT_EQ(line.mid(1, 3).toInt(), next[t]++);
        EXPECT_EQ(line.mid(4), QByteArray(200, line[0])) << "interleaved request";
    }
}

TEST_F(SerialLink, SentViewOf201LinesTrimsTo191) {
    for (int i = 0; i < 201; ++i)
        link->sentView().append("line " + QByteArray::number(i));
    link->SubmitCommand("X", false);
    ASSERT_EQ(link->sentView().lineCount(), 191);
    EXPECT_EQ(sentLines().first(), "line 12");
    EXPECT_EQ(sentLines().mid(189), (QList<QByteArray>{"X", "X"}));
}

TEST_F(SerialLink, PortReadyClearDropsCommandButKeepsBothLines) {
    link->setPortFlags({false, true});
    link->SubmitCommand("*01#065!", false);
    EXPECT_EQ(sentLines(), (QList<QByteArray>{"*01#065!", "*01A!"}));
    EXPECT_TRUE(pty.readFor(150ms).isEmpty());
}

TEST_F(SerialLink, SpeedChangeReopensAtNewSpeedAndKeepsFlags) {
    QSignalSpy closes(&link->comm().device(), &QIODevice::aboutToClose);
    ASSERT_TRUE(link->ReopenAtSpeed(19200));
    EXPECT_EQ(closes.count(), 1);
    EXPECT_TRUE(link->isPortOpen());
    EXPECT_EQ(link->comm().device().baudRate(), 19200);
    termios tio{};
    ASSERT_EQ(::tcgetattr(pty.masterFd(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    link->SendViaSerial("after");
    EXPECT_EQ(pty.readAtLeast(5, 3s), "after");
    EXPECT_TRUE(link->portFlags().ready);
    EXPECT_TRUE(link->portFlags().opened);
}

TEST_F(SerialLink, FailedSpeedChangeLeavesPortClosedAndFlagsAlone) {
    pty.closeMaster(); // the device is gone, so it cannot be opened again
    EXPECT_FALSE(link->ReopenAtSpeed(4800));
    EXPECT_FALSE(link->isPortOpen());
    EXPECT_TRUE(link->portFlags().ready);
    EXPECT_TRUE(link->portFlags().opened);
    link->SubmitCommand("lost", false); // dropped quietly
    EXPECT_EQ(link->sentView().lineCount(), 2);
}

TEST_F(SerialLink, DisappearingDeviceClosesThePortWithoutFlood) {
    QSignalSpy errors(&link->comm().device(), &QSerialPort::errorOccurred);
    QSignalSpy lost(&link->comm(), &SerialPort::deviceLost);
    QSignalSpy reads(&link->comm().device(), &QIODevice::readyRead);
    pty.closeMaster();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link->isPortOpen() && lost.count() == 1; }, 3000))
        << "errors so far: " << errors.count();
    // Once closed, the dead descriptor no longer wakes the event loop.
    const qsizetype errorsAtClose = errors.count();
    const qsizetype readsAtClose = reads.count();
    QTest::qWait(200);
    EXPECT_EQ(errors.count(), errorsAtClose);
    EXPECT_EQ(reads.count(), readsAtClose);
    EXPECT_LE(errorsAtClose, 3);

    EXPECT_FALSE(link->portFlags().opened);
    link->SubmitCommand("after loss", false);
    EXPECT_EQ(sentLines(), (QList<QByteArray>{"after loss", "after loss"}));
    EXPECT_EQ(lost.count(), 1);
}

// Pacing holds each command back until the line has been quiet for the gap after the previous
// one, whichever thread sent it; all arrive, whole and in the order they were sent.
TEST_F(SerialLink, PacedCommandsKeepTheirOrderAndTheirGap) {
    link->setPacing(150ms);
    // A control server worker's request comes first, then the window's own burst.
    std::thread([&] { link->SendViaSerial("W01<01!"); }).join();
    link->SubmitCommand("A01<02!", false);
    link->SubmitCommand("A02<03!", false);
    link->SubmitCommand("A03<04!", false);
    EXPECT_EQ(sentLines().size(), 6); // shown at once, as without pacing
    const QByteArray expected[] = {"W01<01!", "A01<02!", "A02<03!", "A03<04!"};
    QElapsedTimer clock;
    clock.start();
    qint64 previous = -1;
    for (const QByteArray& command : expected) {
        SCOPED_TRACE(command.constData());
        EXPECT_EQ(pty.readAtLeast(command.size(), 3s), command);
        const qint64 now = clock.elapsed();
        // The writes are at least 150 ms + 8 ms (7 bytes at 9600 baud) apart; a late read of
        // the previous one can only shorten what is measured here, so allow for some of that.
        if (previous >= 0) EXPECT_GE(now - previous, 120);
        previous = now;
    }
    EXPECT_EQ(link->pacedWaiting(), 0);
    EXPECT_TRUE(pty.readFor(200ms).isEmpty());
}

// A poll that falls due while commands are still going out waits until the last has left the
// line and had its answer time; then polls follow at the interval.
TEST_F(SerialLink, PollsWaitForAQuietLine) {
    QElapsedTimer clock;
    QList<qint64> pollTimes;
    bool busyAtPoll = false;
    ostrel::RoutingPoller poller(*link, [&] {
        pollTimes.append(clock.elapsed());
        busyAtPoll = busyAtPoll || link->isBusy();
        link->SubmitCommand("*!", false);
    });
    link->setPacing(1500ms);
    link->SubmitCommand("A01<02!", false);
    link->SubmitCommand("A02<03!", false); // leaves the queue 1.5 s from now
    clock.start();
    poller.setSeconds(1);
    EXPECT_TRUE(link->isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pollTimes.size() == 2; }, 8000));
    EXPECT_FALSE(busyAtPoll);
    // Due at 1 s; the second command left at 1.5 s and may be answered until 2 s.
    EXPECT_GE(pollTimes[0], 1500 + ostrel::MatrixLink::AnswerWindow.count() - 20);
    EXPECT_GE(pollTimes[1] - pollTimes[0], 1000 - 20);
    EXPECT_EQ(pty.readAtLeast(18, 3s), "A01<02!A02<03!*!*!");
    poller.setSeconds(0);
    EXPECT_TRUE(pty.readFor(1500ms).isEmpty());
}

// What a link holds before any port operation or reply: the port may be written but was not
// opened, and there is no reply to answer a control-server client with.
TEST(MatrixLinkState, NewLinkIsReadyNotOpenedAndHasNoReply) {
    MatrixLink link;
    EXPECT_TRUE(link.portFlags().ready);
    EXPECT_FALSE(link.portFlags().opened);
    EXPECT_TRUE(link.lastReply().isEmpty());
}

TEST(MatrixLinkState, LastReplyKeepsAtMost1024Bytes) {
    MatrixLink link;
    link.setLastReply(QByteArray(1500, 'r'));
    EXPECT_EQ(link.lastReply().size(), 1024);
}

struct Unopenable {
    const char* name;
    QString path;
};

TEST(SerialPortOpen, PortsThatCannotBeOpenedClearBothFlags) {
    ostrel::test::TestStore store;
    ostrel::test::PtyPair busy;
    ASSERT_TRUE(busy.isValid());
    ostrel::InitSystemData();
    MatrixLink holder;
    ostrel::test::MapComPort("COM2", busy.slavePath());
    ASSERT_TRUE(holder.OpenPort("COM2"));

    QFile plain(store.dir() + "/not-a-device");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const Unopenable cases[] = {
        {"missing", store.dir() + "/no-such-tty"},
        {"not a terminal", "/dev/null"},
        {"plain file", plain.fileName()},
        {"in use", busy.slavePath()},
    };
    for (const Unopenable& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::test::MapComPort("COM5", c.path);
        MatrixLink link;
        link.setPortFlags({true, true});
        EXPECT_FALSE(link.OpenPort("COM5"));
        EXPECT_FALSE(link.isPortOpen());
        EXPECT_FALSE(link.portFlags().ready);
        EXPECT_FALSE(link.portFlags().opened);
    }
}

TEST_F(SerialLink, ChunksEndAfterAQuietGap) {
    QSignalSpy chunks(link.get(), &MatrixLink::chunkReceived);
    QElapsedTimer sinceLastByte;
    // Two writes in quick succession are one chunk.
    ASSERT_TRUE(pty.write("AB"));
    ASSERT_TRUE(pty.write("CD"));
    sinceLastByte.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.count() == 1; }, 3000));
    EXPECT_GE(sinceLastByte.elapsed(), 90);
    EXPECT_EQ(chunks.at(0).at(0).toByteArray(), "ABCD");

    // After the gap, new bytes start a new chunk.
    ASSERT_TRUE(pty.write("EF"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.count() == 2; }, 3000));
    EXPECT_EQ(chunks.at(1).at(0).toByteArray(), "EF");
}

TEST_F(SerialLink, ChunksEndAt2048Bytes) {
    QSignalSpy chunks(link.get(), &MatrixLink::chunkReceived);
    const QByteArray data = devicePattern(5000);
    ASSERT_TRUE(pty.write(data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.count() == 3; }, 5000));
    EXPECT_EQ(chunks.at(0).at(0).toByteArray().size(), 2048);
    EXPECT_EQ(chunks.at(1).at(0).toByteArray().size(), 2048);
    EXPECT_EQ(chunks.at(2).at(0).toByteArray().size(), 5000 - 4096);
    QByteArray joined;
    for (const QList<QVariant>& c : chunks)
        joined += c.at(0).toByteArray();
    EXPECT_TRUE(joined == data);
}

TEST_F(SerialLink, ZeroBytesAreReceivedLikeAnyByte) {
    QSignalSpy chunks(link.get(), &MatrixLink::chunkReceived);
    const QByteArray data("\x00\xFF\x7F\x00z", 5);
    ASSERT_TRUE(pty.write(data));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks.count() == 1; }, 3000));
    EXPECT_TRUE(chunks.at(0).at(0).toByteArray() == data);
}

} // namespace

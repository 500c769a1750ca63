// The virtual matrix program on its pseudo-terminal, with its fault options: what a program on
// the other end of the line sees.

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

class VirtualMatrixProgram : public ::testing::Test {
protected:
    void TearDown() override {
        if (line >= 0) ::close(line);
        if (matrix.state() != QProcess::NotRunning) {
            matrix.terminate();
            EXPECT_TRUE(matrix.waitForFinished(5000));
            EXPECT_EQ(matrix.exitCode(), 0);
        }
    }
    // Starts the matrix (AV-16x16, identifier A) and opens its line as the program would.
    void start(const QStringList& options) {
        matrix.start(OSTREL_VMATRIX, QStringList{"--model", "AV-16x16", "--id", "A"} + options);
        ASSERT_TRUE(matrix.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return matrix.canReadLine(); }, 5000))
            << matrix.readAllStandardError().constData();
        const QByteArray path = matrix.readLine().trimmed();
        line = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line, 0) << path.constData();
        termios tio{};
        ASSERT_EQ(::tcgetattr(line, &tio), 0);
        ::cfmakeraw(&tio);
        ASSERT_EQ(::tcsetattr(line, TCSANOW, &tio), 0);
    }
    void send(const QByteArray& bytes) {
        ASSERT_EQ(::write(line, bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    // Reads until the bytes end in CR LF (a whole reply) or the bound passes.
    QByteArray readReply(int boundMs = 5000) {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (!got.endsWith("\r\n") && clock.elapsed() < boundMs) {
            pollfd p{line, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(line, buffer, sizeof buffer);
            if (n > 0) got.append(buffer, n);
        }
        return got;
    }

    QProcess matrix;
    int line = -1;
};

TEST_F(VirtualMatrixProgram, SlowAnswersComeLateAndExactAndBurstsLoseTheirTail) {
    start({"--reply-delay", "400", "--drop-within", "200"});
    QElapsedTimer sinceQuery;
    sinceQuery.start();
    send("*?!*!"); // the status query comes within the gap: dropped
    EXPECT_EQ(readReply(), "A:AV-16x16\r\n");
    // Late (a coarse timer may fire a little early), and the dropped query added nothing.
    EXPECT_GE(sinceQuery.elapsed(), 350);

    sinceQuery.restart(); // well beyond the gap after the last command: carried out
    send("*!");
    EXPECT_EQ(readReply(), "A:01020304050607080910111213141516\r\n");
    EXPECT_GE(sinceQuery.elapsed(), 350);
}

TEST_F(VirtualMatrixProgram, FrontPanelChangesShowInTheStatusReply) {
    start({"--change-every", "1"});
    const QByteArray powerOn = "A:01020304050607080910111213141516\r\n";
    // After k changes, outputs 1..k show the next input.
    QList<QByteArray> afterChanges;
    for (const char* k : {"A:02020304050607080910111213141516\r\n",
                          "A:02030304050607080910111213141516\r\n",
                          "A:02030404050607080910111213141516\r\n"})
        afterChanges.append(k);
    QByteArray reply = powerOn;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            send("*!");
            reply = readReply();
            return reply != powerOn;
        },
        10000));
    EXPECT_TRUE(afterChanges.contains(reply)) << reply.constData();
}

TEST_F(VirtualMatrixProgram, FaultOptionsRefuseWhatIsNoCount) {
    for (const char* option : {"--drop-within", "--change-every", "--reply-delay"}) {
        SCOPED_TRACE(option);
        QProcess bad;
        bad.start(OSTREL_VMATRIX, {option, "-5"});
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_EQ(bad.exitCode(), 2);
        EXPECT_TRUE(bad.readAllStandardError().contains(option));
    }
}

// As a service puts it on the network: a link to the terminal where the server looks, the
// terminal given to the serial devices' group with the permissions of a serial device, so that a
// server running as another user of that group opens it.
TEST_F(VirtualMatrixProgram, TerminalCanBeGivenToAGroupAndModeLikeASerialDevice) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A group this process is in, so that no rights beyond a service's own are needed.
    const gid_t gid = ::getegid();
    const ::group* entry = ::getgrgid(gid);
    ASSERT_NE(entry, nullptr);
    const QString link = folder.path() + "/tty";
    start({"--link", link, "--group", QString::fromLocal8Bit(entry->gr_name), "--mode", "0660"});
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(link).constData(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_EQ(info.st_gid, gid);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    send("*?!");
    EXPECT_EQ(readReply(), "A:AV-16x16\r\n");

    struct Refused {
        QStringList options;
        const char* says;
    } refused[] = {
        {{"--group", "no-such-group-here"}, "--group"},
        {{"--mode", "0888"}, "--mode"}, // no octal number
        {{"--mode", "1777"}, "--mode"}, // more than permissions
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.options.join(' ').toStdString());
        QProcess bad;
        bad.start(OSTREL_VMATRIX, r.options);
        ASSERT_TRUE(bad.waitForFinished(5000));
        EXPECT_EQ(bad.exitCode(), 2);
        EXPECT_TRUE(bad.readAllStandardError().contains(r.says));
    }
}

// Another family's language on the same line, and the front panel it announces.
TEST_F(VirtualMatrixProgram, SpeaksAnotherFamilysDialect) {
    start({"--dialect", "kramer-p3000"});
    send("#ROUTE 1,2,16|ROUTE? 2,2\r");
    QByteArray both = readReply();
    if (both.count("\r\n") < 2) both += readReply(); // the two lines may come apart
    EXPECT_EQ(both, "~01@ROUTE 1,2,16\r\n~01@ROUTE 2,2,2\r\n");
    send("#ROUTE 1,17,1\r"); // the model's 16 outputs bound the ports
    EXPECT_EQ(readReply(), "~01@ROUTE ERR 003\r\n");
    send("*!"); // the native status query means nothing here
    send("#\r");
    EXPECT_EQ(readReply(), "~01@ OK\r\n");

    QProcess bad;
    bad.start(OSTREL_VMATRIX, {"--dialect", "no-such-family"});
    ASSERT_TRUE(bad.waitForFinished(5000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("extron-sis"));
}

TEST_F(VirtualMatrixProgram, ExtronAnnouncesFrontPanelChanges) {
    start({"--dialect", "extron-sis", "--change-every", "1"});
    EXPECT_EQ(readReply(5000), "Qik\r\n");
    send("1%");
    EXPECT_EQ(readReply(), "02\r\n"); // output 1 moved on to the next input
}

} // namespace

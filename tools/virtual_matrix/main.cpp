// ostrel-vmatrix: a matrix switcher simulated on a pseudo-terminal. It prints the path of the
// terminal the program is to open, then answers on it until SIGTERM or SIGINT.
#include "DialectMatrix.h"
#include "VirtualMatrix.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The signal handler writes one byte into one end of a socket pair. A notifier on the other end
// turns that byte into a quit inside the event loop.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[0], &byte, 1);
}

// The line goes quiet between commands; a command never pauses this long inside itself.
constexpr int IdleGapMs = 200;

// Every usage or setup error ends the program with status 2.
void fail(const QString& message) {
    std::fprintf(stderr, "ostrel-vmatrix: %s\n", qPrintable(message));
    std::exit(2);
}

// Retries on EINTR. On EAGAIN it polls for up to 50 ms, at most nine times, before giving up. A
// write that returns 0 also gives up, and callers ignore the result.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    int stalls = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && ++stalls < 10) {
            pollfd p{fd, POLLOUT, 0}; // the reader is behind: give it a moment to drain
            ::poll(&p, 1, 50);
        } else {
            return false; // nobody reads the line: the reply is lost, as on a real cable
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ostrel-vmatrix");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "A simulated matrix switcher on a pseudo-terminal. Prints the terminal's path, then "
        "answers on it until stopped.");
    parser.addHelpOption();
    const QCommandLineOption modelOpt({"m", "model"}, "Model text (sets the dimensions).", "text",
                                      "AV-16x16");
    const QCommandLineOption idOpt({"i", "id"}, "Device identifier, one character.", "char", "A");
    const QCommandLineOption linkOpt({"l", "link"}, "Also make a symbolic link to the terminal.",
                                     "path");
    // -v stays --verbose, as it always was here (ostrel -v is the version).
    const QCommandLineOption verboseOpt({"v", "verbose"}, "Describe each command on stderr.");
    const QCommandLineOption versionOpt("version", "Print the version and exit.");
    // Faults of real devices, for trying what the program does about them.
    const QCommandLineOption dropOpt(
        "drop-within",
        "Drop every command that arrives within this many milliseconds of the previous one, as "
        "devices that cannot take bursts do.",
        "ms", "0");
    const QCommandLineOption changeOpt(
        "change-every",
        "Every this many seconds, switch one route by itself, as someone at the front panel "
        "would (the outputs take turns, each to the next input).",
        "s", "0");
    // A service that opens the terminal runs as a user of its own, with the serial devices'
    // group: the terminal is made theirs as a serial port is.
    const QCommandLineOption groupOpt(
        "group", "Give the terminal to this group (dialout, say), as a serial device is.", "name");
    const QCommandLineOption modeOpt(
        "mode", "The terminal's permissions, in octal (0660: its owner and group).", "octal");
    const QCommandLineOption delayOpt(
        "reply-delay", "Answer queries only this many milliseconds after they arrive.", "ms", "0");
    const QCommandLineOption dialectOpt(
        "dialect",
        "Answer in the command language of another family of matrices, as its control manual "
        "describes it: " + vmatrix::DialectMatrix::Names().join(", ") +
            ". The model still sets the dimensions; the identifier is not used.",
        "name");
    parser.addOptions(
        {modelOpt, idOpt, linkOpt, groupOpt, modeOpt, verboseOpt, versionOpt, dropOpt, changeOpt,
         delayOpt, dialectOpt});
    parser.process(app);
    if (parser.isSet(versionOpt)) {
        std::printf("ostrel-vmatrix %s\n", OSTREL_VERSION);
        return 0;
    }
    // Accepts a whole number from 0 to `most`, or exits naming the option by its last name, as in
    // "--drop-within".
    const auto count = [&](const QCommandLineOption& option, int most) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        if (!ok || value < 0 || value > most)
            fail("--" + option.names().constLast() + " takes a whole number from 0 to " +
                 QString::number(most));
        return value;
    };
    const int dropWithin = count(dropOpt, 3600000);
    const int changeEvery = count(changeOpt, 86400);
    const int replyDelay = count(delayOpt, 3600000);

    // The model travels in the matrix's character set.
    QStringEncoder toGbk("GBK");
    const QString modelText = parser.value(modelOpt);
    // Without a GBK encoder the model is sent as Latin-1.
    const QByteArray model =
        toGbk.isValid() ? QByteArray(toGbk.encode(modelText)) : modelText.toLatin1();
    // Checked here so that the matrix constructor's 16 by 16 fallback is never reached, and so
    // that the dimensions dereferenced below for a dialect exist.
    if (!vmatrix::VirtualMatrix::DimensionsOf(model))
        fail("the model text must name inputs and outputs, 1 to 128 each, like AV-16x16");
    std::unique_ptr<vmatrix::DialectMatrix> dialect;
    if (parser.isSet(dialectOpt)) {
        dialect = vmatrix::DialectMatrix::Create(parser.value(dialectOpt),
                                                 *vmatrix::VirtualMatrix::DimensionsOf(model));
        if (!dialect) fail("--dialect takes one of " + vmatrix::DialectMatrix::Names().join(", "));
    }
    const QByteArray id = parser.value(idOpt).toLatin1();
    // Repeats the identifier rules of VirtualMatrix: one printable, non-space byte that is not a
    // digit or a command sign.
    if (id.size() != 1 || id[0] <= ' ' || id[0] >= 0x7F ||
        QByteArray("0123456789!#*?<[({").contains(id[0]))
        fail("the identifier must be one letter or sign that is not part of the command syntax");

    // To fchown, -1 means leave the group unchanged.
    gid_t group = static_cast<gid_t>(-1);
    if (parser.isSet(groupOpt)) {
        const QByteArray name = parser.value(groupOpt).toLocal8Bit();
        const ::group* entry = ::getgrnam(name.constData());
        if (!entry) fail("--group: there is no group " + parser.value(groupOpt));
        group = entry->gr_gid;
    }
    mode_t mode = 0;
    if (parser.isSet(modeOpt)) {
        bool ok = false;
        // Base 8, so "660" and "0660" both give owner and group read and write.
        const uint value = parser.value(modeOpt).toUInt(&ok, 8);
        if (!ok || value > 0777) fail("--mode takes permissions in octal, from 0 to 0777");
        mode = static_cast<mode_t>(value);
    }

    // Non-blocking, so the read loop stops at EAGAIN instead of stalling the event loop.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        fail("cannot open a pseudo-terminal");
    const QByteArray slavePath = ::ptsname(master);
    // Holding the terminal open keeps the line alive while the program has it closed.
    const int slaveKeep = ::open(slavePath.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slaveKeep < 0) fail("cannot open " + QString::fromLocal8Bit(slavePath));
    // Ownership and mode are changed through the kept descriptor of the slave side.
    if (group != static_cast<gid_t>(-1) && ::fchown(slaveKeep, static_cast<uid_t>(-1), group) != 0)
        fail("--group: cannot give " + QString::fromLocal8Bit(slavePath) + " to the group " +
             parser.value(groupOpt) + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    if (parser.isSet(modeOpt) && ::fchmod(slaveKeep, mode) != 0)
        fail("--mode: cannot set the permissions of " + QString::fromLocal8Bit(slavePath) + ": " +
             QString::fromLocal8Bit(std::strerror(errno)));
    // Raw mode passes bytes through unchanged: no echo, no line editing, no CR or LF translation.
    termios tio{};
    if (::tcgetattr(slaveKeep, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveKeep, TCSANOW, &tio);
    }

    const QByteArray linkPath = QFile::encodeName(parser.value(linkOpt));
    if (!linkPath.isEmpty()) {
        // Only an existing symbolic link is replaced; any other file at that path makes symlink
        // fail and the program exit.
        if (QFileInfo(QString::fromLocal8Bit(linkPath)).isSymLink()) ::unlink(linkPath.constData());
        if (::symlink(slavePath.constData(), linkPath.constData()) != 0)
            fail("cannot create the link " + QString::fromLocal8Bit(linkPath));
    }

    // Printed and flushed before serving, so whoever started the program can read the path at
    // once.
    std::printf("%s\n", slavePath.constData());
    std::fflush(stdout);

    // The native matrix is always built and given the same drop window and log, so both always
    // have a defined state.
    vmatrix::VirtualMatrix matrix(model, id[0]);
    matrix.setDropWithin(dropWithin);
    if (dialect) dialect->setDropWithin(dropWithin);
    if (parser.isSet(verboseOpt)) {
        const auto log = [](const QString& line) {
            std::fprintf(stderr, "%s\n", qPrintable(line));
            std::fflush(stderr);
        };
        matrix.setLog(log);
        if (dialect) dialect->setLog(log);
    }
    // The matrix that answers: the native one, or the other family's.
    const auto feed = [&](const QByteArray& bytes, qint64 atMs) {
        return dialect ? dialect->feed(bytes, atMs) : matrix.feed(bytes, atMs);
    };

    // Restarted after every read, so it fires IdleGapMs after the last bytes and clears any
    // half-received command.
    QTimer idle;
    idle.setSingleShot(true);
    idle.setInterval(IdleGapMs);
    QObject::connect(&idle, &QTimer::timeout, [&] {
        matrix.lineIdle();
        if (dialect) dialect->lineIdle();
    });

    QElapsedTimer clock;
    clock.start();
    // Replies keep their order: each waits the same time after its query arrived.
    const auto answer = [&](const QByteArray& reply) {
        // With a delay, each reply is captured by value and handed to its own single-shot timer of
        // the same length.
        if (replyDelay == 0)
            writeAll(master, reply);
        else
            QTimer::singleShot(replyDelay, &app, [&, reply] { writeAll(master, reply); });
    };
    QSocketNotifier reader(master, QSocketNotifier::Read);
    // Drains everything pending, feeding each chunk with the time since start. The loop ends on
    // end-of-file or on any error other than EINTR, EAGAIN included.
    QObject::connect(&reader, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0) {
                const QByteArray reply = feed(QByteArray(buffer, n), clock.elapsed());
                if (!reply.isEmpty()) answer(reply);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        idle.start();
    });

    QTimer frontPanel;
    if (changeEvery > 0) {
        QObject::connect(&frontPanel, &QTimer::timeout, [&] {
            // The native matrix announces nothing on the line.
            if (!dialect) {
                matrix.frontPanelChange();
                return;
            }
            // Some families announce a front-panel switch on the line.
            if (const QByteArray said = dialect->frontPanelChange(); !said.isEmpty())
                writeAll(master, said);
        });
        // Seconds become milliseconds; the largest value, 86400 s, is 86,400,000 ms and fits in an
        // int.
        frontPanel.start(changeEvery * 1000);
    }

    // Signals arriving before this point still have their default action.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        fail("cannot set up signal handling");
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes most system calls interrupted by a signal resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    // A hang-up stops the program as well.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    QSocketNotifier stopper(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    const int rc = app.exec();

    if (!linkPath.isEmpty()) {
        // Remove the link only while it is still ours; another instance may have replaced it.
        char target[4096];
        // readlink does not null-terminate, so exactly n bytes are compared with the slave path.
        const ssize_t n = ::readlink(linkPath.constData(), target, sizeof target - 1);
        if (n > 0 && QByteArray(target, n) == slavePath) ::unlink(linkPath.constData());
    }
    ::close(slaveKeep);
    ::close(master);
    return rc;
}

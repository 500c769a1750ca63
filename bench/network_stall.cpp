// How long the window's event loop can be held by the network link while its server does not
// answer. A precise 1 ms timer ticks on the thread that owns the link; each scenario submits a
// few commands from inside the loop and runs until the link has dropped them all. Reported per
// scenario: the longest gap between two ticks, the 99th percentile of the gaps, and how long the
// commands took to be given up (the link's bounds, not the thread's).
//
//   build/bench-release/bench/network_stall [--commands N]      (bench/network_stall.sh builds it)
//
// Scenarios: a loopback listener whose accept queue is full, so connects hang until the link's
// own bound (by address and by a name that is looked up); a port where nobody listens (refused
// at once); a name that cannot be looked up. First, for comparison, 3 s without any command: what
// the machine itself does to the timer.

#include "link/MatrixLink.h"
#include "settings/DataU.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// A loopback port whose accept queue is full: connection attempts to it get no answer.
class FullListener {
public:
    FullListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 0) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("listener");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            fillers_.push_back(std::make_unique<QTcpSocket>());
            fillers_.back()->connectToHost(QHostAddress::LocalHost, port_);
            fillers_.back()->waitForConnected(200);
        }
    }
    ~FullListener() {
        fillers_.clear();
        ::close(fd_);
    }
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> fillers_;
};

quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd); // nobody listens there now
    return ntohs(address.sin_port);
}

void run(const char* scenario, const QByteArray& host, quint16 port, int commands,
         qint64 atLeastMs = 0) {
    ostrel::MatrixLink link;
    link.setSerialLink(false);
    link.setRemoteHost(host);
    link.setRemotePort(port);

    QElapsedTimer clock;
    std::vector<qint64> gaps; // microseconds
    qint64 last = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed() / 1000;
        gaps.push_back(now - last);
        last = now;
    });
    qint64 submittedAt = 0;
    QTimer::singleShot(20, [&] {
        submittedAt = clock.nsecsElapsed() / 1000;
        for (int i = 0; i < commands; ++i)
            link.SubmitCommand("A01<02!", false, i % 2 ? ostrel::Ask::Routing : ostrel::Ask::None);
    });
    clock.start();
    ticker.start(1);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (submittedAt > 0 && !link.isBusy() && clock.elapsed() >= atLeastMs) loop.quit();
    });
    check.start(10);
    loop.exec();
    const qint64 total = clock.nsecsElapsed() / 1000 - submittedAt;
    ticker.stop();

    std::sort(gaps.begin(), gaps.end());
    const qint64 longest = gaps.empty() ? 0 : gaps.back();
    const qint64 p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("%-34s %2d commands given up in %7.2f s; ticks %6zu, longest gap %6.2f ms, "
                "p99 %5.2f ms\n",
                scenario, commands, total / 1e6, gaps.size(), longest / 1e3, p99 / 1e3);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int commands = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--commands") == 0 && i + 1 < argc)
            commands = std::max(1, std::atoi(argv[++i]));
    }
    ostrel::InitSystemData();

    const FullListener full;
    run("no commands (the machine's noise)", "127.0.0.1", full.port(), 0, 3000);
    run("full accept queue, by address", "127.0.0.1", full.port(), commands);
    run("full accept queue, by name", "localhost", full.port(), commands);
    run("nobody listening", "127.0.0.1", closedPort(), commands);
    run("unknown name", "no-such-host.invalid", full.port(), commands);
    return 0;
}

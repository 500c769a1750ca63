// How long a switch takes from the routing core's call to its bytes being queued on the serial
// line, the program's own time: 10 000 switches of every kind (grid cells below and above port 99,
// port lists with a locked output left out, browser taps), each timed alone. Then the far end of
// the line is read whole and compared with what the core sent: every command once, in order.
// The same commands are then handed to the line directly, each timed alone, so that what the
// pipeline itself adds (validate, locks, bytes, record, history, read-back, announce) is the
// difference of the two.
// Run: build/release/bench/router_bench [switches]

#include "link/MatrixLink.h"
#include "routing/Router.h"
#include "settings/DataU.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

using namespace ostrel;

namespace {

// The far end of the line: a pty master whose bytes are kept.
class RecordedLine {
public:
    RecordedLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
        reader_ = std::thread([this] {
            char buffer[65536];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) break;
                std::lock_guard lock(mutex_);
                bytes_.append(buffer, static_cast<qsizetype>(n));
            }
        });
    }
    ~RecordedLine() {
        stop_ = true;
        reader_.join();
        ::close(master_);
    }
    QString slavePath() const { return slavePath_; }
    QByteArray bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    int master_ = -1;
    QString slavePath_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex mutex_;
    QByteArray bytes_;
};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    InitSystemData();

    RecordedLine line;
    MatrixLink link;
    link.setSerialLink(true);
    link.comm().setBaudRate(19200);
    if (!link.OpenDevice("COM1", line.slavePath())) return 1;

    QByteArray expected;
    std::vector<std::pair<QByteArray, bool>> commands;
    Router router{Router::Line{[&](const QByteArray& command, bool binary, Ask) {
                                   link.SubmitCommand(command, binary);
                                   expected += command; // no escapes in these commands
                                   commands.emplace_back(command, binary);
                               },
                               [&] { return link.isBusy(); }}};
    router.setDimensions({128, 128}, "AV-128x128");
    router.setDeviceIdText("A");
    router.setLocked(27, true);

    // The bench's own record of every command must not grow while a switch is timed.
    expected.reserve(static_cast<qsizetype>(count) * 64);
    commands.reserve(static_cast<std::size_t>(count) * 2);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    QElapsedTimer clock;
    for (int k = 0; k < count; ++k) {
        const int output = k % 128 + 1;
        const int input = (k * 7) % 128 + 1;
        clock.start();
        switch (k % 5) {
        case 0: router.switchCell(output, input, SwitchMode::All, Origin::Grid); break;
        case 4:
            router.switchRoutes({{output, input}, {output % 128 + 1, input}, {27, 3}},
                                SwitchMode::All, Origin::Browser);
            break;
        case 1: router.switchCell(output, input, SwitchMode::VideoOnly, Origin::Browser); break;
        case 2:
            router.switchPortList(QByteArray::number(output) + " " + QByteArray::number(input) +
                                      " 27 1 " + QByteArray::number(input) + " 2",
                                  Origin::Preset);
            break;
        default: router.switchCell(output, input, SwitchMode::AudioOnly, Origin::ControlPage);
        }
        micros.push_back(static_cast<double>(clock.nsecsElapsed()) / 1000.0);
        // The event loop carries the queued bytes to the device, as between operators' clicks.
        if (k % 64 == 63) QCoreApplication::processEvents();
    }
    // The same bytes straight to the line: what a switch would cost without the core.
    for (int k = 0; k < 64; ++k) QCoreApplication::processEvents();
    std::vector<double> direct;
    direct.reserve(commands.size());
    for (std::size_t k = 0; k < commands.size(); ++k) {
        clock.start();
        link.SubmitCommand(commands[k].first, commands[k].second);
        direct.push_back(static_cast<double>(clock.nsecsElapsed()) / 1000.0);
        expected += commands[k].first;
        if (k % 64 == 63) QCoreApplication::processEvents();
    }
    QElapsedTimer drain;
    drain.start();
    while ((link.comm().queuedBytes() > 0 || line.bytes().size() < expected.size()) &&
           drain.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    const QByteArray received = line.bytes();
    std::printf("switches %d, bytes %lld\n", count, static_cast<long long>(expected.size()));
    std::printf("core call to queued on the line: p50 %.1f us, p99 %.1f us, max %.1f us\n",
                percentile(micros, 0.50), percentile(micros, 0.99),
                *std::max_element(micros.begin(), micros.end()));
    std::printf("the same commands straight to the line: p50 %.1f us, p99 %.1f us\n",
                percentile(direct, 0.50), percentile(direct, 0.99));
    std::printf("added by the pipeline at p99: %.1f us\n",
                percentile(micros, 0.99) - percentile(direct, 0.99));
    const bool exact = received == expected;
    std::printf("line received every command once, in order: %s\n", exact ? "yes" : "NO");
    return exact ? 0 : 2;
}

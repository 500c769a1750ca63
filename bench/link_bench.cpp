// How long a serial command holds its caller: SendViaSerial only queues, so it should cost
// microseconds whatever the line speed, on the window's thread and on a server worker alike.
// The line is a pseudo-terminal whose far end is drained by a reader thread.

#include "link/MatrixLink.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// The far end of the line: a pty master read empty until stopped.
class DrainedLine {
public:
    DrainedLine() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
        reader_ = std::thread([this] {
            char buffer[8192];
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::read(master_, buffer, sizeof buffer) <= 0) break;
            }
        });
    }
    ~DrainedLine() {
        stop_ = true;
        reader_.join();
        ::close(master_);
    }
    QString slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    QString slavePath_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

struct OpenLink {
    OpenLink() {
        link.comm().setBaudRate(19200);
        link.comm().setPortName(line.slavePath());
        if (!link.comm().open()) std::abort();
        link.setPortFlags({true, true});
    }
    // Lets the event loop hand the queued bytes to the device between batches.
    void drain() {
        while (link.comm().queuedBytes() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    DrainedLine line;
    ostrel::MatrixLink link;
};

constexpr int Batch = 64;

void BM_SendViaSerial_WindowThread(benchmark::State& state) {
    OpenLink open;
    const QByteArray command(static_cast<qsizetype>(state.range(0)), '*');
    for (auto _ : state) {
        for (int i = 0; i < Batch; ++i)
            open.link.SendViaSerial(command);
        state.PauseTiming();
        open.drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(BM_SendViaSerial_WindowThread)->Arg(8)->Arg(64)->Arg(10240);

void BM_SendViaSerial_WorkerThread(benchmark::State& state) {
    OpenLink open;
    const QByteArray command(static_cast<qsizetype>(state.range(0)), '*');
    for (auto _ : state) {
        std::chrono::nanoseconds spent{};
        std::thread worker([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < Batch; ++i)
                open.link.SendViaSerial(command);
            spent = std::chrono::steady_clock::now() - start;
        });
        worker.join();
        state.SetIterationTime(std::chrono::duration<double>(spent).count());
        open.drain();
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(BM_SendViaSerial_WorkerThread)->Arg(8)->Arg(64)->Arg(10240)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

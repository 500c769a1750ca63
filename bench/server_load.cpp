// Load client for a serial-over-TCP server: creates a pseudo-terminal standing in for the matrix,
// starts the server under test on its slave side, sends a stream of distinct framed requests
// (one TCP connection per request, a fixed number of concurrent clients, each client closing
// right after its send as the program's own network link does, and starting its next request
// once the previous one is on the terminal) and times each request from the start of its
// connect to the moment its last byte appears on the terminal.
//
//   server_load --port P [--clients 10] [--requests 2000] [--give-up-ms 500] [--hold] [--size N]
//               [--interval-us N]
//               -- cmd {PTY}
//
// A request that has not reached the terminal after --give-up-ms counts as lost, and its client
// goes on; lost requests therefore cost the server under test that much time each. With --hold a
// client keeps its connection open until its request is on the terminal (kinder to relays that
// drop what is still in flight when the client goes). With --size every request is N bytes
// (at least 7) instead of 15 to 47. With --interval-us each client starts at most one request
// per interval, so that servers are compared at the same load rather than each at its own
// saturation.
//
// Prints key=value lines: requests, intact, lost, damaged, seconds, throughput (requests/s),
// median_ms, p99_ms, max_ms.

#include "PtyServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int fixedSize = 0; // --size: every request this many bytes (at least 7)

std::string frame(int id) {
    // Letters only: under XON/XOFF the bytes 0x11 and 0x13 are flow control.
    if (fixedSize > 0) {
        std::string text = "<";
        for (int i = 0, rest = id; i < 5; ++i, rest /= 26)
            text += char('a' + rest % 26);
        return text + std::string(static_cast<std::size_t>(fixedSize - 7), 'z') + ">";
    }
    return "<" + std::to_string(id) + ":" + std::string(8 + id % 33, char('a' + id % 26)) + ">";
}

// The request number a frame carries, or -1.
int frameId(const std::string& piece) {
    if (piece.size() < 2 || piece[0] != '<') return -1;
    if (fixedSize > 0) {
        if (piece.size() != static_cast<std::size_t>(fixedSize)) return -1;
        int id = 0;
        for (int i = 5; i >= 1; --i) {
            const char c = piece[static_cast<std::size_t>(i)];
            if (c < 'a' || c > 'z') return -1;
            id = id * 26 + (c - 'a');
        }
        return id;
    }
    return piece.find(':') != std::string::npos ? std::atoi(piece.c_str() + 1) : -1;
}

void usage() {
    std::fprintf(
        stderr,
        "usage: server_load --port P [--clients N] [--requests N] [--give-up-ms N] [--hold] "
        "[--size N] [--interval-us N] -- "
        "command {PTY}\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    int clients = 10, total = 2000, giveUpMs = 500, intervalUs = 0;
    bool hold = false;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        else if (arg == "--clients" && i + 1 < argc)
            clients = std::atoi(argv[++i]);
        else if (arg == "--requests" && i + 1 < argc)
            total = std::atoi(argv[++i]);
        else if (arg == "--interval-us" && i + 1 < argc)
            intervalUs = std::atoi(argv[++i]);
        else if (arg == "--size" && i + 1 < argc)
            fixedSize = std::max(7, std::atoi(argv[++i]));
        else if (arg == "--hold")
            hold = true;
        else if (arg == "--give-up-ms" && i + 1 < argc)
            giveUpMs = std::atoi(argv[++i]);
        else if (arg == "--") {
            for (++i; i < argc; ++i)
                command += std::string(command.empty() ? "" : " ") + argv[i];
        } else
            usage();
    }
    if (port == 0 || clients <= 0 || total <= 0 || command.empty()) usage();

    PtyServer pty(command);
    if (!pty.started()) return 1;
    const int master = pty.master();
    if (!pty.waitUntilListening(port, std::chrono::seconds(20))) {
        std::fprintf(stderr, "server_load: nothing listens on port %u\n", port);
        pty.stop();
        return 1;
    }

    std::vector<Clock::time_point> started(static_cast<std::size_t>(total));
    std::vector<Clock::time_point> arrived(static_cast<std::size_t>(total));
    std::vector<int> seen(static_cast<std::size_t>(total), 0);
    std::atomic<int> damaged{0}, arrivedCount{0};
    std::atomic<bool> readerDone{false};
    std::mutex arrivalMutex;
    std::condition_variable arrival;

    std::thread reader([&] {
        std::string pending;
        char buffer[65536];
        while (!readerDone) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) continue;
            const auto now = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('>')) != std::string::npos) {
                const std::string piece = pending.substr(0, end + 1);
                pending.erase(0, end + 1);
                const int id = frameId(piece);
                if (id < 0 || id >= total || piece != frame(id)) {
                    ++damaged;
                    continue;
                }
                std::lock_guard lock(arrivalMutex);
                if (seen[static_cast<std::size_t>(id)]++ == 0) {
                    arrived[static_cast<std::size_t>(id)] = now;
                    ++arrivedCount;
                }
                arrival.notify_all();
            }
        }
    });

    std::atomic<int> next{0}, failedConnects{0};
    int rampedUp = 0; // under arrivalMutex
    const auto begin = Clock::now();
    std::vector<std::thread> senders;
    for (int c = 0; c < clients; ++c) {
        senders.emplace_back([&, c] {
            // Clients join one after another, each once the one before has had its first
            // request on the line: ten SYNs in the same instant would overflow a listen queue of
            // five and measure the kernel's one-second SYN retry instead of the server.
            {
                std::unique_lock lock(arrivalMutex);
                arrival.wait(lock, [&] { return rampedUp >= c; });
            }
            bool first = true;
            auto slot = Clock::now();
            for (int id; (id = next++) < total;) {
                // Paced: each client starts a request every interval at most, so every server
                // sees the same load, below what either can take.
                if (intervalUs > 0) {
                    slot += std::chrono::microseconds(intervalUs);
                    std::this_thread::sleep_until(slot);
                }
                const std::string bytes = frame(id);
                started[static_cast<std::size_t>(id)] = Clock::now();
                const int fd = ConnectLoopback(port);
                if (fd < 0) {
                    ++failedConnects;
                    continue;
                }
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (!hold) {
                    ::shutdown(fd, SHUT_RDWR);
                    ::close(fd);
                }
                // A client is one request in flight: the next starts once this one is on the
                // line (or given up), so at most `clients` requests are outstanding.
                std::unique_lock lock(arrivalMutex);
                arrival.wait_for(lock, std::chrono::milliseconds(giveUpMs),
                                 [&] { return seen[static_cast<std::size_t>(id)] > 0; });
                if (hold) {
                    lock.unlock();
                    ::shutdown(fd, SHUT_RDWR);
                    ::close(fd);
                    lock.lock();
                }
                if (first) {
                    first = false;
                    ++rampedUp;
                    arrival.notify_all();
                }
            }
            if (first) {
                std::lock_guard lock(arrivalMutex);
                ++rampedUp;
                arrival.notify_all();
            }
        });
    }
    for (std::thread& t : senders)
        t.join();
    // Stragglers still on their way to the terminal get a bounded grace period.
    const auto grace = Clock::now() + std::chrono::seconds(10);
    while (arrivedCount < total - failedConnects && Clock::now() < grace) {
        pollfd none{};
        ::poll(&none, 0, 5);
    }
    readerDone = true;
    reader.join();
    pty.stop();

    std::vector<double> latencies;
    Clock::time_point last = begin;
    int intact = 0, duplicated = 0;
    for (int id = 0; id < total; ++id) {
        const auto i = static_cast<std::size_t>(id);
        if (seen[i] == 0) continue;
        ++intact;
        duplicated += seen[i] - 1;
        last = std::max(last, arrived[i]);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(arrived[i] - started[i]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double q) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(q * double(latencies.size())))];
    };
    const double seconds = std::chrono::duration<double>(last - begin).count();
    std::printf("requests=%d\nintact=%d\nlost=%d\ndamaged=%d\nduplicated=%d\nfailed_connects=%d\n"
                "seconds=%.3f\nthroughput=%.1f\nmedian_ms=%.3f\np99_ms=%.3f\nmax_ms=%.3f\n",
                total, intact, total - intact, damaged.load(), duplicated, failedConnects.load(),
                seconds, seconds > 0 ? intact / seconds : 0.0, percentile(0.5), percentile(0.99),
                latencies.empty() ? 0.0 : latencies.back());
    return intact == total && damaged == 0 && duplicated == 0 ? 0 : 1;
}

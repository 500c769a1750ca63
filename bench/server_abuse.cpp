// Abuse load for the control server: creates a pseudo-terminal standing in for the matrix, starts
// the server under test on its slave side ({PTY} in the command) and runs two scenarios.
//
//   server_abuse --port P [--silent 40] [--requests 200] [--burst 1000] [--burst-threads 50]
//                -- command {PTY}
//
// 1. Silent clients: --silent clients from 127.0.0.2 connect, send nothing, and reconnect as
//    soon as the server closes them. Meanwhile one normal client from 127.0.0.3 makes
//    --requests requests one after another, each timed from the start of its connect to the
//    server's close of the connection (the request has been handled).
// 2. Burst: --burst clients connect and close at once, from --burst-threads threads as fast as
//    they can; each connect is timed (a dropped connection attempt is retried by the kernel a
//    second later, which shows as a stall).
//
// Prints key=value lines: normal_requests, normal_served, normal_p50_ms, normal_p95_ms,
// normal_max_ms, silent_connections, burst_clients, burst_failed, burst_stalls (connects of a
// second or more), burst_max_ms, burst_seconds.

#include "PtyServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int connectFrom(const char* from, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection or `boundMs` passes; true when it closed.
bool waitForClose(int fd, int boundMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    char buffer[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * double(values.size())))];
}

void usage() {
    std::fprintf(stderr, "usage: server_abuse --port P [--silent N] [--requests N] [--burst N] "
                         "[--burst-threads N] -- command {PTY}\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    int silent = 40, requests = 200, burst = 1000, burstThreads = 50;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&] { return i + 1 < argc ? std::atoi(argv[++i]) : (usage(), 0); };
        if (arg == "--port") port = static_cast<unsigned short>(number());
        else if (arg == "--silent") silent = number();
        else if (arg == "--requests") requests = number();
        else if (arg == "--burst") burst = number();
        else if (arg == "--burst-threads") burstThreads = number();
        else if (arg == "--") {
            for (++i; i < argc; ++i)
                command += std::string(command.empty() ? "" : " ") + argv[i];
        } else
            usage();
    }
    if (port == 0 || requests <= 0 || burstThreads <= 0 || command.empty()) usage();

    PtyServer pty(command);
    if (!pty.started()) return 1;
    const int master = pty.master();
    if (!pty.waitUntilListening(port, std::chrono::seconds(20))) {
        std::fprintf(stderr, "server_abuse: nothing listens on port %u\n", port);
        pty.stop();
        return 1;
    }
    // The terminal is drained so that the server's writes never fill it.
    std::atomic<bool> done{false};
    std::thread drain([&] {
        char buffer[4096];
        while (!done) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) [[maybe_unused]] auto n = ::read(master, buffer, sizeof buffer);
        }
    });

    // 1. Silent reconnecting clients against one normal client.
    std::atomic<bool> stopSilent{false};
    std::atomic<long> silentConnections{0};
    std::vector<std::thread> silentThreads;
    for (int s = 0; s < silent; ++s)
        silentThreads.emplace_back([&] {
            while (!stopSilent) {
                const int fd = connectFrom("127.0.0.2", port);
                if (fd < 0) continue;
                ++silentConnections;
                while (!stopSilent && !waitForClose(fd, 200)) {
                }
                ::close(fd);
            }
        });
    // Let the silent clients take what they can before the normal client starts.
    ::poll(nullptr, 0, 500);
    std::vector<double> normal;
    int served = 0;
    for (int r = 0; r < requests; ++r) {
        const auto start = Clock::now();
        const int fd = connectFrom("127.0.0.3", port);
        if (fd < 0) continue;
        ::send(fd, "?", 1, MSG_NOSIGNAL);
        if (waitForClose(fd, 10000)) { // unserved after 10 s counts as not served
            ++served;
            normal.push_back(msSince(start));
        }
        ::close(fd);
    }
    stopSilent = true;
    for (std::thread& t : silentThreads)
        t.join();

    // 2. A burst of connect-and-close clients.
    std::atomic<int> nextClient{0}, failed{0}, stalls{0};
    std::vector<double> connectMs(static_cast<std::size_t>(burst), 0.0);
    const auto burstStart = Clock::now();
    std::vector<std::thread> burstThreadsList;
    for (int t = 0; t < burstThreads; ++t)
        burstThreadsList.emplace_back([&] {
            for (int id; (id = nextClient++) < burst;) {
                const auto start = Clock::now();
                const int fd = connectFrom(nullptr, port);
                const double ms = msSince(start);
                connectMs[static_cast<std::size_t>(id)] = ms;
                if (ms >= 1000) ++stalls;
                if (fd < 0) {
                    ++failed;
                    continue;
                }
                ::close(fd);
            }
        });
    for (std::thread& t : burstThreadsList)
        t.join();
    const double burstSeconds = msSince(burstStart) / 1000;

    done = true;
    drain.join();
    pty.stop();
    std::printf("normal_requests=%d\nnormal_served=%d\nnormal_p50_ms=%.3f\nnormal_p95_ms=%.3f\n"
                "normal_max_ms=%.3f\nsilent_connections=%ld\nburst_clients=%d\nburst_failed=%d\n"
                "burst_stalls=%d\nburst_max_ms=%.3f\nburst_seconds=%.3f\n",
                requests, served, percentile(normal, 0.5), percentile(normal, 0.95),
                normal.empty() ? 0.0 : *std::max_element(normal.begin(), normal.end()),
                silentConnections.load(), burst, failed.load(), stalls.load(),
                *std::max_element(connectMs.begin(), connectMs.end()), burstSeconds);
    return 0;
}

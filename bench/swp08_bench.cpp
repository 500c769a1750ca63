// A SW-P-08 connect's way to the matrix: from the moment a client writes a connect to the moment
// the switch's last byte is on the pseudo-terminal standing in for the matrix, over --count
// connects on one connection, one at a time. Starts the server under test on the terminal's
// slave side, lets its start-up queries go by, then alternates one destination between two
// sources so that every connect is a switch.
//
//   swp08_bench --port P [--count 10000] [--settle-ms 3000] -- command {PTY}
//   e.g. swp08_bench --port 28910 -- build/bench-release/src/app/ostrel --server \
//            --device {PTY} --port 0 --bind 127.0.0.1 --swp08 28910
//
// The time includes the listener's hold for a second level (a few milliseconds after the last
// connect), which is what a client sees. Prints key=value lines, times in microseconds:
// connects, lost, p50_us, p90_us, p99_us, max_us, mean_us.

#include "PtyServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string frame(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> body(data);
    unsigned sum = static_cast<unsigned>(data.size());
    for (const unsigned char c : data)
        sum += c;
    body.push_back(static_cast<unsigned char>(data.size()));
    body.push_back(static_cast<unsigned char>((0x100 - (sum & 0xFF)) & 0xFF));
    std::string wire = "\x10\x02";
    for (const unsigned char c : body) {
        wire += static_cast<char>(c);
        if (c == 0x10) wire += '\x10';
    }
    return wire + "\x10\x03";
}

// Reads what arrives on `fd` within `ms`; the bytes, empty when none.
std::string readFor(int fd, int ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, ms) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        ms = 0;
    }
    return got;
}

} // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    int count = 10000;
    int settleMs = 3000;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        } else if (a == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else if (a == "--settle-ms" && i + 1 < argc) {
            settleMs = std::atoi(argv[++i]);
        } else if (a == "--") {
            for (++i; i < argc; ++i)
                command += std::string(command.empty() ? "" : " ") + argv[i];
        } else {
            std::fprintf(stderr, "usage: swp08_bench --port P [--count N] -- command {PTY}\n");
            return 2;
        }
    }
    if (port == 0 || command.empty() || count < 1) {
        std::fprintf(stderr, "usage: swp08_bench --port P [--count N] -- command {PTY}\n");
        return 2;
    }
    PtyServer server("exec " + command + " 2>/dev/null");
    if (!server.started() || !server.waitUntilListening(port, std::chrono::seconds(30))) {
        std::fprintf(stderr, "the server did not listen on port %u\n", port);
        return 1;
    }
    const int client = ConnectLoopback(port);
    if (client < 0) return 1;
    // The start-up queries of the model and the routing go unanswered: let them time out.
    readFor(server.master(), settleMs);

    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(count));
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        // Destination 1 from source 1 or 2 in turn: "X01[01!" or "X01[02!" on the line.
        const std::string connect =
            frame({0x02, 0x00, 0x00, 0x00, static_cast<unsigned char>(i % 2)});
        const auto start = std::chrono::steady_clock::now();
        if (::write(client, connect.data(), connect.size()) != static_cast<ssize_t>(connect.size()))
            return 1;
        std::string line;
        const auto deadline = start + std::chrono::seconds(2);
        while (line.find('!') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            line += readFor(server.master(), 50);
        const auto end = std::chrono::steady_clock::now();
        if (line.find('!') == std::string::npos) {
            ++lost;
            continue;
        }
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        // The client's ACK and the announcements, read so that they never back up.
        readFor(client, 0);
    }
    ::close(client);
    server.stop();
    std::sort(times.begin(), times.end());
    const auto at = [&](double q) {
        return times.empty() ? 0.0 : times[static_cast<std::size_t>(q * (times.size() - 1))];
    };
    double sum = 0;
    for (const double t : times)
        sum += t;
    std::printf("connects=%d\nlost=%d\np50_us=%.0f\np90_us=%.0f\np99_us=%.0f\nmax_us=%.0f\n"
                "mean_us=%.0f\n",
                count, lost, at(0.5), at(0.9), at(0.99), times.empty() ? 0.0 : times.back(),
                times.empty() ? 0.0 : sum / static_cast<double>(times.size()));
    return lost == 0 ? 0 : 1;
}

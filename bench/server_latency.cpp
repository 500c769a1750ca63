// Open-loop latency of a serial-over-TCP server. Creates a pseudo-terminal standing in for the
// matrix, starts the server under test on its slave side, and offers it requests at a fixed rate
// whether or not it keeps up: arrivals are scheduled in advance (evenly spaced, or Poisson with a
// fixed seed, so every server gets the same schedule), each request is one TCP connection that
// sends one distinct framed request and is held open until the request's bytes are on the
// terminal, and at most --max-conns connections are open at once; a request whose time comes
// while that many are open waits for one to end, and the wait counts.
//
//   server_latency --port P [--rate R] [--seconds 10] [--warmup 1] [--arrivals poisson|uniform]
//                  [--max-conns 10] [--size 7] [--give-up-ms 3000] [--seed 1] [--keep-open]
//                  -- command {PTY}
//
// Each request is timed twice, to the moment its last byte is read from the terminal: from the
// start of its connect() (what the server costs), and from its scheduled time (what a client
// waiting its turn sees, without leaving out the requests a slow server delays). Requests of the
// first --warmup seconds are sent but not counted. --rate 0 measures capacity instead: every
// connection that ends is replaced at once, and the rate achieved is the result.
//
// --keep-open holds one more connection, idle, for the whole run: a relay that closes its device
// when its last client leaves then keeps it open. A request still not on the terminal after
// --give-up-ms is lost; one whose connection the server closed without delivering it is given
// 100 ms more.
//
// Single-threaded on purpose: one epoll loop connects, sends and reads the terminal, so the
// measurement adds no thread hand-offs of its own and is the same for every server.
//
// Prints key=value lines (times in microseconds): requests, delivered, lost, damaged,
// failed_connects, offered_rate, achieved_rate, waited (requests that found every connection
// busy), connect_{p10,p50,p90,p99,max,mean}_us, sched_{...}_us, server_cpu_us_per_request,
// load_cpu_us_per_request, machine_busy_pct and others_busy_pct (the machine's processors over
// the counted part, and their share not used by the server or by this program).

#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <time.h>
#include <vector>

namespace {

std::int64_t nowNs() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// "<" five letters (the id, base 26), filler, ">": letters only, since under XON/XOFF the bytes
// 0x11 and 0x13 are flow control. The smallest frame is 7 bytes.
std::string frame(int id, int size) {
    std::string text = "<";
    for (int i = 0, rest = id; i < 5; ++i, rest /= 26)
        text += char('a' + rest % 26);
    return text + std::string(static_cast<std::size_t>(size - 7), 'z') + ">";
}

int frameId(const std::string& piece, int size) {
    if (piece.size() != static_cast<std::size_t>(size) || piece[0] != '<') return -1;
    int id = 0;
    for (int i = 5; i >= 1; --i) {
        const char c = piece[static_cast<std::size_t>(i)];
        if (c < 'a' || c > 'z') return -1;
        id = id * 26 + (c - 'a');
    }
    return piece == frame(id, size) ? id : -1;
}

// Jiffies of the whole machine: busy and total, over every processor.
struct MachineTime {
    std::uint64_t busy = 0, total = 0;
};
MachineTime machineTime() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    MachineTime t;
    std::uint64_t value;
    for (int field = 0; field < 10 && stat >> value; ++field) {
        t.total += value;
        if (field != 3 && field != 4) t.busy += value; // idle, iowait
    }
    return t;
}

// User and system jiffies of a process, all its threads.
std::uint64_t processTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')'); // the command name may hold spaces
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return utime + stime;
}

struct Stats {
    double p10 = 0, p50 = 0, p90 = 0, p99 = 0, max = 0, mean = 0;
};
Stats summarise(std::vector<double> values) {
    Stats s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const auto rank = [&](double q) {
        const auto at = static_cast<std::size_t>(std::ceil(q * double(values.size())));
        return values[std::min(values.size() - 1, at > 0 ? at - 1 : 0)];
    };
    s.p10 = rank(0.10);
    s.p50 = rank(0.50);
    s.p90 = rank(0.90);
    s.p99 = rank(0.99);
    s.max = values.back();
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / double(values.size());
    return s;
}

void usage() {
    std::fprintf(stderr, "usage: server_latency --port P [--rate R] [--seconds S] [--warmup S] "
                         "[--arrivals poisson|uniform] [--max-conns N] [--size N] [--give-up-ms N] "
                         "[--seed N] [--keep-open] -- command {PTY}\n");
    std::exit(2);
}

constexpr std::int64_t ClosedGraceNs = 100'000'000;

struct Request {
    std::int64_t scheduled = 0, connected = 0, delivered = 0;
    std::int64_t giveUpAt = 0;
    int fd = -1;
    bool sent = false, done = false, lost = false, waited = false;
};

} // namespace

int main(int argc, char** argv) {
    unsigned short port = 0;
    double rate = 0, seconds = 10, warmup = 1;
    int maxConns = 10, size = 7, giveUpMs = 3000;
    unsigned seed = 1;
    bool poisson = true, keepOpen = false;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--port" && hasValue)
            port = static_cast<unsigned short>(std::atoi(argv[++i]));
        else if (arg == "--rate" && hasValue)
            rate = std::atof(argv[++i]);
        else if (arg == "--seconds" && hasValue)
            seconds = std::atof(argv[++i]);
        else if (arg == "--warmup" && hasValue)
            warmup = std::atof(argv[++i]);
        else if (arg == "--arrivals" && hasValue) {
            const std::string kind = argv[++i];
            if (kind != "poisson" && kind != "uniform") usage();
            poisson = kind == "poisson";
        } else if (arg == "--max-conns" && hasValue)
            maxConns = std::atoi(argv[++i]);
        else if (arg == "--size" && hasValue)
            size = std::max(7, std::atoi(argv[++i]));
        else if (arg == "--give-up-ms" && hasValue)
            giveUpMs = std::atoi(argv[++i]);
        else if (arg == "--seed" && hasValue)
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--keep-open")
            keepOpen = true;
        else if (arg == "--") {
            for (++i; i < argc; ++i)
                command += std::string(command.empty() ? "" : " ") + argv[i];
        } else
            usage();
    }
    if (port == 0 || rate < 0 || seconds <= 0 || warmup < 0 || maxConns <= 0 || giveUpMs <= 0 ||
        command.empty())
        usage();
    // Timers of this program fire when asked, not up to 50 us later.
    ::prctl(PR_SET_TIMERSLACK, 1UL);

    // The schedule, relative to the start: the same for every server with the same options.
    const bool closedLoop = rate == 0;
    const std::int64_t warmupNs = std::int64_t(warmup * 1e9);
    const std::int64_t endNs = warmupNs + std::int64_t(seconds * 1e9);
    std::vector<std::int64_t> offsets;
    if (!closedLoop) {
        std::mt19937_64 random(seed);
        std::exponential_distribution<double> gap(rate);
        for (double at = 0; at * 1e9 < double(endNs);) {
            offsets.push_back(std::int64_t(at * 1e9));
            at = poisson ? at + gap(random) : double(offsets.size()) / rate;
        }
    }
    if (offsets.size() >= 26u * 26 * 26 * 26 * 26) usage(); // ids are five letters

    PtyServer pty(command);
    if (!pty.started()) return 1;
    const int master = pty.master();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!pty.waitUntilListening(port, std::chrono::seconds(20))) {
        std::fprintf(stderr, "server_latency: nothing listens on port %u\n", port);
        return 1;
    }
    const int holder = keepOpen ? ConnectLoopback(port) : -1;
    if (keepOpen && holder < 0) {
        std::fprintf(stderr, "server_latency: cannot hold a connection open\n");
        return 1;
    }

    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Events carry the request index; these two stand apart.
    constexpr std::uint64_t MasterTag = ~0ull, TimerTag = ~0ull - 1;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = MasterTag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, master, &event);
    event.data.u64 = TimerTag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &event);

    std::vector<Request> requests;
    requests.reserve(closedLoop ? 1u << 16 : offsets.size());
    std::deque<std::size_t> waiting; // due, no connection free yet
    std::size_t waitingMarked = 0;   // how many at the front of `waiting` are marked as waiting
    std::vector<std::size_t> open;   // connections in flight
    std::size_t scheduledSoFar = 0;
    int damaged = 0, failedConnects = 0, lateArrivals = 0;
    std::string pending; // terminal bytes not yet a whole frame

    // Starts with a pause, so the first arrivals are not already late.
    const std::int64_t start = nowNs() + 20'000'000;
    const std::int64_t countFrom = start + warmupNs;
    MachineTime machineBefore{};
    std::uint64_t serverBefore = 0;
    rusage selfBefore{};
    bool countingStarted = false;

    const auto finish = [&](std::size_t i) {
        Request& r = requests[i];
        if (r.fd >= 0) ::close(r.fd);
        r.fd = -1;
        open.erase(std::find(open.begin(), open.end(), i));
    };
    const auto launch = [&](std::size_t i, std::int64_t now) {
        Request& r = requests[i];
        const std::string bytes = frame(static_cast<int>(i), size);
        r.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        r.connected = now;
        const int result = ::connect(r.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (result != 0 && errno != EINPROGRESS) {
            ++failedConnects;
            ::close(r.fd);
            r.fd = -1;
            r.lost = true;
            return;
        }
        r.giveUpAt = now + std::int64_t(giveUpMs) * 1'000'000;
        open.push_back(i);
        // On loopback the handshake is usually over when connect() returns, even though it
        // says "in progress": the bytes follow at once, as from a client that connects and
        // sends. Otherwise they go when the connection is writable.
        r.sent = ::send(r.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(bytes.size());
        epoll_event e{};
        e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
        e.data.u64 = i;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, r.fd, &e);
    };
    const auto readTerminal = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            const std::int64_t now = nowNs();
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = pending.find('>')) != std::string::npos) {
                const int id = frameId(pending.substr(0, end + 1), size);
                pending.erase(0, end + 1);
                if (id < 0 || static_cast<std::size_t>(id) >= requests.size() ||
                    requests[static_cast<std::size_t>(id)].done) {
                    ++damaged; // broken, unknown, or a second copy
                    continue;
                }
                Request& r = requests[static_cast<std::size_t>(id)];
                if (r.lost) {
                    ++lateArrivals; // after it was given up: still lost
                    continue;
                }
                r.done = true;
                r.delivered = now;
                if (r.fd >= 0) finish(static_cast<std::size_t>(id));
            }
        }
    };

    for (;;) {
        const std::int64_t now = nowNs();
        if (!countingStarted && now >= countFrom) {
            countingStarted = true;
            machineBefore = machineTime();
            serverBefore = processTicks(pty.pid());
            ::getrusage(RUSAGE_SELF, &selfBefore);
        }
        // Arrivals that are due join the queue; closed loop keeps every connection busy.
        if (closedLoop) {
            while (now < start + endNs && open.size() + waiting.size() < std::size_t(maxConns)) {
                requests.push_back({});
                requests.back().scheduled = now;
                waiting.push_back(requests.size() - 1);
            }
        } else {
            for (; scheduledSoFar < offsets.size() && start + offsets[scheduledSoFar] <= now;
                 ++scheduledSoFar) {
                requests.push_back({});
                requests.back().scheduled = start + offsets[scheduledSoFar];
                waiting.push_back(requests.size() - 1);
            }
        }
        while (!waiting.empty() && open.size() < std::size_t(maxConns)) {
            const std::size_t i = waiting.front();
            waiting.pop_front();
            if (waitingMarked > 0) --waitingMarked;
            launch(i, nowNs());
        }
        // Whatever is still due found every connection busy.
        for (; waitingMarked < waiting.size(); ++waitingMarked)
            requests[waiting[waitingMarked]].waited = true;
        // Given up: never delivered in time.
        std::int64_t nextDeadline = INT64_MAX;
        for (std::size_t k = 0; k < open.size();) {
            Request& r = requests[open[k]];
            if (now >= r.giveUpAt) {
                r.lost = true;
                finish(open[k]);
                continue;
            }
            nextDeadline = std::min(nextDeadline, r.giveUpAt);
            ++k;
        }
        const bool arrivalsLeft =
            closedLoop ? now < start + endNs : scheduledSoFar < offsets.size();
        if (!arrivalsLeft && waiting.empty() && open.empty()) break;

        // Sleep until the next arrival, the next give-up, or an event.
        std::int64_t wakeAt = nextDeadline;
        if (!closedLoop && scheduledSoFar < offsets.size())
            wakeAt = std::min(wakeAt, start + offsets[scheduledSoFar]);
        if (closedLoop && now < start + endNs) wakeAt = std::min(wakeAt, start + endNs);
        if (wakeAt != INT64_MAX) {
            itimerspec when{};
            when.it_value.tv_sec = wakeAt / 1'000'000'000;
            when.it_value.tv_nsec = wakeAt % 1'000'000'000;
            ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
        }
        epoll_event events[64];
        const int ready = ::epoll_wait(epoll, events, 64, wakeAt == INT64_MAX ? 1000 : -1);
        if (ready < 0 && errno != EINTR) return 1;
        // The terminal first: its bytes are the times being measured.
        for (int k = 0; k < ready; ++k)
            if (events[k].data.u64 == MasterTag) readTerminal();
        for (int k = 0; k < ready; ++k) {
            const std::uint64_t tag = events[k].data.u64;
            if (tag == MasterTag) continue;
            if (tag == TimerTag) {
                std::uint64_t expirations;
                [[maybe_unused]] const ssize_t n = ::read(timer, &expirations, sizeof expirations);
                continue;
            }
            Request& r = requests[tag];
            if (r.fd < 0) continue;
            if (!r.sent && (events[k].events & EPOLLOUT)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(r.fd, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) {
                    const std::string bytes = frame(static_cast<int>(tag), size);
                    r.sent = ::send(r.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                             static_cast<ssize_t>(bytes.size());
                }
                if (error != 0 || !r.sent) {
                    ++failedConnects;
                    r.lost = true;
                    finish(tag);
                    continue;
                }
            }
            if (events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                // The server's answer is not measured; its close before the request is on the
                // terminal means the request is probably lost.
                char sink[4096];
                ssize_t n;
                while ((n = ::recv(r.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
                }
                if (n == 0 || (n < 0 && errno != EAGAIN))
                    r.giveUpAt = std::min(r.giveUpAt, nowNs() + ClosedGraceNs);
            }
        }
    }
    // Bytes that were already on their way when the last request was given up.
    readTerminal();

    const MachineTime machineAfter = machineTime();
    const std::uint64_t serverAfter = processTicks(pty.pid());
    rusage selfAfter{};
    ::getrusage(RUSAGE_SELF, &selfAfter);
    if (holder >= 0) ::close(holder);
    pty.stop();

    std::vector<double> fromConnect, fromSchedule;
    int counted = 0, delivered = 0, lost = 0, waited = 0;
    std::int64_t firstCounted = INT64_MAX, lastDelivered = 0;
    for (const Request& r : requests) {
        if (r.scheduled < countFrom) continue;
        ++counted;
        waited += r.waited;
        firstCounted = std::min(firstCounted, r.scheduled);
        if (!r.done) {
            ++lost;
            continue;
        }
        ++delivered;
        lastDelivered = std::max(lastDelivered, r.delivered);
        fromConnect.push_back(double(r.delivered - r.connected) / 1000.0);
        fromSchedule.push_back(double(r.delivered - r.scheduled) / 1000.0);
    }
    const double span =
        lastDelivered > firstCounted ? double(lastDelivered - firstCounted) / 1e9 : seconds;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    const auto cpuSeconds = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double serverCpu = double(serverAfter - serverBefore) / double(ticksPerSecond);
    const double loadCpu = cpuSeconds(selfAfter) - cpuSeconds(selfBefore);
    const double machineTotal = double(machineAfter.total - machineBefore.total);
    const double machineBusy = double(machineAfter.busy - machineBefore.busy);
    const double othersBusy = machineBusy - (serverCpu + loadCpu) * double(ticksPerSecond);

    const Stats c = summarise(fromConnect), s = summarise(fromSchedule);
    std::printf("requests=%d\ndelivered=%d\nlost=%d\ndamaged=%d\nfailed_connects=%d\n"
                "late_arrivals=%d\noffered_rate=%.1f\nachieved_rate=%.1f\nwaited=%d\n",
                counted, delivered, lost, damaged, failedConnects, lateArrivals,
                closedLoop ? 0.0 : double(counted) / seconds, double(delivered) / span, waited);
    for (const auto& [name, st] : {std::pair{"connect", c}, std::pair{"sched", s}})
        std::printf("%s_p10_us=%.1f\n%s_p50_us=%.1f\n%s_p90_us=%.1f\n%s_p99_us=%.1f\n"
                    "%s_max_us=%.1f\n%s_mean_us=%.1f\n",
                    name, st.p10, name, st.p50, name, st.p90, name, st.p99, name, st.max, name,
                    st.mean);
    std::printf("server_cpu_us_per_request=%.1f\nload_cpu_us_per_request=%.1f\n"
                "machine_busy_pct=%.1f\nothers_busy_pct=%.1f\n",
                delivered > 0 ? serverCpu * 1e6 / delivered : 0.0,
                delivered > 0 ? loadCpu * 1e6 / delivered : 0.0,
                machineTotal > 0 ? 100.0 * machineBusy / machineTotal : 0.0,
                machineTotal > 0 ? 100.0 * std::max(0.0, othersBusy) / machineTotal : 0.0);
    return lost == 0 && damaged == 0 ? 0 : 1;
}

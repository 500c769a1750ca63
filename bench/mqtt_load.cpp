// Load driver for bench/mqtt_load.sh: many headless servers on one broker. Starts mosquitto on a
// loopback port, SERVERS virtual matrices and as many `ostrel --server --mqtt` on them, sends
// COMMANDS switch commands through the broker spread over the servers, and reports:
//   - command to terminal: from publishing a `set` to the matrix reporting its bytes;
//   - command to state: from publishing a `set` to the state topic reaching a subscriber;
//   - per matrix, whether any command was lost, doubled or reordered.
// Plain POSIX and libmosquitto, so that the servers are the only Qt programs being measured.

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Every process started, for a signal that ends the driver early.
pid_t started[256];
std::atomic<int> startedCount{0};

void onSignal(int) {
    for (int i = startedCount - 1; i >= 0; --i)
        ::kill(started[i], SIGTERM);
    ::_exit(1);
}

struct Options {
    std::string ostrel, vmatrix, work;
    int servers = 20, commands = 10000, rate = 2000; // commands per second, all servers together
};

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            int* errPipe = nullptr, const char* logFile = nullptr) {
    int fds[2] = {-1, -1};
    if (errPipe && ::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const std::string& e : env)
            ::putenv(const_cast<char*>(e.c_str()));
        if (errPipe) ::dup2(fds[1], 2);
        else if (logFile) {
            const int fd = ::open(logFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid > 0 && startedCount < 256) started[startedCount++] = pid;
    if (errPipe) {
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        *errPipe = fds[0];
    }
    return pid;
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool waitUntil(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-22s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * values.size()))]; };
    std::printf("%-22s median %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu samples)\n", what,
                at(0.5), at(0.99), values.back(), values.size());
}

// What the driver knows, shared with the subscriber's thread.
struct State {
    std::mutex mutex;
    std::map<std::string, std::string> online;          // node -> availability
    std::map<std::string, int> published;               // "node/output" -> last input published
    // "node/output/input" -> when each command for it was sent, oldest first
    std::map<std::string, std::deque<Clock::time_point>> waiting;
    std::vector<double> toState;
};

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--ostrel") o.ostrel = value;
        else if (key == "--vmatrix") o.vmatrix = value;
        else if (key == "--work") o.work = value;
        else if (key == "--servers") o.servers = std::atoi(value.c_str());
        else if (key == "--commands") o.commands = std::atoi(value.c_str());
        else if (key == "--rate") o.rate = std::atoi(value.c_str());
    }
    if (o.ostrel.empty() || o.vmatrix.empty() || o.work.empty() || o.servers < 1) {
        std::fprintf(stderr, "usage: mqtt_load --ostrel BIN --vmatrix BIN --work DIR "
                             "[--servers N] [--commands N] [--rate PER_SECOND]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::vector<pid_t> children;
    const auto cleanup = [&] {
        // The servers before their matrices and the broker, which they would miss.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            ::kill(*it, SIGTERM);
            ::waitpid(*it, nullptr, 0);
        }
    };

    const int port = freePort();
    const std::string config = o.work + "/mosquitto.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f, "listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "max_queued_messages 100000\nmax_inflight_messages 0\n", port);
    std::fclose(f);
    children.push_back(spawn({"mosquitto", "-c", config}, {}, nullptr, (o.work + "/mosquitto.log").c_str()));

    // The matrices, each reporting every command it understood on its standard error.
    std::vector<int> matrixErr(o.servers);
    for (int i = 0; i < o.servers; ++i) {
        const std::string link = o.work + "/m" + std::to_string(i);
        children.push_back(spawn({o.vmatrix, "--model", "AV-16x16", "--id", "C", "--link", link, "--verbose"},
                                 {}, &matrixErr[i]));
    }
    waitUntil([&] {
        for (int i = 0; i < o.servers; ++i) {
            struct stat st{};
            if (::stat((o.work + "/m" + std::to_string(i)).c_str(), &st) != 0) return false;
        }
        return true;
    }, 30);

    State state;
    mosquitto_lib_init();
    mosquitto* sub = mosquitto_new("load-subscriber", true, &state);
    mosquitto_connect_callback_set(sub, [](mosquitto* m, void*, int rc) {
        if (rc == 0) {
            mosquitto_subscribe(m, nullptr, "ostrel/+/availability", 1);
            mosquitto_subscribe(m, nullptr, "ostrel/+/output/+/input", 1);
        }
    });
    mosquitto_message_callback_set(sub, [](mosquitto*, void* p, const mosquitto_message* m) {
        const auto now = Clock::now();
        auto& s = *static_cast<State*>(p);
        const std::string topic = m->topic;
        const std::string payload(static_cast<const char*>(m->payload), m->payloadlen);
        const size_t nodeEnd = topic.find('/', 7);
        const std::string node = topic.substr(7, nodeEnd - 7);
        std::lock_guard lock(s.mutex);
        if (topic.ends_with("/availability")) {
            s.online[node] = payload;
            return;
        }
        const size_t outStart = topic.find("/output/") + 8;
        const std::string output = topic.substr(outStart, topic.find('/', outStart) - outStart);
        s.published[node + "/" + output] = std::atoi(payload.c_str());
        const auto it = s.waiting.find(node + "/" + output + "/" + payload);
        if (it != s.waiting.end()) {
            s.toState.push_back(ms(now - it->second.front()));
            it->second.pop_front();
            if (it->second.empty()) s.waiting.erase(it);
        }
    });
    // Connects once the broker listens.
    if (!waitUntil([&] { return mosquitto_connect(sub, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS; }, 20)) {
        std::fprintf(stderr, "the broker does not listen\n");
        cleanup();
        return 1;
    }
    mosquitto_loop_start(sub);
    mosquitto* pub = mosquitto_new("load-publisher", true, nullptr);
    mosquitto_max_inflight_messages_set(pub, 0);
    mosquitto_connect(pub, "127.0.0.1", port, 60);
    mosquitto_loop_start(pub);

    const std::string url = "mqtt://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < o.servers; ++i) {
        const std::string profile = o.work + "/p" + std::to_string(i);
        ::mkdir(profile.c_str(), 0755);
        children.push_back(spawn({o.ostrel, "--server", "--port", "0", "--device", o.work + "/m" + std::to_string(i),
                                  "--mqtt", url, "--mqtt-node", "m" + std::to_string(i),
                                  // The routing is asked again until a reply is understood:
                                  // under load a late model answer can run into the first one.
                                  "--poll", "5"},
                                 {"XDG_CONFIG_HOME=" + profile, "QT_LOGGING_RULES=ostrel.*.info=false"},
                                 nullptr, (o.work + "/server" + std::to_string(i) + ".log").c_str()));
        // One at a time: twenty start-ups at once on a small machine make the matrices' first
        // answers late, and a late answer can run into the next one.
        waitUntil([&] {
            std::lock_guard lock(state.mutex);
            return state.online.count("m" + std::to_string(i)) > 0;
        }, 60);
    }
    // Every server online with the routing its matrix reported (AV-16x16: 16 outputs each). An
    // output still unknown (0) is fine: its first command changes it all the same.
    const auto routed = [&] {
        int outputs = 0;
        for (const auto& [key, input] : state.published) outputs += input > 0;
        return outputs;
    };
    waitUntil([&] {
        std::lock_guard lock(state.mutex);
        return int(state.online.size()) == o.servers && routed() == o.servers * 16;
    }, 60);
    const bool ready = waitUntil([&] {
        std::lock_guard lock(state.mutex);
        return int(state.online.size()) == o.servers && int(state.published.size()) == o.servers * 16;
    }, 60);
    {
        std::lock_guard lock(state.mutex);
        std::printf("outputs whose routing the servers learnt from their matrices at start: %d of %d\n",
                    routed(), o.servers * 16);
    }
    if (!ready) {
        std::lock_guard lock(state.mutex);
        std::fprintf(stderr, "not every server came online: %zu of %d, %zu of %d outputs "
                             "published (logs in %s)\n",
                     state.online.size(), o.servers, state.published.size(), o.servers * 16,
                     o.work.c_str());
        cleanup();
        return 1;
    }

    // What each matrix must see, in order: output o to an input other than the one it has, so
    // that every command also changes the published state.
    std::vector<std::vector<std::pair<int, int>>> expected(o.servers);
    std::vector<std::vector<Clock::time_point>> sentAt(o.servers);
    std::map<std::string, int> current;
    {
        std::lock_guard lock(state.mutex);
        current = state.published;
    }
    std::vector<std::string> lines(o.servers);
    std::vector<std::vector<std::pair<int, int>>> seen(o.servers);
    std::vector<double> toTerminal;
    const auto drainMatrices = [&] {
        for (int i = 0; i < o.servers; ++i) {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(matrixErr[i], buffer, sizeof buffer)) > 0) {
                const auto now = Clock::now();
                lines[i].append(buffer, size_t(n));
                size_t end;
                while ((end = lines[i].find('\n')) != std::string::npos) {
                    const std::string line = lines[i].substr(0, end);
                    lines[i].erase(0, end + 1);
                    int out = 0, in = 0;
                    if (std::sscanf(line.c_str(), "switch C%2d<%2d!", &out, &in) != 2) continue;
                    const size_t k = seen[i].size();
                    seen[i].emplace_back(out, in);
                    if (k < sentAt[i].size()) toTerminal.push_back(ms(now - sentAt[i][k]));
                }
            }
        }
    };
    drainMatrices();
    for (auto& s : seen) s.clear();

    const auto start = Clock::now();
    for (int k = 0; k < o.commands; ++k) {
        const int server = k % o.servers;
        const int output = (k / o.servers) % 16 + 1;
        const std::string node = "m" + std::to_string(server);
        int& input = current[node + "/" + std::to_string(output)];
        input = input % 16 + 1;
        const std::string topic = "ostrel/" + node + "/output/" + std::to_string(output) + "/input/set";
        const std::string payload = std::to_string(input);
        const auto due = start + std::chrono::microseconds(int64_t(k) * 1000000 / o.rate);
        while (Clock::now() < due) {
            drainMatrices();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto now = Clock::now();
        {
            std::lock_guard lock(state.mutex);
            state.waiting[node + "/" + std::to_string(output) + "/" + payload].push_back(now);
        }
        expected[server].emplace_back(output, input);
        sentAt[server].push_back(now);
        mosquitto_publish(pub, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, false);
    }
    const double sending = ms(Clock::now() - start) / 1000;
    waitUntil([&] {
        drainMatrices();
        size_t got = 0;
        for (const auto& s : seen) got += s.size();
        std::lock_guard lock(state.mutex);
        return got >= size_t(o.commands) && state.waiting.empty();
    }, 120);
    drainMatrices();

    int lost = 0, extra = 0, misordered = 0;
    for (int i = 0; i < o.servers; ++i) {
        const auto& want = expected[i];
        const auto& got = seen[i];
        if (got.size() < want.size()) lost += int(want.size() - got.size());
        if (got.size() > want.size()) extra += int(got.size() - want.size());
        for (size_t k = 0; k < std::min(want.size(), got.size()); ++k)
            if (want[k] != got[k]) ++misordered;
    }
    std::printf("servers %d, commands %d sent in %.1f s (%.0f/s through one broker)\n", o.servers,
                o.commands, sending, o.commands / sending);
    report("command to terminal", toTerminal);
    {
        std::lock_guard lock(state.mutex);
        report("command to state", state.toState);
        std::printf("state never published: %zu\n", state.waiting.size());
    }
    std::printf("lost %d, extra %d, out of order %d (per matrix, against what was sent to it)\n",
                lost, extra, misordered);
    mosquitto_disconnect(pub);
    mosquitto_loop_stop(pub, false);
    mosquitto_disconnect(sub);
    mosquitto_loop_stop(sub, false);
    mosquitto_destroy(pub);
    mosquitto_destroy(sub);
    mosquitto_lib_cleanup();
    cleanup();
    return lost || extra || misordered ? 1 : 0;
}

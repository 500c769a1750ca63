#include "ControlServer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// poll() that survives signals without stretching the time-out (the headless mode installs
// handlers for SIGTERM and SIGINT, which interrupt every blocked thread's system call).
int pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int result = ::poll(fds, count, timeoutMs);
        if (result >= 0 || errno != EINTR) return result;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

} // namespace

struct ControlServer::Pool {
    int listenFd = -1;
    // Written once by stop(); never drained, so every poll() that includes it wakes at once.
    int wakeRead = -1;
    int wakeWrite = -1;
    quint16 port = 0;

    std::thread acceptor;
    std::vector<std::thread> workers; // changed only by the acceptor

    std::mutex mutex;
    std::condition_variable slotFree; // the acceptor waits for busy < MaxWorkers
    std::condition_variable work;     // idle workers wait for a connection
    std::deque<int> pending;          // accepted, not yet taken by a worker
    int busy = 0;                     // accepted and not yet closed
    quint64 handled = 0;
    bool stopping = false;

    ~Pool() {
        closeFd(listenFd);
        closeFd(wakeRead);
        closeFd(wakeWrite);
    }
};

ControlServer::ControlServer(Writer writer, ReplySource reply)
    : writer_(std::move(writer)), reply_(std::move(reply)) {}

ControlServer::~ControlServer() {
    stop();
}

void ControlServer::setReceiveTimeout(std::chrono::milliseconds timeout) {
    receiveTimeoutMs_ = std::max<std::int64_t>(0, timeout.count());
}

quint16 ControlServer::ConfiguredPort() {
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("OSTREL_SERVER_PORT", &ok);
    return ok && port >= 0 && port <= 65535 ? static_cast<quint16>(port) : DefaultPort;
}

bool ControlServer::start(quint16 port) {
    stop();
    auto pool = std::make_unique<Pool>();

    pool->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (pool->listenFd < 0) return false;
    const int on = 1;
    ::setsockopt(pool->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(pool->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(pool->listenFd, ListenBacklog) != 0)
        return false;
    socklen_t length = sizeof address;
    if (::getsockname(pool->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    pool->port = ntohs(address.sin_port);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    pool->wakeRead = pipeFds[0];
    pool->wakeWrite = pipeFds[1];

    Pool& p = *pool;
    auto serve = [this, &p](int fd) {
        // One receive: whatever the first segment(s) deliver, up to the buffer size. A client
        // that stays silent past the time-out, or is still silent when the server stops, is an
        // empty request; it must not hold a worker for ever.
        QByteArray request;
        pollfd fds[2] = {{fd, POLLIN, 0}, {p.wakeRead, POLLIN, 0}};
        const int ready = pollFor(fds, 2, static_cast<int>(receiveTimeoutMs_.load()));
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[RequestCapacity];
            const ssize_t received = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (received > 0) {
                const void* zero = std::memchr(buffer, 0, static_cast<size_t>(received));
                const qsizetype size = zero ? static_cast<const char*>(zero) - buffer : received;
                request = QByteArray(buffer, size);
            }
        }
        // A throwing callback must cost this request only, never the worker or the process.
        if (!request.isEmpty()) {
            try {
                writer_(request);
            } catch (...) {
            }
        }
        QByteArray answer;
        try {
            answer = reply_();
        } catch (...) {
        }
        // One send, never repeated; MSG_DONTWAIT so that a client that never reads cannot
        // block the worker, MSG_NOSIGNAL so that one that has gone cannot kill the process.
        if (!answer.isEmpty())
            ::send(fd, answer.constData(), static_cast<size_t>(answer.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    };

    auto workerLoop = [&p, serve] {
        std::unique_lock lock(p.mutex);
        for (;;) {
            p.work.wait(lock, [&p] { return !p.pending.empty() || p.stopping; });
            // Connections already accepted are served even while stopping.
            if (p.pending.empty()) return;
            const int fd = p.pending.front();
            p.pending.pop_front();
            lock.unlock();
            serve(fd);
            lock.lock();
            --p.busy;
            ++p.handled;
            p.slotFree.notify_one();
        }
    };

    auto acceptLoop = [&p, workerLoop] {
        for (;;) {
            {
                // Accept only while a worker is free: further clients wait in the listen queue.
                std::unique_lock lock(p.mutex);
                p.slotFree.wait(lock, [&p] { return p.busy < MaxWorkers || p.stopping; });
                if (p.stopping) return;
            }
            pollfd fds[2] = {{p.listenFd, POLLIN, 0}, {p.wakeRead, POLLIN, 0}};
            if (pollFor(fds, 2, -1) < 0 || fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int fd = ::accept4(p.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory: the listen socket stays readable, so back off
                // instead of spinning. Aborted connections and races are simply retried.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    pollfd wake{p.wakeRead, POLLIN, 0};
                    if (pollFor(&wake, 1, 100) != 0) return;
                }
                continue;
            }
            std::unique_lock lock(p.mutex);
            p.pending.push_back(fd);
            ++p.busy;
            // Every busy connection needs a worker; idle workers are reused first.
            if (p.busy > static_cast<int>(p.workers.size())) {
                try {
                    p.workers.emplace_back(workerLoop);
                } catch (const std::system_error&) {
                    if (p.workers.empty()) {
                        p.pending.pop_back();
                        --p.busy;
                        ::close(fd);
                        continue;
                    }
                }
            }
            p.work.notify_one();
        }
    };

    try {
        pool->acceptor = std::thread(acceptLoop);
    } catch (const std::system_error&) {
        return false;
    }
    pool_ = std::move(pool);
    return true;
}

void ControlServer::stop() {
    if (!pool_) return;
    Pool& p = *pool_;
    {
        std::lock_guard lock(p.mutex);
        p.stopping = true;
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(p.wakeWrite, &byte, 1);
    p.slotFree.notify_all();
    p.work.notify_all();
    if (p.acceptor.joinable()) p.acceptor.join();
    // Refuse new connections while the workers finish (also resets those left in the queue).
    closeFd(p.listenFd);
    for (std::thread& worker : p.workers)
        worker.join();
    pool_.reset();
}

bool ControlServer::isListening() const {
    return pool_ != nullptr;
}

quint16 ControlServer::port() const {
    return pool_ ? pool_->port : 0;
}

int ControlServer::workerThreads() const {
    if (!pool_) return 0;
    // The acceptor is the only writer of the vector and does so under the mutex.
    std::lock_guard lock(pool_->mutex);
    return static_cast<int>(pool_->workers.size());
}

int ControlServer::busyWorkers() const {
    if (!pool_) return 0;
    std::lock_guard lock(pool_->mutex);
    return pool_->busy;
}

quint64 ControlServer::handledConnections() const {
    if (!pool_) return 0;
    std::lock_guard lock(pool_->mutex);
    return pool_->handled;
}

} // namespace ostrel

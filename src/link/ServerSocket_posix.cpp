#include "ServerSocket.h"

#include <chrono>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <netinet/tcp.h>
#include <sys/epoll.h>
#endif

namespace ostrel::net {

namespace {
int fdOf(Handle handle) {
    return static_cast<int>(handle);
}
} // namespace

Handle listenOn(const QHostAddress& address, quint16 port, int backlog, quint16* boundPort) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        static_assert(sizeof bytes == sizeof in6->sin6_addr);
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_port = htons(port);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
    } else if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        in4->sin_port = htons(port);
        length = sizeof *in4;
    } else {
        return InvalidHandle;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return InvalidHandle;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        ::close(fd);
        return InvalidHandle;
    }
    *boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

Handle acceptOne(Handle listener, QHostAddress* peer, bool* retryLater) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const int fd = ::accept4(fdOf(listener), reinterpret_cast<sockaddr*>(&storage), &length,
                             SOCK_CLOEXEC);
    *retryLater = fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                             errno == ENOMEM);
    if (fd < 0) return InvalidHandle;
    peer->setAddress(reinterpret_cast<const sockaddr*>(&storage));
    bool isV4 = false;
    const quint32 v4 = peer->toIPv4Address(&isV4);
    if (isV4 && peer->protocol() == QAbstractSocket::IPv6Protocol) peer->setAddress(v4);
    return fd;
}

Waker::Waker() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_ = fds[0];
    write_ = fds[1];
}

Waker::~Waker() {
    closeHandle(read_);
    closeHandle(write_);
}

bool Waker::isValid() const {
    return read_ != InvalidHandle;
}

void Waker::wake() {
    // Never drained, so every later wait that includes it returns at once.
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fdOf(write_), &byte, 1);
}

WaitResult waitReadable(Handle handle, const Waker& waker, int timeoutMs, Handle other) {
    // The headless mode installs signal handlers, which interrupt every blocked thread's
    // system call; the wait resumes without stretching its time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A negative descriptor is left out of the wait.
    pollfd fds[3] = {
        {fdOf(handle), POLLIN, 0}, {fdOf(waker.read_), POLLIN, 0}, {fdOf(other), POLLIN, 0}};
    for (;;) {
        const int result = ::poll(fds, 3, timeoutMs);
        if (result > 0) {
            if (fds[0].revents) return WaitResult::Readable;
            if (fds[1].revents) return WaitResult::Woken;
            return WaitResult::OtherReadable;
        }
        if (result == 0) return WaitResult::TimedOut;
        if (errno != EINTR) return WaitResult::Failed;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeoutMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

AcceptWait::AcceptWait(Handle listener, const Waker& waker) : listener_(listener), waker_(waker) {
#ifdef __linux__
    // A plain wait on a socket that several threads wait on wakes all of them for each
    // connection, and all but one go back to sleep; an exclusive entry wakes one.
    const int queue = ::epoll_create1(EPOLL_CLOEXEC);
    if (queue < 0) return;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.fd = fdOf(listener);
    bool added = ::epoll_ctl(queue, EPOLL_CTL_ADD, fdOf(listener), &event) == 0;
    if (!added && errno == EINVAL) { // a kernel without exclusive entries
        event.events = EPOLLIN;
        added = ::epoll_ctl(queue, EPOLL_CTL_ADD, fdOf(listener), &event) == 0;
    }
    event.events = EPOLLIN;
    event.data.fd = fdOf(waker.read_);
    if (!added || ::epoll_ctl(queue, EPOLL_CTL_ADD, fdOf(waker.read_), &event) != 0) {
        ::close(queue);
        return;
    }
    queue_ = queue;
#endif
}

AcceptWait::~AcceptWait() {
    closeHandle(queue_);
}

WaitResult AcceptWait::wait() {
#ifdef __linux__
    if (queue_ != InvalidHandle) {
        for (;;) {
            epoll_event events[2];
            const int result = ::epoll_wait(fdOf(queue_), events, 2, -1);
            if (result < 0 && errno == EINTR) continue;
            if (result < 0) return WaitResult::Failed;
            for (int i = 0; i < result; ++i)
                if (events[i].data.fd == fdOf(waker_.read_)) return WaitResult::Woken;
            if (result > 0) return WaitResult::Readable;
        }
    }
#endif
    return waitReadable(listener_, waker_, -1);
}

bool hasPendingConnection(Handle listener) {
    pollfd p{fdOf(listener), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

qint64 silentFor(Handle handle) {
#ifdef __linux__
    // For a connection that has sent nothing the kernel counts from its set-up, which happened
    // while it waited in the listen queue.
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(fdOf(handle), IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
        return info.tcpi_last_data_recv;
#else
    (void)handle;
#endif
    return 0;
}

qint64 receiveOnce(Handle handle, char* buffer, qint64 capacity) {
    ssize_t n;
    do {
        n = ::recv(fdOf(handle), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return NothingYet;
    return n < 0 ? -1 : n;
}

void sendOnce(Handle handle, const QByteArray& bytes) {
    [[maybe_unused]] const ssize_t n = ::send(fdOf(handle), bytes.constData(),
                                              static_cast<size_t>(bytes.size()),
                                              MSG_NOSIGNAL | MSG_DONTWAIT);
}

void closeConnection(Handle handle) {
    ::shutdown(fdOf(handle), SHUT_RDWR);
    ::close(fdOf(handle));
}

void closeHandle(Handle handle) {
    if (handle != InvalidHandle) ::close(fdOf(handle));
}

} // namespace ostrel::net

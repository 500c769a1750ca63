#include "ControlServer.h"

#include "Logging.h"
#include "ServerSocket.h"

#include <QHash>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

bool ServerSettings::allows(const QHostAddress& peer) const {
    if (allow.isEmpty()) return true;
    return std::any_of(allow.begin(), allow.end(),
                       [&](const auto& net) { return peer.isInSubnet(net.first, net.second); });
}

// The listening socket, the accepting thread and the workers of one start() .. stop().
class ControlServer::Pool {
public:
    Pool(ControlServer& owner, const ServerSettings& settings)
        : owner_(owner), settings_(settings) {}
    ~Pool() { net::closeHandle(listener_); }

    bool listen() {
        if (!waker_.isValid()) return false;
        listener_ = net::listenOn(settings_.bind, settings_.port, ListenBacklog, &port_);
        return listener_ != net::InvalidHandle;
    }
    bool run() {
        try {
            acceptor_ = std::thread(&Pool::acceptLoop, this);
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    void stop();

    quint16 port() const { return port_; }
    int workerThreads() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(workers_.size());
    }
    int busy() const {
        std::lock_guard lock(mutex_);
        return busy_;
    }
    quint64 handled() const {
        std::lock_guard lock(mutex_);
        return handled_;
    }
    quint64 refused() const {
        std::lock_guard lock(mutex_);
        return refused_;
    }

private:
    struct Connection {
        net::Handle handle;
        QString peer; // the key of addresses_
    };
    // The connections of one client address.
    struct Address {
        int served = 0;                   // given to workers, at most perAddressLimit
        std::deque<net::Handle> waiting;  // accepted beyond the limit, no worker yet
    };
    // Held-back connections cost a descriptor each, so they are bounded too.
    static constexpr std::size_t HeldBackPerAddress = 32;
    static constexpr int HeldBackInAll = 256;

    void acceptLoop();
    bool admit(net::Handle handle, const QHostAddress& peer);
    bool dispatch(net::Handle handle, const QString& key, Address& address);
    void workerLoop();
    void serve(net::Handle handle);

    ControlServer& owner_;
    const ServerSettings settings_;
    net::Handle listener_ = net::InvalidHandle;
    net::Waker waker_;
    quint16 port_ = 0;

    std::thread acceptor_;
    std::vector<std::thread> workers_; // changed only by the acceptor, under the mutex

    mutable std::mutex mutex_;
    std::condition_variable slotFree_; // the acceptor waits for busy < MaxWorkers
    std::condition_variable work_;     // idle workers wait for a connection
    std::deque<Connection> pending_;   // accepted, not yet taken by a worker
    QHash<QString, Address> addresses_; // by peer address, while it has connections
    int busy_ = 0;                     // given to workers and not yet closed
    int heldBack_ = 0;                 // waiting for their address's turn, in all
    quint64 handled_ = 0;
    quint64 refused_ = 0;
    bool stopping_ = false;
};

void ControlServer::Pool::acceptLoop() {
    for (;;) {
        {
            // Accept only while a worker is free: further clients wait in the listen queue.
            std::unique_lock lock(mutex_);
            slotFree_.wait(lock, [this] { return busy_ < MaxWorkers || stopping_; });
            if (stopping_) return;
        }
        const net::WaitResult ready = net::waitReadable(listener_, waker_, -1);
        if (ready != net::WaitResult::Readable) return;
        QHostAddress peer;
        bool retryLater = false;
        const net::Handle handle = net::acceptOne(listener_, &peer, &retryLater);
        if (handle == net::InvalidHandle) {
            // Out of descriptors or memory: the listen socket stays readable, so back off
            // instead of spinning. Aborted connections and races are simply retried.
            if (retryLater && net::waitReadable(net::InvalidHandle, waker_, 100) !=
                                  net::WaitResult::TimedOut)
                return;
            continue;
        }
        if (!admit(handle, peer)) net::closeHandle(handle);
    }
}

// Queues an accepted connection for a worker, holds it back while its address already has as
// many connections served as it may, or refuses it: not on an allowed network, or its address
// has too many held back already. A refused connection is neither read nor answered.
bool ControlServer::Pool::admit(net::Handle handle, const QHostAddress& peer) {
    if (!settings_.allows(peer)) {
        qCInfo(lcServer).noquote() << "refused" << peer.toString() << "(not in --allow)";
        std::lock_guard lock(mutex_);
        ++refused_;
        return false;
    }
    const QString key = peer.toString();
    std::lock_guard lock(mutex_);
    Address& address = addresses_[key];
    if (address.served >= settings_.perAddressLimit) {
        // A client that sends its requests one after another can run a little ahead of the
        // server; its connections wait, without a worker, instead of being lost.
        if (address.waiting.size() < HeldBackPerAddress && heldBack_ < HeldBackInAll) {
            address.waiting.push_back(handle);
            ++heldBack_;
            return true;
        }
        ++refused_;
        qCDebug(lcServer).noquote() << "refused" << key << "(too many connections)";
        if (address.served == 0 && address.waiting.empty()) addresses_.remove(key);
        return false;
    }
    if (!dispatch(handle, key, address)) {
        if (address.served == 0 && address.waiting.empty()) addresses_.remove(key);
        return false;
    }
    return true;
}

// Under the mutex: gives a connection of `key` to a worker, starting one when every worker is
// busy. False when no worker can be had at all.
bool ControlServer::Pool::dispatch(net::Handle handle, const QString& key, Address& address) {
    ++address.served;
    ++busy_;
    pending_.push_back({handle, key});
    // Every busy connection needs a worker; idle workers are reused first.
    if (busy_ > static_cast<int>(workers_.size())) {
        try {
            workers_.emplace_back(&Pool::workerLoop, this);
        } catch (const std::system_error&) {
            if (workers_.empty()) {
                pending_.pop_back();
                --busy_;
                --address.served;
                return false;
            }
        }
    }
    work_.notify_one();
    return true;
}

void ControlServer::Pool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        // Connections already accepted are served even while stopping.
        if (pending_.empty()) return;
        const Connection connection = pending_.front();
        pending_.pop_front();
        lock.unlock();
        serve(connection.handle);
        lock.lock();
        --busy_;
        ++handled_;
        auto address = addresses_.find(connection.peer);
        if (address != addresses_.end()) {
            --address->served;
            // The address's next held-back connection takes its place.
            if (!address->waiting.empty() && !stopping_) {
                const net::Handle next = address->waiting.front();
                address->waiting.pop_front();
                --heldBack_;
                if (!dispatch(next, connection.peer, *address)) net::closeHandle(next);
            }
            if (address->served == 0 && address->waiting.empty()) addresses_.erase(address);
        }
        slotFree_.notify_one();
    }
}

void ControlServer::Pool::serve(net::Handle handle) {
    // One receive: whatever the first segment(s) deliver, up to the buffer size. A client that
    // stays silent past the time-out, or is still silent when the server stops, is an empty
    // request; it must not hold a worker for ever.
    QByteArray request;
    const int timeoutMs = static_cast<int>(owner_.receiveTimeoutMs_.load());
    if (net::waitReadable(handle, waker_, timeoutMs) == net::WaitResult::Readable) {
        char buffer[RequestCapacity];
        const qint64 received = net::receiveOnce(handle, buffer, sizeof buffer);
        if (received > 0) {
            const void* zero = std::memchr(buffer, 0, static_cast<size_t>(received));
            const qsizetype size = zero ? static_cast<const char*>(zero) - buffer : received;
            request = QByteArray(buffer, size);
        }
    }
    // A throwing callback must cost this request only, never the worker or the process.
    if (!request.isEmpty()) {
        try {
            owner_.writer_(request);
        } catch (...) {
        }
    }
    QByteArray answer;
    try {
        answer = owner_.reply_();
    } catch (...) {
    }
    // One send, never repeated, never waiting for a client that does not read.
    if (!answer.isEmpty()) net::sendOnce(handle, answer);
    net::closeConnection(handle);
}

void ControlServer::Pool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    waker_.wake();
    slotFree_.notify_all();
    work_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    // Refuse new connections while the workers finish (also resets those left in the queue).
    net::closeHandle(listener_);
    listener_ = net::InvalidHandle;
    for (std::thread& worker : workers_)
        worker.join();
    // Held back and never given a worker: closed unanswered, like those left in the queue.
    for (Address& address : addresses_)
        for (net::Handle handle : address.waiting)
            net::closeHandle(handle);
    addresses_.clear();
}

ControlServer::ControlServer(Writer writer, ReplySource reply)
    : writer_(std::move(writer)), reply_(std::move(reply)) {}

ControlServer::~ControlServer() {
    stop();
}

void ControlServer::setReceiveTimeout(std::chrono::milliseconds timeout) {
    receiveTimeoutMs_ = std::max<std::int64_t>(0, timeout.count());
    settings_.receiveTimeout = std::chrono::milliseconds(receiveTimeoutMs_.load());
}

bool ControlServer::start(quint16 port) {
    ServerSettings settings;
    settings.port = port;
    settings.perAddressLimit = MaxWorkers; // no address can be refused
    settings.receiveTimeout = std::chrono::milliseconds(receiveTimeoutMs_.load());
    return start(settings);
}

bool ControlServer::start(const ServerSettings& settings) {
    stop();
    settings_ = settings;
    receiveTimeoutMs_ = std::max<std::int64_t>(0, settings.receiveTimeout.count());
    auto pool = std::make_unique<Pool>(*this, settings);
    if (!pool->listen()) {
        qCWarning(lcServer).noquote() << "cannot listen on" << settings.bind.toString() << "port"
                                      << settings.port;
        return false;
    }
    if (!pool->run()) return false;
    pool_ = std::move(pool);
    return true;
}

void ControlServer::stop() {
    if (!pool_) return;
    pool_->stop();
    pool_.reset();
}

bool ControlServer::isListening() const {
    return pool_ != nullptr;
}

quint16 ControlServer::port() const {
    return pool_ ? pool_->port() : 0;
}

int ControlServer::workerThreads() const {
    return pool_ ? pool_->workerThreads() : 0;
}

int ControlServer::busyWorkers() const {
    return pool_ ? pool_->busy() : 0;
}

quint64 ControlServer::handledConnections() const {
    return pool_ ? pool_->handled() : 0;
}

quint64 ControlServer::refusedConnections() const {
    return pool_ ? pool_->refused() : 0;
}

} // namespace ostrel

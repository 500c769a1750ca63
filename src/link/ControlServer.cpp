#include "ControlServer.h"

#include "Logging.h"
#include "ServerSocket.h"
#include "net/Descriptors.h"

#include <QList>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

bool ServerSettings::allows(const QHostAddress& peer) const {
    if (allow.isEmpty()) return true;
    return std::any_of(allow.begin(), allow.end(),
                       [&](const auto& net) { return peer.isInSubnet(net.first, net.second); });
}

// The listening socket and the threads of one start() .. stop().
//
// Every thread that is not serving a connection waits on the listening socket itself, and the
// system wakes one of them per connection: the thread that accepts a connection receives its
// request and writes it to the line, with no hand-off to another thread on the way. A thread
// that is serving does not accept, so with all MaxWorkers threads busy further clients wait in
// the kernel's listen queue. Threads are started only when a connection would otherwise wait
// for one, and are kept until stop().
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
        std::lock_guard lock(mutex_);
        return startThread();
    }
    void stop();

    quint16 port() const { return port_; }
    int workerThreads() const { return threadCount_.load(); }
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
    // The connections of one client address.
    struct Address {
        QHostAddress peer;
        int served = 0;             // given to threads, at most perAddressLimit
        QList<net::Handle> waiting; // accepted beyond the limit, no thread yet
    };
    // Held-back connections cost a descriptor each, so they are bounded too.
    static constexpr qsizetype HeldBackPerAddress = 32;
    static constexpr int HeldBackInAll = 256;
    static constexpr std::chrono::milliseconds WaitingLook{200};

    void threadLoop();
    bool admit(net::Handle handle, const QHostAddress& peer);
    std::vector<Address>::iterator addressOf(const QHostAddress& peer);
    void forgetIfIdle(std::vector<Address>::iterator address);
    void serveFrom(net::Handle handle, const QHostAddress& peer);
    void serve(net::Handle handle, const QHostAddress& peer);
    qint64 receiveRequest(net::Handle handle, const QHostAddress& peer, char* buffer,
                          qint64 capacity);
    bool heldBackFor(const QHostAddress& peer);
    bool startThread();
    void growIf(bool connectionWaiting);
    bool mayNeedAnotherThread() const {
        return idle_.load() == 0 && threadCount_.load() < MaxWorkers;
    }

    ControlServer& owner_;
    const ServerSettings settings_;
    net::Handle listener_ = net::InvalidHandle;
    net::Waker waker_;
    quint16 port_ = 0;

    mutable std::mutex mutex_;
    std::vector<std::thread> threads_; // grows under the mutex until stopping_
    std::atomic<int> threadCount_{0};  // threads_.size(), readable without the mutex
    std::atomic<int> idle_{0};         // threads waiting for a connection (changed under mutex_)
    // The addresses that have connections: each is served at least once, so there are at most
    // MaxWorkers, and a list looked through costs less than a table that allocates per request.
    std::vector<Address> addresses_;
    int busy_ = 0;                     // accepted and served, not yet closed
    int heldBack_ = 0;                 // waiting for their address's turn, in all
    quint64 handled_ = 0;
    quint64 refused_ = 0;
    bool stopping_ = false;
};

// Under the mutex.
bool ControlServer::Pool::startThread() {
    if (stopping_ || threads_.size() >= std::size_t(MaxWorkers)) return false;
    try {
        threads_.emplace_back(&Pool::threadLoop, this);
    } catch (const std::system_error&) {
        return false;
    }
    threadCount_ = static_cast<int>(threads_.size());
    ++idle_; // counted from the start, so that no second thread is started for the same need
    return true;
}

// A connection waits and no thread is free to take it: one more thread, while there may be.
void ControlServer::Pool::growIf(bool connectionWaiting) {
    if (!connectionWaiting) return;
    std::lock_guard lock(mutex_);
    if (idle_.load() == 0) startThread();
}

void ControlServer::Pool::threadLoop() {
    net::AcceptWait waitForConnection(listener_, waker_);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        const net::WaitResult ready = waitForConnection.wait();
        if (ready != net::WaitResult::Readable) {
            lock.lock();
            break; // woken to stop, or the wait itself failed
        }
        QHostAddress peer;
        bool retryLater = false;
        const net::Handle handle = net::acceptOne(listener_, &peer, &retryLater);
        if (handle == net::InvalidHandle) {
            // Out of descriptors or memory: the listen socket stays readable, so back off
            // instead of spinning. Aborted connections, and connections another thread took
            // first, are simply waited for again.
            const bool stop = retryLater && net::waitReadable(net::InvalidHandle, waker_, 100) !=
                                                net::WaitResult::TimedOut;
            lock.lock();
            if (stop) break;
            continue;
        }
        if (admit(handle, peer)) serveFrom(handle, peer);
        lock.lock();
    }
    --idle_;
}

// Takes an accepted connection for this thread, holds it back while its address already has as
// many connections served as it may, or refuses it: not on an allowed network, or its address
// has too many held back already. A refused connection is neither read nor answered. True when
// this thread is to serve it.
bool ControlServer::Pool::admit(net::Handle handle, const QHostAddress& peer) {
    if (!settings_.allows(peer)) {
        qCInfo(lcServer).noquote() << "refused" << peer.toString() << "(not in --allow)";
        std::lock_guard lock(mutex_);
        ++refused_;
        net::closeHandle(handle);
        return false;
    }
    std::lock_guard lock(mutex_);
    auto found = addressOf(peer);
    if (found == addresses_.end()) {
        addresses_.push_back({peer, 0, {}});
        found = addresses_.end() - 1;
    }
    Address& address = *found;
    if (address.served >= settings_.perAddressLimit) {
        // A client that sends its requests one after another can run a little ahead of the
        // server; its connections wait, without a thread, instead of being lost.
        if (address.waiting.size() < HeldBackPerAddress && heldBack_ < HeldBackInAll &&
            Descriptors::Spare(Descriptors::CoreReserve)) {
            address.waiting.push_back(handle);
            ++heldBack_;
            return false;
        }
        ++refused_;
        qCDebug(lcServer).noquote() << "refused" << peer.toString() << "(too many connections)";
        forgetIfIdle(found);
        net::closeHandle(handle);
        return false;
    }
    ++address.served;
    ++busy_;
    --idle_;
    return true;
}

// Under the mutex.
std::vector<ControlServer::Pool::Address>::iterator
ControlServer::Pool::addressOf(const QHostAddress& peer) {
    return std::find_if(addresses_.begin(), addresses_.end(),
                        [&](const Address& address) { return address.peer == peer; });
}

// Under the mutex: an address with nothing served and nothing waiting is dropped.
void ControlServer::Pool::forgetIfIdle(std::vector<Address>::iterator address) {
    if (address->served > 0 || !address->waiting.isEmpty()) return;
    if (address != addresses_.end() - 1) *address = std::move(addresses_.back());
    addresses_.pop_back();
}

// Serves a connection, then, while its address has connections held back, the next of those in
// its place; connections already accepted are served even while stopping.
void ControlServer::Pool::serveFrom(net::Handle handle, const QHostAddress& peer) {
    for (;;) {
        serve(handle, peer);
        std::lock_guard lock(mutex_);
        --busy_;
        ++handled_;
        const auto address = addressOf(peer);
        if (address == addresses_.end()) {
            ++idle_;
            return;
        }
        if (!address->waiting.empty() && !stopping_) {
            handle = address->waiting.takeFirst();
            --heldBack_;
            ++busy_;
            continue; // the address's served count stays: one ends, one begins
        }
        --address->served;
        forgetIfIdle(address);
        ++idle_;
        return;
    }
}

// One receive: whatever the first segment(s) deliver, up to the buffer size. A client usually
// sent its request before its connection was accepted, so the first look finds it without a
// wait. A client that stays silent past the time-out, or is still silent when the server stops,
// is an empty request; it must not hold a thread for ever. While other connections wait for a
// thread (every thread busy, or held back behind this address's), a client silent for
// FairSilence is an empty request already, so that silent clients from any number of addresses
// hold each thread for a short while only.
qint64 ControlServer::Pool::receiveRequest(net::Handle handle, const QHostAddress& peer,
                                           char* buffer, qint64 capacity) {
    const qint64 received = net::receiveOnce(handle, buffer, capacity);
    if (received != net::NothingYet) return received;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto deadline = now + std::chrono::milliseconds(owner_.receiveTimeoutMs_.load());
    // Counted from its set-up: one that waited silent in the listen queue has had its turn.
    const auto fairDeadline =
        now - std::chrono::milliseconds(net::silentFor(handle)) + FairSilence;
    bool othersWait = false;
    // While this client keeps the thread waiting and no other thread is free, the next client
    // would wait in the listen queue: watch for one and start a thread for it.
    bool watchListener = mayNeedAnotherThread();
    for (;;) {
        if (!othersWait)
            othersWait = heldBackFor(peer) ||
                         (idle_.load() == 0 && threadCount_.load() >= MaxWorkers &&
                          net::hasPendingConnection(listener_));
        const auto end = othersWait ? std::min(deadline, fairDeadline) : deadline;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return -1;
        // Connections that wait are looked for now and then.
        if (!othersWait) left = std::min(left, WaitingLook);
        const net::WaitResult ready =
            net::waitReadable(handle, waker_, static_cast<int>(left.count()),
                              watchListener ? listener_ : net::InvalidHandle);
        if (ready == net::WaitResult::TimedOut) continue;
        if (ready == net::WaitResult::OtherReadable) {
            growIf(true);
            watchListener = false;
            continue;
        }
        if (ready != net::WaitResult::Readable) return -1;
        const qint64 late = net::receiveOnce(handle, buffer, capacity);
        return late == net::NothingYet ? -1 : late;
    }
}

bool ControlServer::Pool::heldBackFor(const QHostAddress& peer) {
    std::lock_guard lock(mutex_);
    const auto address = addressOf(peer);
    return address != addresses_.end() && !address->waiting.isEmpty();
}

void ControlServer::Pool::serve(net::Handle handle, const QHostAddress& peer) {
    // The request goes to the line first; whatever can wait comes after it.
    char buffer[RequestCapacity];
    const qint64 received = receiveRequest(handle, peer, buffer, sizeof buffer);
    QByteArray request;
    if (received > 0) {
        const void* zero = std::memchr(buffer, 0, static_cast<size_t>(received));
        const qsizetype size = zero ? static_cast<const char*>(zero) - buffer : received;
        request = QByteArray(buffer, size);
    }
    // A throwing callback must cost this request only, never the thread or the process.
    if (!request.isEmpty()) {
        try {
            owner_.writer_(request, peer);
        } catch (...) {
        }
    }
    // Clients that came while this thread was the only one awake would wait for it to finish.
    if (mayNeedAnotherThread()) growIf(net::hasPendingConnection(listener_));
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
    // Threads waiting for a connection or for a request wake; the ones serving finish.
    waker_.wake();
    for (std::thread& thread : threads_)
        thread.join();
    // Refuse new connections (also resets those left in the queue).
    net::closeHandle(listener_);
    listener_ = net::InvalidHandle;
    // Held back and never given a thread: closed unanswered, like those left in the queue.
    for (Address& address : addresses_)
        for (net::Handle handle : address.waiting)
            net::closeHandle(handle);
    addresses_.clear();
}

ControlServer::ControlServer(Writer writer, ReplySource reply)
    : ControlServer(PeerWriter([writer = std::move(writer)](const QByteArray& request,
                                                          const QHostAddress&) { writer(request); }),
                    std::move(reply)) {}

ControlServer::ControlServer(PeerWriter writer, ReplySource reply)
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

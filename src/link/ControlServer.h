#pragma once

#include "Ports.h"
#include "net/Admission.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel {

// How the control server listens and whom it serves. The defaults are the program's own.
struct ServerSettings {
    static constexpr int DefaultPerAddressLimit = 4;
    static constexpr std::chrono::milliseconds DefaultReceiveTimeout{5000};

    quint16 port = ControlPort; // 0 picks a free port
    QHostAddress bind{QHostAddress::AnyIPv4};
    // Networks (address, prefix length) whose clients are served; empty serves everyone.
    QList<QPair<QHostAddress, int>> allow;
    // Connections of one client address served at once; further ones wait without a worker
    // (a bounded number; beyond it they are closed unread), so a client that opens many cannot
    // take every worker.
    int perAddressLimit = DefaultPerAddressLimit;
    // How long a connection may stay silent before it counts as an empty request.
    std::chrono::milliseconds receiveTimeout = DefaultReceiveTimeout;
    // What the browser panel's and the gateways' clients may hold (the control server keeps its
    // own bounds above).
    AdmissionLimits admission;

    bool allows(const QHostAddress& peer) const;
};

// The control server: one request per TCP connection, written to the serial port, answered with
// the most recent text received from the matrix.
//
// At most MaxWorkers worker threads each accept a connection and serve it themselves, so a
// request goes to the Writer on the thread that was woken for its connection; a thread accepts
// only while it is free, so with every worker busy further clients wait in the kernel's listen
// queue. Workers are started as clients need them and kept until stop(). Writer and
// ReplySource run on worker threads, possibly several at once; they must be thread-safe and
// must not wait for the thread that calls stop(). A Writer that blocks holds its worker: when
// no other worker is free, a client that comes meanwhile is taken once that Writer returns.
class ControlServer {
public:
    using Writer = std::function<void(const QByteArray&)>; // called on worker threads
    // The same, told who sent the request.
    using PeerWriter = std::function<void(const QByteArray&, const QHostAddress& peer)>;
    using ReplySource = std::function<QByteArray()>;       // called on worker threads
    static constexpr quint16 DefaultPort = ControlPort;
    static constexpr int MaxWorkers = 10;
    // Far more than the five pending connections of the original server: a burst of quick
    // clients (or of clients refused by the limits) must wait in the queue, not have their
    // connection attempts dropped and retried by the client's kernel a second later.
    static constexpr int ListenBacklog = 1024;
    static constexpr int RequestCapacity = 8192;
    static constexpr std::chrono::milliseconds DefaultReceiveTimeout =
        ServerSettings::DefaultReceiveTimeout;
    // How long a connection may stay silent while other connections wait for a worker.
    static constexpr std::chrono::milliseconds FairSilence{2000};

    ControlServer(Writer writer, ReplySource reply);
    ControlServer(PeerWriter writer, ReplySource reply);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Starts listening as `settings` say; false when the address cannot be bound. A running
    // server is stopped first.
    bool start(const ServerSettings& settings);
    // The plain server of the protocol: every IPv4 address, every client, no per-address limit
    // (at most MaxWorkers connections are held anyway), the receive time-out as last set.
    bool start(quint16 port = DefaultPort);
    // Stops accepting, closes the listening socket, lets the requests in progress finish (a
    // client that has sent nothing yet is answered as an empty request) and joins every thread.
    void stop();
    bool isListening() const;
    quint16 port() const;

    // How long a connection may stay silent before it counts as an empty request. Applies to
    // connections accepted afterwards.
    void setReceiveTimeout(std::chrono::milliseconds timeout);

    // Observation of the pool, for diagnostics and tests.
    int workerThreads() const; // started and not yet joined, at most MaxWorkers
    int busyWorkers() const;   // connections accepted and not yet closed
    quint64 handledConnections() const;
    quint64 refusedConnections() const; // closed unread: not allowed, or too many waiting

private:
    class Pool;
    PeerWriter writer_;
    ReplySource reply_;
    ServerSettings settings_;
    std::atomic<std::int64_t> receiveTimeoutMs_{DefaultReceiveTimeout.count()};
    std::unique_ptr<Pool> pool_;
};

} // namespace ostrel

#pragma once

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ostrel {

// The control server: one request per TCP connection, written to the serial port, answered with
// the most recent text received from the matrix.
//
// An accepting thread hands each connection to one of at most MaxWorkers worker threads and
// accepts only while a worker is free, so further clients wait in the kernel's listen queue.
// Writer and ReplySource run on worker threads, possibly several at once; they must be
// thread-safe and must not wait for the thread that calls stop().
class ControlServer {
public:
    using Writer = std::function<void(const QByteArray&)>; // called on worker threads
    using ReplySource = std::function<QByteArray()>;       // called on worker threads
    static constexpr quint16 DefaultPort = 64710;
    static constexpr int MaxWorkers = 10;
    static constexpr int ListenBacklog = 5;
    static constexpr int RequestCapacity = 8192;
    static constexpr std::chrono::milliseconds DefaultReceiveTimeout{5000};

    ControlServer(Writer writer, ReplySource reply);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Starts listening on all IPv4 addresses (port 0 picks a free one); false when the port
    // cannot be bound. A running server is stopped first.
    // The port to serve on: OSTREL_SERVER_PORT when it holds one (0 picks a free port),
    // otherwise DefaultPort.
    static quint16 ConfiguredPort();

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

private:
    struct Pool;
    Writer writer_;
    ReplySource reply_;
    std::atomic<std::int64_t> receiveTimeoutMs_{DefaultReceiveTimeout.count()};
    std::unique_ptr<Pool> pool_;
};

} // namespace ostrel

#pragma once

#include <QByteArray>
#include <functional>
#include <memory>

namespace ostrel {

// The control server: one request per TCP connection, written to the serial port, answered with
// the most recent text received from the matrix.
class ControlServer {
public:
    using Writer = std::function<void(const QByteArray&)>;   // called on worker threads
    using ReplySource = std::function<QByteArray()>;         // called on worker threads
    static constexpr quint16 DefaultPort = 64710;

    ControlServer(Writer writer, ReplySource reply);
    ~ControlServer();

    // Starts listening on all IPv4 addresses; false when the port cannot be bound.
    bool start(quint16 port = DefaultPort);
    void stop();
    bool isListening() const;
    quint16 port() const;

private:
    Writer writer_;
    ReplySource reply_;
};

} // namespace ostrel

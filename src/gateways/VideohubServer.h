#pragma once

#include "VideohubGateway.h"
#include "link/ControlServer.h"
#include "net/Admission.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace ostrel {

// The router protocol's listener: the one adapter between sockets and VideohubSession. It runs
// on the thread of the routing core and the serial line; nothing here waits.
//
// What a client may hold is bounded here, in one place: how many clients at once and from one
// address, how long one may stay silent, a line's and a block's length (VideohubFramer), and the
// bytes waiting to be sent to a client that does not read, beyond which it is dropped rather
// than making anyone wait or memory grow.
class VideohubServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 9990;

    struct Limits {
        static constexpr int DefaultPerAddress = 32;
        static constexpr std::chrono::seconds DefaultIdle{120};

        int clients = 256;
        // Clients of one address at once: a room's bridge is one address, but one address must
        // not take every place.
        int perAddress = DefaultPerAddress;
        // A client that sends nothing for this long is closed; zero keeps it. Panels send PING
        // now and then, which is enough.
        std::chrono::milliseconds idle = DefaultIdle;
        // Unsent bytes to one client; a full prelude of a 128x128 matrix with long labels is
        // below 20 KiB, so only a client that stopped reading gets here.
        qint64 unsentBytes = 256 * 1024;
    };
    struct Options {
        ServerSettings listen; // bind address, port and allow list
        Limits limits;
    };

    VideohubServer(VideohubGateway& gateway, Options options, QObject* parent = nullptr);
    ~VideohubServer() override;

    // False when the address cannot be bound.
    bool start();
    void stop();
    bool isListening() const;
    quint16 port() const;
    int clientCount() const;
    quint64 droppedClients() const { return dropped_; }

private:
    class Client;
    void accept();
    void drop(Client* client, const char* why);
    void dropSession(int id, const char* why);
    void dropSilent();

    VideohubGateway& gateway_;
    Options options_;
    std::unique_ptr<QTcpServer> listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    quint64 dropped_ = 0;
    // Connections per address and the descriptor budget; its sockets are counted until deleted.
    std::shared_ptr<Admission> admission_;
    QTimer idleCheck_;
};

} // namespace ostrel

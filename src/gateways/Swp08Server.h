#pragma once

#include "Swp08Gateway.h"
#include "link/ControlServer.h"
#include "net/Admission.h"

#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

class QTcpServer;

namespace ostrel {

// The general switcher protocol's listener: the one adapter between sockets and Swp08Session,
// on the thread of the routing core. What a client may hold is bounded here: how many clients at
// once (the same admission as the other listeners), a frame's length (Swp08Framer), and the bytes
// waiting for a client that does not read, beyond which it is dropped.
//
// A client's connects are switched once none has come for `hold`, or `longestHold` after the
// first of them: the two levels of one press, and a panel's salvo, leave as one switch.
class Swp08Server : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 8910;

    struct Limits {
        int clients = 256;
        // A tally dump and the names of a 128x128 matrix are below 8 KiB.
        qint64 unsentBytes = 256 * 1024;
    };
    struct Options {
        ServerSettings listen; // bind address, port and allow list
        Limits limits;
        std::chrono::milliseconds hold{5};
        std::chrono::milliseconds longestHold{50};
    };

    Swp08Server(Swp08Gateway& gateway, Options options, QObject* parent = nullptr);
    ~Swp08Server() override;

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

    Swp08Gateway& gateway_;
    Options options_;
    std::unique_ptr<QTcpServer> listener_;
    std::vector<std::unique_ptr<Client>> clients_;
    quint64 dropped_ = 0;
    std::shared_ptr<Admission> admission_;
};

} // namespace ostrel

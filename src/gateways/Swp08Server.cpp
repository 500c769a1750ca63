#include "Swp08Server.h"

#include "GatewayAdmission.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ostrel {

// One connection: its socket, its session and the connects the session holds.
class Swp08Server::Client {
public:
    Client(Swp08Server& server, QTcpSocket* socket) : server_(server), socket_(socket) {
        session_ = server.gateway_.open(socket->peerAddress().toString(),
                                        [this](const QByteArray& bytes) { send(bytes); });
        hold_.setSingleShot(true);
        QObject::connect(&hold_, &QTimer::timeout, [this] { flush(); });
    }
    ~Client() {
        hold_.stop();
        server_.gateway_.close(session_->id());
        session_.reset();
        // Only this listener's own connections: the admission's release stays on `destroyed`.
        QObject::disconnect(socket_, nullptr, &server_, nullptr);
        socket_->abort();
        socket_->deleteLater();
    }

    QTcpSocket* socket() const { return socket_; }
    int id() const { return session_->id(); }

    void send(const QByteArray& bytes) {
        if (closing_ || bytes.isEmpty()) return;
        if (socket_->bytesToWrite() + bytes.size() > server_.options_.limits.unsentBytes) {
            closing_ = true;
            // Not here: the gateway may be in the middle of telling every client.
            QMetaObject::invokeMethod(
                &server_,
                [server = &server_, id = session_->id()] {
                    for (const auto& client : server->clients_)
                        if (client->id() == id) return server->drop(client.get(), "does not read");
                },
                Qt::QueuedConnection);
            return;
        }
        socket_->write(bytes);
    }

    void read() {
        send(session_->handle(socket_->readAll()));
        if (!session_->holdsConnects() || closing_) return;
        if (!hold_.isActive()) held_.start();
        if (held_.hasExpired(server_.options_.longestHold.count()))
            flush();
        else
            hold_.start(server_.options_.hold);
    }

    // Gone: what it asked for and was acknowledged is still switched; nobody is left to hear a
    // refusal.
    void finish() {
        hold_.stop();
        if (session_->holdsConnects()) session_->flush();
    }

private:
    void flush() {
        hold_.stop();
        send(session_->flush());
    }

    Swp08Server& server_;
    QTcpSocket* socket_;
    std::unique_ptr<Swp08Session> session_;
    QTimer hold_;
    QElapsedTimer held_;
    bool closing_ = false;
};

Swp08Server::Swp08Server(Swp08Gateway& gateway, Options options, QObject* parent)
    : QObject(parent), gateway_(gateway), options_(std::move(options)),
      admission_(std::make_shared<Admission>("the SW-P-08 listener", [this] {
          // A control system may open all its connections from one address.
          AdmissionLimits limits;
          limits.total = options_.limits.clients;
          limits.perAddress = limits.total;
          return limits;
      }())) {}

Swp08Server::~Swp08Server() {
    stop();
}

bool Swp08Server::start() {
    stop();
    auto listener = std::make_unique<QTcpServer>();
    listener->setListenBacklogSize(256);
    const QString where =
        options_.listen.bind.toString() + ":" + QString::number(options_.listen.port);
    if (!listener->listen(options_.listen.bind, options_.listen.port)) {
        qCWarning(lcSwp08).noquote()
            << "cannot listen on" << where << "for SW-P-08 clients:" << listener->errorString();
        return false;
    }
    connect(listener.get(), &QTcpServer::pendingConnectionAvailable, this, &Swp08Server::accept);
    listener_ = std::move(listener);
    qCInfo(lcSwp08).noquote() << "SW-P-08 clients served on"
                              << options_.listen.bind.toString() + ":" + QString::number(port());
    return true;
}

void Swp08Server::stop() {
    clients_.clear();
    listener_.reset();
}

bool Swp08Server::isListening() const {
    return listener_ && listener_->isListening();
}

quint16 Swp08Server::port() const {
    return listener_ ? listener_->serverPort() : 0;
}

int Swp08Server::clientCount() const {
    return static_cast<int>(clients_.size());
}

void Swp08Server::accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        if (const char* refused = AdmitGatewayClient(*socket, options_.listen, clientCount(),
                                                     options_.limits.clients, admission_)) {
            qCInfo(lcSwp08).noquote()
                << "SW-P-08 client" << peer.toString() << "closed unread:" << refused;
            ++dropped_;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients_.push_back(std::make_unique<Client>(*this, socket));
        Client* client = clients_.back().get();
        connect(socket, &QTcpSocket::readyRead, this, [client] { client->read(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client, nullptr); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, client] { drop(client, nullptr); });
    }
}

void Swp08Server::drop(Client* client, const char* why) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto& held) { return held.get() == client; });
    if (it == clients_.end()) return;
    if (why) {
        ++dropped_;
        qCInfo(lcSwp08).noquote() << "SW-P-08 client" << client->socket()->peerAddress().toString()
                                  << "dropped:" << why;
    }
    // The socket may be the sender of the signal in hand: it goes later, its session now.
    std::unique_ptr<Client> gone = std::move(*it);
    clients_.erase(it);
    gone->finish();
}

} // namespace ostrel

#include "VideohubServer.h"

#include "GatewayAdmission.h"

#include "Logging.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

namespace ostrel {

namespace {
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

// One connection: its socket, its place in the byte stream and its session.
class VideohubServer::Client {
public:
    Client(VideohubServer& server, QTcpSocket* socket) : server_(server), socket_(socket) {
        session_ = server.gateway_.open([this](const QByteArray& bytes) { send(bytes); },
                                        socket->peerAddress().toString());
    }
    ~Client() {
        session_.reset();
        socket_->disconnect();
        socket_->abort();
        socket_->deleteLater();
    }

    QTcpSocket* socket() const { return socket_; }
    VideohubSession& session() { return *session_; }

    void send(const QByteArray& bytes) {
        if (closing_) return;
        if (socket_->bytesToWrite() + bytes.size() > server_.options_.limits.unsentBytes) {
            closing_ = true;
            // Not here: the gateway is in the middle of telling every client.
            QMetaObject::invokeMethod(
                &server_,
                [server = &server_, id = session_->id()] {
                    server->dropSession(id, "does not read");
                },
                Qt::QueuedConnection);
            return;
        }
        socket_->write(bytes);
    }

    // False when the stream cannot be followed any further.
    bool read() {
        heardAt_ = steadyMs();
        QList<VideohubBlock> blocks;
        const bool ok = framer_.feed(socket_->readAll(), blocks);
        for (const VideohubBlock& block : blocks) {
            send(session_->handle(block));
            if (closing_) return true;
        }
        return ok;
    }
    bool closing() const { return closing_; }
    qint64 heardAt() const { return heardAt_; }

private:
    VideohubServer& server_;
    QTcpSocket* socket_;
    std::unique_ptr<VideohubSession> session_;
    VideohubFramer framer_;
    bool closing_ = false;
    qint64 heardAt_ = steadyMs(); // its opening counts as heard
};

VideohubServer::VideohubServer(VideohubGateway& gateway, Options options, QObject* parent)
    : QObject(parent), gateway_(gateway), options_(std::move(options)),
      admission_(std::make_shared<Admission>("the router-protocol listener",
                                             [this] {
                                                 AdmissionLimits limits;
                                                 limits.total = options_.limits.clients;
                                                 limits.perAddress = options_.limits.perAddress;
                                                 return limits;
                                             }())) {
    // Looked at a few times per idle limit: a silent client goes at most a quarter late.
    const qint64 idle = options_.limits.idle.count();
    idleCheck_.setInterval(std::clamp<qint64>(idle / 4, 50, 10000));
    connect(&idleCheck_, &QTimer::timeout, this, &VideohubServer::dropSilent);
}

VideohubServer::~VideohubServer() {
    stop();
}

bool VideohubServer::start() {
    stop();
    auto listener = std::make_unique<QTcpServer>();
    // A room's controllers reconnect together after a restart of the server.
    listener->setListenBacklogSize(256);
    if (!listener->listen(options_.listen.bind, options_.listen.port)) {
        qCWarning(lcVideohub).noquote()
            << "cannot listen on"
            << options_.listen.bind.toString() + ":" + QString::number(options_.listen.port)
            << "for router-protocol clients:" << listener->errorString();
        return false;
    }
    connect(listener.get(), &QTcpServer::pendingConnectionAvailable, this, &VideohubServer::accept);
    listener_ = std::move(listener);
    if (options_.limits.idle.count() > 0) idleCheck_.start();
    qCInfo(lcVideohub).noquote() << "router-protocol clients served on"
                                 << options_.listen.bind.toString() + ":" + QString::number(port());
    return true;
}

void VideohubServer::stop() {
    idleCheck_.stop();
    clients_.clear();
    listener_.reset();
}

bool VideohubServer::isListening() const {
    return listener_ && listener_->isListening();
}

quint16 VideohubServer::port() const {
    return listener_ ? listener_->serverPort() : 0;
}

int VideohubServer::clientCount() const {
    return static_cast<int>(clients_.size());
}

void VideohubServer::accept() {
    while (QTcpSocket* socket = listener_->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        if (const char* refused = AdmitGatewayClient(*socket, options_.listen, clientCount(),
                                                     options_.limits.clients, admission_)) {
            qCInfo(lcVideohub).noquote()
                << "router-protocol client" << peer.toString() << "closed unread:" << refused;
            ++dropped_;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A client gone without a word (cable, power) is found by the operating system.
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        clients_.push_back(std::make_unique<Client>(*this, socket));
        Client* client = clients_.back().get();
        connect(socket, &QTcpSocket::readyRead, this, [this, client] {
            if (!client->read()) drop(client, "sent a line longer than 4 KiB");
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, client] { drop(client, nullptr); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, client] { drop(client, nullptr); });
        client->send(client->session().prelude());
    }
}

void VideohubServer::dropSilent() {
    const qint64 now = steadyMs();
    const qint64 idle = options_.limits.idle.count();
    std::vector<Client*> silent;
    for (const auto& client : clients_)
        if (now - client->heardAt() > idle) silent.push_back(client.get());
    for (Client* client : silent)
        drop(client, "silent for too long");
}

void VideohubServer::dropSession(int id, const char* why) {
    for (const auto& client : clients_)
        if (client->session().id() == id) return drop(client.get(), why);
}

void VideohubServer::drop(Client* client, const char* why) {
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto& held) { return held.get() == client; });
    if (it == clients_.end()) return;
    if (why) {
        ++dropped_;
        qCInfo(lcVideohub).noquote()
            << "router-protocol client" << client->socket()->peerAddress().toString()
            << "dropped:" << why;
    }
    // The socket may be the sender of the signal in hand: it goes later, its session now.
    std::unique_ptr<Client> gone = std::move(*it);
    clients_.erase(it);
}

} // namespace ostrel

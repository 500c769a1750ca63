#include "WebServer.h"

#include "HttpHead.h"
#include "Logging.h"
#include "WebPanel.h"
#include "history/SwitchHistory.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <chrono>

namespace ostrel {

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

HeaderList headersOf(const QNetworkRequest& request) {
    HeaderList headers;
    for (const QByteArray& name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    return headers;
}

bool listHas(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& item : value.split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

HttpResponse refusal(int status, const QString& reason) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = QJsonDocument(QJsonObject{{"error", reason}}).toJson(QJsonDocument::Compact);
    AddSecurityHeaders(response);
    return response;
}

// An HTTP/1.1 request names exactly one host (RFC 9112): without one, or with two, two readers
// of it could take it for two different sites.
QString hostProblem(const HttpHead& head) {
    int hosts = 0;
    for (const auto& [name, value] : head.headers)
        if (name.compare("host", Qt::CaseInsensitive) == 0) ++hosts;
    if (hosts > 1) return QStringLiteral("a request names one Host only");
    if (hosts == 0 && !head.http10) return QStringLiteral("an HTTP/1.1 request names its Host");
    return {};
}

} // namespace

// Closes connections from outside the allow list, and beyond the admission limits, before a
// byte is read; the rest become Connections.
class WebServer::Listener : public QTcpServer {
public:
    Listener(WebServer& server) : server_(server) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const QHostAddress peer = socket->peerAddress();
        if (!server_.options_.listen.allows(peer)) {
            qCInfo(lcWeb).noquote() << "connection from" << peer.toString()
                                    << "refused: not in --allow";
            socket->abort();
            delete socket;
            return;
        }
        const bool proxy = server_.options_.trustedProxies.contains(peer);
        const Admission::Verdict verdict = server_.admission_->admit(peer, !proxy);
        if (verdict != Admission::Verdict::Admitted) {
            qCDebug(lcWeb).noquote() << "connection from" << peer.toString()
                                     << "refused:" << Admission::Why(verdict);
            socket->abort();
            delete socket;
            return;
        }
        // Counted until the socket goes, whoever holds it then (a WebSocket keeps it).
        new AdmissionSlot(server_.admission_, peer, socket);
        server_.admit(socket);
    }

private:
    WebServer& server_;
};

// One client's connection while it speaks HTTP: requests one after another, each judged on its
// head before its body is read, each step under a deadline.
class WebServer::Connection : public QObject {
public:
    Connection(WebServer& server, QTcpSocket* socket)
        : QObject(&server), server_(server), socket_(socket) {
        socket_->setParent(this);
        const AdmissionLimits& limits = server_.admission_->limits();
        // Nothing is buffered beyond a head and the largest body taken: a client that sends
        // more waits in its own kernel's buffers, not in this process.
        socket_->setReadBufferSize(limits.headBytes + WebApi::MaxBody);
        // Answers go out whole; without this a small one may wait for a delayed acknowledgement.
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        deadline_.setSingleShot(true);
        connect(&deadline_, &QTimer::timeout, this, &Connection::expire);
        connect(socket_, &QTcpSocket::readyRead, this, &Connection::read);
        // Requests are read on once the answers before them are out; going out counts as life.
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] {
            if (state_ == State::Waiting && socket_->bytesToWrite() == 0) {
                deadline_.start(server_.admission_->limits().idle);
                read();
            } else if (state_ == State::Waiting) {
                deadline_.start(server_.admission_->limits().idle);
            }
        });
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] {
            if (socket_->state() != QAbstractSocket::ConnectedState) deleteLater();
        });
        deadline_.start(limits.headDeadline);
        read();
    }

    QTcpSocket* socket() const { return socket_; }

    // Gives the socket away (to the WebSocket server) and ends this connection.
    QTcpSocket* release() {
        deadline_.stop();
        socket_->disconnect(this);
        socket_->setReadBufferSize(0);
        socket_->setParent(nullptr);
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        deleteLater();
        return socket;
    }

    // The history has committed up to `ticket`: a held answer it covers goes out, and the
    // requests after it are read. False while it still waits.
    bool committed(quint64 ticket) {
        if (state_ != State::Holding) return true;
        if (held_.ticket > ticket) return false;
        if (!socket_) return true;
        const Held held = std::move(held_);
        resume(held.response, held.method, held.keepAlive);
        return true;
    }

    // Sends an answer that was held, then reads the requests after it.
    void resume(const HttpResponse& response, const QByteArray& method, bool keepAlive) {
        if (!socket_ || state_ != State::Holding) return;
        state_ = State::Body;
        send(response, method, keepAlive);
        if (state_ == State::Closing) return;
        state_ = State::Waiting;
        deadline_.start(server_.admission_->limits().idle);
        read();
    }

    // Answers and closes: the request is not read further.
    void fail(const HttpResponse& response) {
        state_ = State::Closing;
        send(response, "GET", false);
    }

private:
    enum class State { Waiting, Head, Body, Holding, Closing };
    struct Held {
        quint64 ticket = 0;
        HttpResponse response;
        QByteArray method;
        bool keepAlive = true;
    };

    void read() {
        if (!socket_) return;
        const AdmissionLimits& limits = server_.admission_->limits();
        for (;;) {
            if (state_ == State::Holding) return;
            if (state_ == State::Closing) {
                socket_->skip(socket_->bytesAvailable());
                return;
            }
            if (state_ == State::Waiting || state_ == State::Head) {
                // A client that sends requests without reading the answers is not read further
                // until they are out: its requests wait in its own kernel's buffers, not here.
                if (socket_->bytesToWrite() > 0) return;
                const qint64 available = socket_->bytesAvailable();
                if (available == 0) return;
                if (state_ == State::Waiting) {
                    state_ = State::Head;
                    deadline_.start(limits.headDeadline);
                }
                const QByteArray peeked = socket_->peek(std::min<qint64>(available, limits.headBytes));
                const qsizetype length = HeadLength(peeked);
                if (length < 0) {
                    if (peeked.size() >= limits.headBytes)
                        fail(refusal(431, "the request's head is too long"));
                    return;
                }
                HttpHead head = ParseHead(QByteArrayView(peeked).first(length));
                if (head.error) return fail(refusal(head.error, head.reason));
                if (const QString why = hostProblem(head); !why.isEmpty())
                    return fail(refusal(400, why));
                if (head.upgrade) return server_.upgrade(this, head);
                socket_->skip(length);
                if (!admitBody(head)) return;
                head_ = std::move(head);
                state_ = State::Body;
                if (head_.contentLength > 0) {
                    deadline_.start(limits.bodyDeadline);
                    // A client that waits to be told before sending its body is told at once.
                    if (headerIn(head_.headers, "expect").compare("100-continue",
                                                                  Qt::CaseInsensitive) == 0 &&
                        socket_->bytesAvailable() == 0)
                        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
            }
            if (socket_->bytesAvailable() < head_.contentLength) return;
            // HEAD is GET without the body, which send() leaves out.
            HttpRequest request{head_.method == "HEAD" ? QByteArray("GET") : head_.method,
                                head_.path,
                                head_.headers,
                                socket_->read(head_.contentLength),
                                server_.clientOf(socket_->peerAddress(), head_.headers),
                                head_.query};
            SwitchHistory* history = server_.panel_.history();
            const quint64 before = history ? history->lastTicket() : 0;
            // An answer that waits for something other than the history (a preset edit waiting
            // for the file's lock) comes later; reading waits for it the same way.
            const std::optional<HttpResponse> now = server_.api_.handle(
                request, [connection = QPointer<Connection>(this), method = head_.method,
                          keepAlive = head_.keepAlive](const HttpResponse& late) {
                    if (connection) connection->resume(late, method, keepAlive);
                });
            if (!now) {
                state_ = State::Holding;
                deadline_.stop();
                return;
            }
            const HttpResponse& response = *now;
            // A switch is acknowledged once its row is in the history: whoever got the answer
            // finds the switch there, even if the program is killed the next moment. Reading
            // waits meanwhile, so answers keep the order of their requests.
            if (history && history->lastTicket() != before &&
                history->committedTicket() < history->lastTicket()) {
                held_ = Held{history->lastTicket(), response, head_.method, head_.keepAlive};
                state_ = State::Holding;
                deadline_.stop();
                server_.held_.push_back(this);
                return;
            }
            send(response, head_.method, head_.keepAlive);
            if (state_ == State::Closing) return;
            state_ = State::Waiting;
            deadline_.start(limits.idle);
        }
    }

    // Refuses, before a byte of it is read, a body that would be refused anyway: one sent
    // without credentials (only the sign-in form is taken from strangers) and one too large.
    bool admitBody(const HttpHead& head) {
        if (head.contentLength == 0) return true;
        if (head.path != "/login" && !server_.api_.access().authorized(head.headers)) {
            HttpRequest probe{head.method, head.path, head.headers, {},
                              server_.clientOf(socket_->peerAddress(), head.headers)};
            fail(server_.api_.handle(probe));
            return false;
        }
        if (head.contentLength > WebApi::MaxBody) {
            fail(refusal(413, QStringLiteral("the body is too large (at most %1 bytes)")
                                  .arg(WebApi::MaxBody)));
            return false;
        }
        return true;
    }

    void send(const HttpResponse& response, const QByteArray& method, bool keepAlive) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                         ReasonPhrase(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto& [name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        if (!keepAlive) out += "Connection: close\r\n";
        out += "\r\n";
        if (method != "HEAD") out += response.body;
        socket_->write(out);
        if (socket_->bytesToWrite() > server_.admission_->limits().unsentBytes) {
            qCInfo(lcWeb).noquote() << "connection of" << socket_->peerAddress().toString()
                                    << "does not read its answers: closed";
            state_ = State::Closing;
            socket_->abort();
            return;
        }
        if (keepAlive) return;
        state_ = State::Closing;
        // A client that does not read its answer does not hold the connection for long.
        deadline_.start(server_.admission_->limits().headDeadline);
        socket_->disconnectFromHost();
    }

    void expire() {
        if (!socket_) return;
        if (state_ == State::Head || state_ == State::Body) {
            qCDebug(lcWeb).noquote() << "request from" << socket_->peerAddress().toString()
                                     << "too slow: closed";
            fail(refusal(408, "the request took too long"));
            return;
        }
        socket_->abort();
    }

    WebServer& server_;
    QTcpSocket* socket_;
    QTimer deadline_;
    State state_ = State::Waiting;
    HttpHead head_;
    Held held_;
};

WebServer::WebServer(WebPanel& panel, Options options, QObject* parent)
    : QObject(parent), panel_(panel), options_(std::move(options)), api_(panel, options_.api),
      admission_(std::make_shared<Admission>("the browser panel", options_.listen.admission)),
      webSockets_(std::make_unique<QWebSocketServer>(QStringLiteral("ostrel"),
                                                     QWebSocketServer::NonSecureMode)) {
    webSockets_->setHandshakeTimeout(options_.listen.admission.headDeadline);
    connect(webSockets_.get(), &QWebSocketServer::newConnection, this,
            &WebServer::acceptWebSocket);
    if (SwitchHistory* history = panel_.history())
        connect(history, &SwitchHistory::committed, this, &WebServer::releaseHeld);

    routingPush_.setSingleShot(true);
    routingPush_.setInterval(0);
    statePush_.setSingleShot(true);
    statePush_.setInterval(0);
    connect(&routingPush_, &QTimer::timeout, this, &WebServer::pushRouting);
    connect(&statePush_, &QTimer::timeout, this, &WebServer::pushState);
    connect(&panel_, &WebPanel::routingChanged, &routingPush_, qOverload<>(&QTimer::start));
    connect(&panel_, &WebPanel::stateChanged, &statePush_, qOverload<>(&QTimer::start));
    // A browser answers pings by itself; one that stopped answering is gone.
    ping_.setInterval(std::max<qint64>(1000, options_.listen.admission.idle.count() / 3));
    connect(&ping_, &QTimer::timeout, this, &WebServer::pingListeners);
}

WebServer::~WebServer() {
    listener_.reset();
    for (QWebSocket* socket : std::as_const(sockets_)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void WebServer::releaseHeld(quint64 committed) {
    // A released connection reads on and may be held again by its next request: it then joins
    // the new list, not the one being walked.
    std::vector<QPointer<Connection>> waiting;
    waiting.swap(held_);
    for (const QPointer<Connection>& connection : waiting)
        if (connection && !connection->committed(committed)) held_.push_back(connection);
}

bool WebServer::start() {
    auto server = std::make_unique<Listener>(*this);
    // A burst waits in the queue instead of having its connection attempts dropped and retried
    // a second later, those that will be refused included.
    server->setListenBacklogSize(1024);
    if (!server->listen(options_.listen.bind, options_.listen.port)) {
        qCCritical(lcWeb).noquote()
            << "cannot listen for browsers on"
            << options_.listen.bind.toString() + ":" + QString::number(options_.listen.port) + ":"
            << server->errorString();
        return false;
    }
    listener_ = std::move(server);
    ping_.start();
    return true;
}

quint16 WebServer::port() const {
    return listener_ ? listener_->serverPort() : 0;
}

void WebServer::admit(QTcpSocket* socket) {
    new Connection(*this, socket);
}

void WebServer::upgrade(Connection* connection, const HttpHead& head) {
    const bool webSocket = head.method == "GET" &&
                           headerIn(head.headers, "upgrade").compare(
                               "websocket", Qt::CaseInsensitive) == 0 &&
                           listHas(headerIn(head.headers, "connection"), "upgrade");
    if (!webSocket || head.path != "/api/events") {
        connection->fail(refusal(
            400, "only the live channel upgrades: GET /api/events with Upgrade: websocket and "
                 "Connection: upgrade"));
        return;
    }
    // A handshake the WebSocket server would drop without a word is answered here.
    const QByteArray key = headerIn(head.headers, "sec-websocket-key").trimmed();
    if (QByteArray::fromBase64(key).size() != 16) {
        connection->fail(refusal(400, "the live channel's opening has no Sec-WebSocket-Key"));
        return;
    }
    if (headerIn(head.headers, "sec-websocket-version").trimmed() != "13") {
        HttpResponse response =
            refusal(headerIn(head.headers, "sec-websocket-version").isEmpty() ? 400 : 426,
                    "the live channel speaks WebSocket version 13");
        response.headers.emplaceBack("Sec-WebSocket-Version", "13");
        connection->fail(response);
        return;
    }
    // Refused in plain HTTP, before the handshake.
    if (!api_.access().authorized(head.headers) ||
        !WebApi::SameOrigin(headerIn(head.headers, "origin"), headerIn(head.headers, "host"))) {
        qCInfo(lcWeb).noquote() << "live updates refused to"
                                << connection->socket()->peerAddress().toString();
        HttpRequest probe{"GET", head.path, head.headers, {},
                          clientOf(connection->socket()->peerAddress(), head.headers)};
        connection->fail(api_.handle(probe));
        return;
    }
    if (sockets_.size() >= MaxListeners) {
        connection->fail(refusal(503, "too many pages listen now"));
        return;
    }
    webSockets_->handleConnection(connection->release());
}

void WebServer::acceptWebSocket() {
    while (webSockets_->hasPendingConnections()) {
        QWebSocket* socket = webSockets_->nextPendingConnection();
        // Checked again on what the handshake carried: the page's own origin with the token or
        // the cookie only.
        const bool allowed =
            mayListen(headersOf(socket->request())) && socket->requestUrl().path() == "/api/events";
        if (!allowed) {
            qCInfo(lcWeb).noquote()
                << "live updates refused to" << socket->peerAddress().toString();
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(1024);
        sockets_.append(socket);
        lastHeard_.insert(socket, steadyMs());
        // The page only listens; what a browser says on the socket is dropped, but it shows the
        // browser is there.
        const auto heard = [this, socket] { lastHeard_.insert(socket, steadyMs()); };
        connect(socket, &QWebSocket::pong, this, heard);
        connect(socket, &QWebSocket::textMessageReceived, this, heard);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            sockets_.removeOne(socket);
            lastHeard_.remove(socket);
            socket->deleteLater();
        });
        QJsonObject message = panel_.stateJson();
        message.insert("type", "state");
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
}

QHostAddress WebServer::clientOf(const QHostAddress& peer, const HeaderList& headers) const {
    return ClientAddress(peer, headers, options_.trustedProxies);
}

bool WebServer::mayListen(const HeaderList& headers) const {
    return api_.access().authorized(headers) &&
           WebApi::SameOrigin(headerIn(headers, "origin"), headerIn(headers, "host")) &&
           sockets_.size() < MaxListeners;
}

void WebServer::pingListeners() {
    const qint64 now = steadyMs();
    const qint64 idle = options_.listen.admission.idle.count();
    for (QWebSocket* socket : QList<QWebSocket*>(sockets_)) {
        if (now - lastHeard_.value(socket, now) > idle) {
            qCInfo(lcWeb).noquote() << "live channel of" << socket->peerAddress().toString()
                                    << "silent: closed";
            socket->abort();
            continue;
        }
        socket->ping();
    }
}

void WebServer::broadcast(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    for (QWebSocket* socket : QList<QWebSocket*>(sockets_)) {
        // A page that stopped reading (a suspended tab keeps its connection) would have every
        // change kept for it here.
        if (socket->bytesToWrite() > MaxListenerUnsent) {
            qCInfo(lcWeb).noquote() << "live channel of" << socket->peerAddress().toString()
                                    << "does not read: closed";
            socket->abort();
            continue;
        }
        socket->sendTextMessage(text);
        socket->flush();
    }
}

void WebServer::pushRouting() {
    QJsonObject message = panel_.routingJson();
    message.insert("type", "routing");
    broadcast(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

void WebServer::pushState() {
    routingPush_.stop(); // the full state holds the routing too
    QJsonObject message = panel_.stateJson();
    message.insert("type", "state");
    broadcast(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

} // namespace ostrel

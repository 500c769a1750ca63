#include "WebServer.h"

#include "Logging.h"
#include "WebPanel.h"
#include "history/SwitchHistory.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QWebSocket>

namespace ostrel {

namespace {

// Closes connections from outside the allow list before the HTTP library reads a byte.
class AllowListServer : public QTcpServer {
public:
    AllowListServer(ServerSettings settings, QObject* parent)
        : QTcpServer(parent), settings_(std::move(settings)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (!settings_.allows(socket->peerAddress())) {
            qCInfo(lcWeb).noquote() << "connection from" << socket->peerAddress().toString()
                                    << "refused: not in --allow";
            socket->abort();
            socket->deleteLater();
            return;
        }
        // The library writes an answer's status line, headers and body separately: without this
        // each small write after the first waits for the browser's delayed acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        addPendingConnection(socket);
    }

private:
    ServerSettings settings_;
};

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

HeaderList headersOf(const QNetworkRequest& request) {
    HeaderList headers;
    for (const QByteArray& name : request.rawHeaderList())
        headers.append({name, request.rawHeader(name)});
    return headers;
}

} // namespace

struct WebServer::Held {
    quint64 ticket;
    QHttpServerResponse response;
    QHttpServerResponder responder;
    // The client may leave while its answer waits; its socket is then deleted.
    QPointer<QTcpSocket> socket;
};

WebServer::WebServer(WebPanel& panel, Options options, QObject* parent)
    : QObject(parent), panel_(panel), options_(std::move(options)), api_(panel, options_.api),
      http_(std::make_unique<QHttpServer>()) {
    const auto answer = [this](const QHttpServerRequest& request,
                               QHttpServerResponder&& responder) {
        HttpRequest in;
        in.method = methodName(request.method());
        in.path = request.url().path();
        in.query = request.url().query();
        in.headers = request.headers();
        in.body = request.body();
        in.peer = request.remoteAddress();
        SwitchHistory* history = panel_.history();
        const quint64 before = history ? history->lastTicket() : 0;
        const HttpResponse out = api_.handle(in);
        QHttpServerResponse response(out.contentType, out.body,
                                     static_cast<QHttpServerResponse::StatusCode>(out.status));
        for (const auto& [name, value] : out.headers)
            response.addHeader(name, value);
        // A switch is acknowledged once its row is in the history: whoever got the answer
        // finds the switch there, even if the program is killed the next moment.
        if (history && history->lastTicket() != before &&
            history->committedTicket() < history->lastTicket()) {
            const QPointer<QTcpSocket> socket(responder.socket());
            held_.push_back(std::unique_ptr<Held>(new Held{
                history->lastTicket(), std::move(response), std::move(responder), socket}));
            return;
        }
        response.write(std::move(responder));
    };
    http_->setMissingHandler(answer);
    // The library hands an upgrade to the WebSocket server only after a route has taken it,
    // and then whatever the route answered: so an upgrade is never answered here, and the
    // socket is judged once it is one (acceptWebSocket). Plain requests are answered as others.
    http_->route("/api/events",
                 [answer](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
                     if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
                         answer(request, std::move(responder));
                 });
    if (SwitchHistory* history = panel_.history())
        connect(history, &SwitchHistory::committed, this, &WebServer::releaseHeld);
    connect(http_.get(), &QHttpServer::newWebSocketConnection, this, &WebServer::acceptWebSocket);

    routingPush_.setSingleShot(true);
    routingPush_.setInterval(0);
    statePush_.setSingleShot(true);
    statePush_.setInterval(0);
    connect(&routingPush_, &QTimer::timeout, this, &WebServer::pushRouting);
    connect(&statePush_, &QTimer::timeout, this, &WebServer::pushState);
    connect(&panel_, &WebPanel::routingChanged, &routingPush_, qOverload<>(&QTimer::start));
    connect(&panel_, &WebPanel::stateChanged, &statePush_, qOverload<>(&QTimer::start));
}

WebServer::~WebServer() {
    for (QWebSocket* socket : std::as_const(sockets_)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void WebServer::releaseHeld(quint64 committed) {
    std::erase_if(held_, [committed](std::unique_ptr<Held>& held) {
        if (held->ticket > committed) return false;
        if (held->socket && held->socket->state() == QAbstractSocket::ConnectedState)
            held->response.write(std::move(held->responder));
        return true;
    });
}

bool WebServer::start() {
    auto* server = new AllowListServer(options_.listen, http_.get());
    if (!server->listen(options_.listen.bind, options_.listen.port)) {
        qCCritical(lcWeb).noquote()
            << "cannot listen for browsers on"
            << options_.listen.bind.toString() + ":" + QString::number(options_.listen.port) + ":"
            << server->errorString();
        delete server;
        return false;
    }
    http_->bind(server);
    return true;
}

quint16 WebServer::port() const {
    const QList<QTcpServer*> servers = http_->servers();
    return servers.isEmpty() ? 0 : servers.first()->serverPort();
}

void WebServer::acceptWebSocket() {
    while (http_->hasPendingWebSocketConnections()) {
        QWebSocket* socket = http_->nextPendingWebSocketConnection().release();
        // Closed before a word is said: the page's own origin with the token or the cookie only.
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
        // The page only listens; what a browser says on the socket is dropped.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            sockets_.removeOne(socket);
            socket->deleteLater();
        });
        QJsonObject message = panel_.stateJson();
        message.insert("type", "state");
        socket->sendTextMessage(
            QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    }
}

bool WebServer::mayListen(const HeaderList& headers) const {
    return api_.access().authorized(headers) &&
           WebApi::SameOrigin(headerIn(headers, "origin"), headerIn(headers, "host")) &&
           sockets_.size() < MaxListeners;
}

void WebServer::broadcast(const QByteArray& message) {
    const QString text = QString::fromUtf8(message);
    for (QWebSocket* socket : std::as_const(sockets_)) {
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

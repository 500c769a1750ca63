#pragma once

#include "WebApi.h"
#include "link/ControlServer.h"
#include "net/Admission.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace ostrel {

class WebPanel;
struct HttpHead;

// The browser panel's listener, beside the control server and apart from it: HTTP for the page
// and the JSON API, and WebSockets through which every browser hears of each change. It lives on
// the thread of the panel and of the serial link, so a tap reaches the line without a hand-over.
//
// Addresses outside the allow list, and connections beyond the admission limits or the
// descriptor budget, are closed at connection, unread. A request is judged on its head: one
// that would be refused (no credentials, a body over WebApi::MaxBody, a malformed length) is
// answered and its connection closed before a byte of its body is read. Heads, bodies and
// silences each have a deadline. A WebSocket is opened only when its opening request carries
// the token or the session cookie and comes from the page's own origin; it only ever receives,
// and is pinged so that a gone browser is found.
class WebServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Bind address, port (the panel's), allow list and admission limits.
        ServerSettings listen;
        WebApi::Options api;
        // Reverse proxies whose forwarding headers name the browser (see ClientAddress); their
        // connections are bounded in all, not per address, since every browser comes through.
        QList<QHostAddress> trustedProxies;
    };
    static constexpr int MaxListeners = 256; // WebSockets held at once
    // Unsent bytes a live channel may hold before it is closed: a page that stopped reading.
    static constexpr qint64 MaxListenerUnsent = 1024 * 1024;

    WebServer(WebPanel& panel, Options options, QObject* parent = nullptr);
    ~WebServer() override;

    // False when the address cannot be bound.
    bool start();
    quint16 port() const;
    int listenerCount() const { return static_cast<int>(sockets_.size()); }
    int connectionCount() const { return admission_->held(); }
    WebApi& api() { return api_; }

private:
    class Connection;
    class Listener;
    void admit(QTcpSocket* socket);
    // A head that asks to become a WebSocket: handed over, or answered and closed.
    void upgrade(Connection* connection, const HttpHead& head);
    void acceptWebSocket();
    bool mayListen(const HeaderList& openingHeaders) const;
    // The browser's address: the peer's, or the one a trusted proxy names.
    QHostAddress clientOf(const QHostAddress& peer, const HeaderList& headers) const;
    void broadcast(const QByteArray& message);
    void pushRouting();
    void pushState();
    // Answers held until the history has committed the switch they acknowledge.
    void releaseHeld(quint64 committed);
    void pingListeners();

    WebPanel& panel_;
    Options options_;
    WebApi api_;
    std::shared_ptr<Admission> admission_; // shared with the sockets it counts
    std::unique_ptr<QTcpServer> listener_;
    std::unique_ptr<QWebSocketServer> webSockets_;
    QList<QWebSocket*> sockets_;
    QHash<QWebSocket*, qint64> lastHeard_; // ms on the steady clock
    // Changes that come in a burst (a status reply after a tap) go out as one message.
    QTimer routingPush_;
    QTimer statePush_;
    // Connections whose answer waits for the history to commit the switch it acknowledges.
    std::vector<QPointer<Connection>> held_;
    QTimer ping_;
};

} // namespace ostrel

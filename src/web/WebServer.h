#pragma once

#include "WebApi.h"
#include "link/ControlServer.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class QHttpServer;
class QWebSocket;

namespace ostrel {

class WebPanel;

// The browser panel's listener, beside the control server and apart from it: HTTP for the page
// and the JSON API, and WebSockets through which every browser hears of each change. It lives on
// the thread of the panel and of the serial link, so a tap reaches the line without a hand-over.
//
// Addresses outside the allow list are closed at connection, unread. A WebSocket is kept only
// when its opening request carries the token or the session cookie and comes from the page's
// own origin; it only ever receives.
class WebServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        ServerSettings listen; // bind address, port and allow list (the port is the panel's)
        WebApi::Options api;
    };
    static constexpr int MaxListeners = 256; // WebSockets held at once

    WebServer(WebPanel& panel, Options options, QObject* parent = nullptr);
    ~WebServer() override;

    // False when the address cannot be bound.
    bool start();
    quint16 port() const;
    int listenerCount() const { return static_cast<int>(sockets_.size()); }
    WebApi& api() { return api_; }

private:
    void acceptWebSocket();
    bool mayListen(const HeaderList& openingHeaders) const;
    void broadcast(const QByteArray& message);
    void pushRouting();
    void pushState();
    // Answers held until the history has committed the switch they acknowledge.
    void releaseHeld(quint64 committed);

    WebPanel& panel_;
    Options options_;
    WebApi api_;
    std::unique_ptr<QHttpServer> http_;
    QList<QWebSocket*> sockets_;
    // Changes that come in a burst (a status reply after a tap) go out as one message.
    QTimer routingPush_;
    QTimer statePush_;
    struct Held;
    std::vector<std::unique_ptr<Held>> held_;
};

} // namespace ostrel

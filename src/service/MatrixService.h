#pragma once

#include "gateways/DnsSdAdvertiser.h"
#include "gateways/Swp08Server.h"
#include "gateways/VideohubGateway.h"
#include "gateways/VideohubServer.h"
#include "history/SwitchHistory.h"
#include "link/Ask.h"
#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "gateways/MqttBridge.h"
#include "routing/Router.h"
#include "web/WebPanel.h"
#include "web/WebServer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

class PresetList;
struct WebSettings;

// What serving a matrix takes, the same for the window and the headless server: the line, the
// routing core on it, the handling of every reply, the control server and the browser panel
// beside it. Each mode starts one and adds only what it shows (the window its pages, the
// headless server its log lines).
class MatrixService : public QObject {
    Q_OBJECT
public:
    // The router-protocol listener beside the control server.
    struct VideohubOptions {
        VideohubServer::Options server; // bind address, port, allow list, limits
        VideohubGateway::Options gateway;
        QString name; // the advertised instance name; empty: "Ostrel <host> <model>"
        bool advertise = true;
    };

    // The SW-P-08 listener beside it.
    struct Swp08Options {
        Swp08Server::Options server;
        Swp08Gateway::Options gateway;
    };

    explicit MatrixService(const ServerSettings& server = {}, QObject* parent = nullptr);
    ~MatrixService() override;

    MatrixLink& link() { return link_; }
    const MatrixLink& link() const { return link_; }
    Router& router() { return router_; }
    const Router& router() const { return router_; }
    ControlServer& server() { return server_; }
    const ControlServer& server() const { return server_; }
    const ServerSettings& serverSettings() const { return serverSettings_; }

    // The control server, and the browser panel with it when one is configured. False when the
    // control server cannot listen; a browser panel that cannot is tried again shortly.
    bool startServing();
    void stopServing();
    // The control server alone, as the headless server starts it before anything else. False
    // when it cannot listen. Open to every address with nobody turned away, it says so once.
    bool startControlServer();
    // Every request of a control-server client, on the worker that received it, once its bytes
    // have gone to the line.
    void setRequestObserver(std::function<void(const QByteArray& request)> observer) {
        requestObserver_ = std::move(observer);
    }

    // Opens the history of switches and records every switch of the core in it from then on;
    // false (reported once) when the database cannot be used, and switching goes on.
    bool openHistory(const SwitchHistory::Options& options);
    SwitchHistory* history() { return history_.get(); }

    // The browser panel's options; without them there is none. Set before serving.
    // Given while serving, the panel starts at once.
    // Without options the panel closes; on another port it opens there instead.
    void setWebOptions(const std::optional<WebServer::Options>& options);
    // The entries browsers and the MQTT bridge may recall.
    void setPresets(const PresetList* presets);
    // Starts the browser panel now (the control server must be listening for the window; the
    // headless server starts both). False when it cannot listen.
    bool startWeb();
    bool isWebListening() const { return web_ != nullptr; }
    // The browser panel's options as set, if any.
    const std::optional<WebServer::Options>& webOptions() const { return webOptions_; }
    // A new token digest for the browser panel (and the admins' one, when given). A running
    // panel starts again on the port it has, so that no sign-in or live channel made with the
    // old token survives.
    void replaceWebToken(const QByteArray& digest,
                         const std::optional<QByteArray>& adminDigest = std::nullopt);
    quint16 webPort() const { return web_ ? web_->port() : 0; }
    WebPanel& webPanel() { return panel_; }

    // The router-protocol listener's options; without them there is none. It starts and stops
    // with the control server, like the browser panel.
    void setVideohubOptions(const std::optional<VideohubOptions>& options);
    bool startVideohub();
    bool hasVideohubOptions() const { return videohubOptions_.has_value(); }
    bool isVideohubListening() const { return videohub_ && videohub_->isListening(); }
    quint16 videohubPort() const { return videohub_ ? videohub_->port() : 0; }
    VideohubGateway* videohubGateway() { return gateway_.get(); }

    // The SW-P-08 listener's options; without them there is none. It starts and stops with the
    // control server, like the router-protocol listener.
    void setSwp08Options(const std::optional<Swp08Options>& options);
    bool startSwp08();
    bool hasSwp08Options() const { return swp08Options_.has_value(); }
    quint16 swp08Port() const { return swp08_ ? swp08_->port() : 0; }
    Swp08Gateway* swp08Gateway() { return swp08Gateway_.get(); }

    // Connects the routing core to an MQTT broker, in the background; the bridge reconnects by
    // itself. False, with the reason, when the client refuses the options.
    bool startMqtt(const MqttBridge::Options& options, QString* error);
    MqttBridge* mqtt() { return mqtt_.get(); }

    // A received chunk, or an answer fetched from the control server: LastReply, `received`,
    // then what it means for the routing. Only the identifier query may set the identifier from
    // a fetched answer, which can be a reply to another workstation's question.
    void handleChunk(const QByteArray& chunk, bool takeIdentifier = true);

    // The dialect the matrix speaks (a built-in name or a dialect file's path; empty: native):
    // the routing core speaks it, and the serial line takes its framing and, unless
    // `keepSpeed`, its speed for the next opening. False, with every mistake, when it cannot be
    // used; nothing changes then.
    bool useDialect(const QString& nameOrPath, bool keepSpeed, QString* error);

    // The line's state as the browser panel shows it, from the link's choice and its port.
    void updateLinkState();

signals:
    // The text of every received chunk, before it is interpreted.
    void received(const QByteArray& text);
    // A model reply's text as the matrix gave it, before the core takes its dimensions (which
    // it does not when the text does not convert).
    void modelReported(const QByteArray& text);
    // A reply that does not convert; `again` when polling brought the same failure once more.
    void replyNotUnderstood(const QString& error, bool again);
    void webListening(quint16 port);
    void videohubListening(quint16 port);

private:
    void retryWeb();
    void interpret(const QByteArray& reply, bool takeIdentifier);
    void stopVideohub();
    void advertiseVideohub();

    ServerSettings serverSettings_;
    MatrixLink link_;
    Router router_;
    ControlServer server_; // after link_: stopped before the link its workers write to
    std::function<void(const QByteArray&)> requestObserver_;
    QByteArray lastFailedReply_;
    // Reply lines of a dialect that no pattern reads, logged once each.
    static constexpr qsizetype MaxUnreadLogged = 64;
    QSet<QByteArray> unreadLogged_;
    std::optional<WebServer::Options> webOptions_;
    std::unique_ptr<SwitchHistory> history_; // before the panel and servers that read it
    // Switches recorded while read-back is on, until it has a word on them; beyond this many
    // the oldest are let go as unchecked.
    static constexpr qsizetype MaxAwaitingVerdicts = 4096;
    QList<std::pair<quint64, QList<RoutingHistory::Route>>> awaitingVerdict_;
    WebPanel panel_;
    std::unique_ptr<WebServer> web_;
    QTimer webRetry_;
    std::optional<VideohubOptions> videohubOptions_;
    // What the matrix has said of itself since the start, for a gateway started later.
    MatrixTold matrixTold_;
    std::unique_ptr<VideohubGateway> gateway_;
    std::unique_ptr<VideohubServer> videohub_;
    std::unique_ptr<DnsSdAdvertiser> advertiser_;
    QString advertisedName_;
    std::optional<Swp08Options> swp08Options_;
    std::unique_ptr<Swp08Gateway> swp08Gateway_;
    std::unique_ptr<Swp08Server> swp08_; // its sessions before the gateway they belong to

    QPointer<const PresetList> presets_;
    std::unique_ptr<MqttBridge> mqtt_; // last: gone before the core it follows
};

// Makes, stores and logs (once) the browser panel's token when the settings hold none. False,
// with the reason logged, when the settings file cannot be written.
bool EnsureWebToken(WebSettings& web);

} // namespace ostrel

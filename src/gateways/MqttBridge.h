#pragma once

#include "gateways/MqttClient.h"
#include "gateways/MqttSession.h"
#include "settings/MqttSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

namespace ostrel {

class PresetList;
class Router;

// The routing core on an MQTT broker: the session's topics carried by the libmosquitto client.
//
// A node belongs to one server. Each run has an identifier of its own, and its client identifier
// carries it, so two servers never take each other's connection at the broker. Before it says
// anything under its node, a server reads the node's claim ("<prefix>/server", retained: the
// identifier, host, process and client of the server that holds it) and availability: a claim of
// another server that is online and alive is a clash, logged once as an error naming both, and
// this server's bridge stays off the broker from then on. Otherwise it claims the node and the
// session starts. Two servers that claim at the same moment find out from each other's claim;
// the one with the larger identifier gives way.
class MqttBridge : public QObject {
    Q_OBJECT
public:
    struct Options {
        MqttUrl url;
        QString caFile;
        QByteArray user;
        QByteArray password; // never logged
        QString node;        // a NodeSlug
        QString version;
        QByteArray serverId; // this run's identifier; empty: a new one
    };

    MqttBridge(Router& router, const Options& options, QObject* parent = nullptr);
    // Says "offline" (when it held the node) and disconnects.
    ~MqttBridge() override;

    bool start(QString* error);
    void setPresets(const PresetList* presets) { session_.setPresets(presets); }
    MqttSession& session() { return session_; }
    QByteArray serverId() const { return id_; }
    // Off the broker for good: another server holds the node.
    bool gaveWay() const { return state_ == State::GaveWay; }

signals:
    // Another server holds the node; `why` is the error line logged.
    void nodeTaken(const QString& why);

private:
    enum class State { Away, Checking, Holding, GaveWay };
    void brokerConnected();
    void received(const QByteArray& topic, const QByteArray& payload, bool retained);
    // All that was retained under the node has arrived: claim it or give way.
    void decide();
    void claim();
    void giveWay(const QJsonObject& other);
    // Whether the server of `claim` may still be running: on another host, or a live process of
    // this program on this one.
    bool alive(const QJsonObject& claim) const;
    QJsonObject ownClaim() const;
    QString describe(const QJsonObject& claim) const;

    QByteArray id_;
    QByteArray clientId_;
    QString node_;
    MqttSession session_;
    MqttClient client_;
    QString where_;
    State state_ = State::Away;
    std::optional<QJsonObject> claimSeen_; // another server's claim, while checking
    QByteArray availability_;              // the node's availability as last heard
};

} // namespace ostrel

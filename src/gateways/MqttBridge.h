#pragma once

#include "gateways/MqttClient.h"
#include "gateways/MqttSession.h"
#include "settings/MqttSettings.h"

#include <QObject>
#include <QString>

namespace ostrel {

class PresetList;
class Router;

// The routing core on an MQTT broker: the session's topics carried by the libmosquitto client.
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
    };

    MqttBridge(Router& router, const Options& options, QObject* parent = nullptr);
    // Says "offline" and disconnects.
    ~MqttBridge() override;

    bool start(QString* error);
    void setPresets(const PresetList* presets) { session_.setPresets(presets); }
    MqttSession& session() { return session_; }

private:
    MqttSession session_;
    MqttClient client_;
    QString where_;
};

} // namespace ostrel

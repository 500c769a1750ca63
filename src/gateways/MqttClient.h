#pragma once

#include "gateways/MqttSession.h"
#include "settings/MqttSettings.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;
struct mosquitto_message;

Q_DECLARE_LOGGING_CATEGORY(lcMqtt)

namespace ostrel {

// The one adapter to libmosquitto. The library's network thread connects, reconnects (1 s,
// doubling to 30 s), subscribes and reads; everything it hears reaches this object's signals on
// the thread the object lives on, by queued invocation, so the routing core is only ever called
// from there. publish() only queues a packet for the network thread and never waits for it.
class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        MqttUrl url;
        QString caFile;    // mqtts: the certificate authorities; empty: the system's
        QByteArray user;   // empty: no user name
        QByteArray password;
        QByteArray clientId;
        MqttMessage will;  // published by the broker when this client dies
        QList<QByteArray> subscriptions;
        int keepAliveSeconds = 30;
    };

    explicit MqttClient(Options options, QObject* parent = nullptr);
    ~MqttClient() override;

    // Starts connecting in the background. False, with the reason, when the library refuses the
    // options (a CA file it cannot read, for example); nothing is started then.
    bool start(QString* error);
    // Says `farewell` when connected, disconnects and stops the network thread. The last will
    // is not published after a clean disconnect.
    void stop(const std::optional<MqttMessage>& farewell = std::nullopt);
    void publish(const MqttMessage& message);

signals:
    void connected();
    void connectionLost(const QString& reason);
    // `retained`: delivered from the broker's store rather than as it was sent.
    void received(const QByteArray& topic, const QByteArray& payload, bool retained);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int mid);

    Options options_;
    mosquitto* mosq_ = nullptr;
    std::thread starter_; // resolves the broker's name and connects, off this thread
    std::mutex startMutex_;
    std::condition_variable startStop_;
    bool stopping_ = false; // under startMutex_
    bool looping_ = false;  // under startMutex_: the network thread runs
    int acknowledged_ = 0;  // under startMutex_: the last publication the broker acknowledged
    bool running_ = false;
    bool up_ = false;
};

} // namespace ostrel

#include "MqttClient.h"

#include <QMetaObject>
#include <mosquitto.h>
#include <algorithm>
#include <mutex>

Q_LOGGING_CATEGORY(lcMqtt, "ostrel.mqtt", QtInfoMsg)

namespace ostrel {

namespace {
constexpr int Qos = 1;
constexpr unsigned FirstRetry = 1, LastRetry = 30; // seconds, doubling in between

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}
} // namespace

MqttClient::MqttClient(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

MqttClient::~MqttClient() {
    stop();
}

bool MqttClient::start(QString* error) {
    if (running_) return true;
    initLibrary();
    // A clean session: a command the broker held while this program was away is not replayed.
    mosq_ = mosquitto_new(options_.clientId.constData(), true, this);
    if (!mosq_) {
        if (error) *error = QStringLiteral("cannot create an MQTT client");
        return false;
    }
    const auto fail = [&](int rc, const QString& what) {
        if (error) *error = what + ": " + QString::fromUtf8(mosquitto_strerror(rc));
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    };
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_reconnect_delay_set(mosq_, FirstRetry, LastRetry, true);
    mosquitto_connect_callback_set(mosq_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::onMessage);
    mosquitto_publish_callback_set(mosq_, &MqttClient::onPublish);
    const MqttMessage& will = options_.will;
    if (int rc = mosquitto_will_set(mosq_, will.topic.constData(), int(will.payload.size()),
                                    will.payload.constData(), Qos, will.retain))
        return fail(rc, QStringLiteral("cannot set the last will"));
    if (!options_.user.isEmpty())
        if (int rc = mosquitto_username_pw_set(
                mosq_, options_.user.constData(),
                options_.password.isNull() ? nullptr : options_.password.constData()))
            return fail(rc, QStringLiteral("cannot set the user name"));
    if (options_.url.tls) {
        const QByteArray caFile = options_.caFile.toLocal8Bit();
        const int rc = caFile.isEmpty()
                           ? mosquitto_tls_set(mosq_, nullptr, "/etc/ssl/certs", nullptr, nullptr,
                                               nullptr)
                           : mosquitto_tls_set(mosq_, caFile.constData(), nullptr, nullptr,
                                               nullptr, nullptr);
        if (rc) return fail(rc, "cannot use the certificate authorities " + options_.caFile);
    }
    running_ = true;
    {
        std::lock_guard lock(startMutex_);
        stopping_ = false;
    }
    // The name lookup and the first connection may take a while, and fail: they are tried here
    // until one succeeds, with the same back-off as the network thread's own reconnections.
    // Once connected, the network thread takes over for good.
    const QByteArray host = options_.url.host.toUtf8();
    starter_ = std::thread([this, host] {
        std::chrono::seconds wait{FirstRetry};
        while (mosquitto_connect_async(mosq_, host.constData(), options_.url.port,
                                       options_.keepAliveSeconds) != MOSQ_ERR_SUCCESS) {
            std::unique_lock lock(startMutex_);
            if (startStop_.wait_for(lock, wait, [this] { return stopping_; })) return;
            wait = std::min(wait * 2, std::chrono::seconds(LastRetry));
        }
        mosquitto_loop_start(mosq_);
        std::lock_guard lock(startMutex_);
        looping_ = true;
    });
    return true;
}

void MqttClient::stop(const std::optional<MqttMessage>& farewell) {
    if (!running_) return;
    running_ = false;
    {
        std::lock_guard lock(startMutex_);
        stopping_ = true;
    }
    startStop_.notify_all();
    if (starter_.joinable()) starter_.join();
    if (farewell && up_) {
        // Said and acknowledged before the disconnection, or a second at most.
        int mid = 0;
        mosquitto_publish(mosq_, &mid, farewell->topic.constData(), int(farewell->payload.size()),
                          farewell->payload.constData(), Qos, farewell->retain);
        std::unique_lock lock(startMutex_);
        startStop_.wait_for(lock, std::chrono::seconds(1), [&] { return acknowledged_ == mid; });
    }
    up_ = false;
    mosquitto_disconnect(mosq_);
    if (looping_) mosquitto_loop_stop(mosq_, false);
    looping_ = false;
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
}

void MqttClient::onPublish(mosquitto*, void* self, int mid) {
    auto* client = static_cast<MqttClient*>(self);
    {
        std::lock_guard lock(client->startMutex_);
        client->acknowledged_ = mid;
    }
    client->startStop_.notify_all();
}

void MqttClient::publish(const MqttMessage& message) {
    if (!running_) return;
    // Without a connection the message is dropped: the next connection publishes everything.
    mosquitto_publish(mosq_, nullptr, message.topic.constData(), int(message.payload.size()),
                      message.payload.constData(), Qos, message.retain);
}

void MqttClient::onConnect(mosquitto* mosq, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    if (rc == 0)
        for (const QByteArray& topic : client->options_.subscriptions)
            mosquitto_subscribe(mosq, nullptr, topic.constData(), Qos);
    const QString reason = QString::fromUtf8(mosquitto_connack_string(rc));
    QMetaObject::invokeMethod(
        client,
        [client, rc, reason] {
            if (!client->running_) return;
            const QString where = client->options_.url.host + ":" +
                                  QString::number(client->options_.url.port);
            if (rc != 0) {
                qCWarning(lcMqtt).noquote() << "broker" << where << "refused the connection:" << reason;
                return;
            }
            qCInfo(lcMqtt).noquote() << "connected to the broker" << where;
            client->up_ = true;
            emit client->connected();
        },
        Qt::QueuedConnection);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int rc) {
    auto* client = static_cast<MqttClient*>(self);
    const QString reason = QString::fromUtf8(mosquitto_strerror(rc));
    QMetaObject::invokeMethod(
        client,
        [client, reason] {
            if (!client->running_) return;
            const bool wasUp = client->up_;
            client->up_ = false;
            if (wasUp)
                qCWarning(lcMqtt).noquote()
                    << "connection to the broker lost (" + reason + "); reconnecting";
            emit client->connectionLost(reason);
        },
        Qt::QueuedConnection);
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* client = static_cast<MqttClient*>(self);
    QByteArray topic(message->topic);
    QByteArray payload(static_cast<const char*>(message->payload), message->payloadlen);
    const bool retained = message->retain;
    QMetaObject::invokeMethod(
        client,
        [client, topic = std::move(topic), payload = std::move(payload), retained] {
            if (client->running_) emit client->received(topic, payload, retained);
        },
        Qt::QueuedConnection);
}

} // namespace ostrel

#include "MqttBridge.h"

namespace ostrel {

namespace {
MqttClient::Options clientOptions(const MqttBridge::Options& options, const MqttSession& session) {
    MqttClient::Options client;
    client.url = options.url;
    client.caFile = options.caFile;
    client.user = options.user;
    client.password = options.password;
    client.clientId = "ostrel-" + options.node.toUtf8();
    client.will = session.offline();
    client.subscriptions = session.subscriptions();
    return client;
}
} // namespace

MqttBridge::MqttBridge(Router& router, const Options& options, QObject* parent)
    : QObject(parent),
      session_(router, {options.node, options.version},
               [this](const MqttMessage& message) { client_.publish(message); }),
      client_(clientOptions(options, session_)),
      where_((options.url.tls ? "mqtts://" : "mqtt://") + options.url.host + ":" +
             QString::number(options.url.port)) {
    connect(&client_, &MqttClient::connected, &session_, &MqttSession::connected);
    connect(&client_, &MqttClient::connectionLost, &session_, &MqttSession::disconnected);
    connect(&client_, &MqttClient::received, &session_, &MqttSession::handle);
}

MqttBridge::~MqttBridge() {
    client_.stop(session_.offline());
}

bool MqttBridge::start(QString* error) {
    const bool started = client_.start(error);
    if (started)
        qCInfo(lcMqtt).noquote() << "publishing under" << session_.prefix() << "on the broker"
                                 << where_;
    return started;
}

} // namespace ostrel

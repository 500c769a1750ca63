#include "MqttBridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace ostrel {

namespace {
QByteArray newId() {
    return QUuid::createUuid().toByteArray(QUuid::Id128);
}

MqttClient::Options clientOptions(const MqttBridge::Options& options, const MqttSession& session,
                                  const QByteArray& clientId) {
    MqttClient::Options client;
    client.url = options.url;
    client.caFile = options.caFile;
    client.user = options.user;
    client.password = options.password;
    client.clientId = clientId;
    client.will = session.offline();
    client.subscriptions = session.subscriptions();
    // The node's claim, the probe that follows it and the node's availability.
    client.subscriptions << session.prefix() + "/server/#" << session.prefix() + "/availability";
    return client;
}
} // namespace

MqttBridge::MqttBridge(Router& router, const Options& options, QObject* parent)
    : QObject(parent),
      id_(options.serverId.isEmpty() ? newId() : options.serverId),
      clientId_("ostrel-" + options.node.toUtf8() + "-" + id_.left(8)),
      node_(options.node),
      session_(router, {options.node, options.version},
               [this](const MqttMessage& message) { client_.publish(message); }),
      client_(clientOptions(options, session_, clientId_)),
      where_((options.url.tls ? "mqtts://" : "mqtt://") + options.url.host + ":" +
             QString::number(options.url.port)) {
    connect(&client_, &MqttClient::connected, this, &MqttBridge::brokerConnected);
    connect(&client_, &MqttClient::connectionLost, this, [this] {
        if (state_ != State::GaveWay) state_ = State::Away;
        session_.disconnected();
    });
    connect(&client_, &MqttClient::received, this, &MqttBridge::received);
}

MqttBridge::~MqttBridge() {
    if (state_ == State::Holding)
        client_.stop(session_.offline());
    else
        client_.stop();
}

bool MqttBridge::start(QString* error) {
    const bool started = client_.start(error);
    if (started)
        qCInfo(lcMqtt).noquote() << "publishing under" << session_.prefix() << "on the broker"
                                 << where_ << "as" << clientId_;
    return started;
}

void MqttBridge::brokerConnected() {
    if (state_ == State::GaveWay) return;
    state_ = State::Checking;
    claimSeen_.reset();
    availability_.clear();
    // The broker hands over what it retained for a subscription before anything published
    // after it: once this comes back, the node's claim and availability, if any, are here.
    client_.publish({session_.prefix() + "/server/probe", id_, false});
}

void MqttBridge::received(const QByteArray& topic, const QByteArray& payload, bool retained) {
    const QByteArray prefix = session_.prefix();
    if (topic == prefix + "/server") {
        const QJsonObject other = QJsonDocument::fromJson(payload).object();
        if (payload.isEmpty() || other.value("id").toString().toUtf8() == id_) return;
        if (state_ == State::Checking) {
            claimSeen_ = other;
        } else if (state_ == State::Holding) {
            // Claimed at the same moment as this server: the larger identifier gives way, and
            // the other claims again so that the broker keeps the right one.
            if (other.value("id").toString().toUtf8() < id_)
                giveWay(other);
            else
                claim();
        }
        return;
    }
    if (topic == prefix + "/server/probe") {
        if (state_ == State::Checking && payload == id_) decide();
        return;
    }
    if (topic == prefix + "/availability") {
        availability_ = payload;
        // The last will of this server's own previous connection, which the broker noticed
        // gone only now: the node is still online.
        if (state_ == State::Holding && payload != "online")
            client_.publish({prefix + "/availability", "online", true});
        return;
    }
    if (state_ == State::Holding) session_.handle(topic, payload, retained);
}

void MqttBridge::decide() {
    if (claimSeen_ && availability_ == "online" && alive(*claimSeen_)) {
        giveWay(*claimSeen_);
        return;
    }
    claim();
    state_ = State::Holding;
    session_.connected();
}

void MqttBridge::claim() {
    client_.publish({session_.prefix() + "/server",
                     QJsonDocument(ownClaim()).toJson(QJsonDocument::Compact), true});
}

void MqttBridge::giveWay(const QJsonObject& other) {
    state_ = State::GaveWay;
    session_.disconnected();
    const QString why =
        QStringLiteral("the MQTT node \"%1\" on the broker %2 is held by another server (%3); "
                       "this server (%4) stays off the broker until its node name (--mqtt-node, "
                       "or the server's name it is made from) is changed")
            .arg(node_, where_, describe(other), describe(ownClaim()));
    qCCritical(lcMqtt).noquote() << why;
    emit nodeTaken(why);
    // Out of the library's callback first; a node this server held a moment ago is not said
    // offline, since the other server holds it now.
    QMetaObject::invokeMethod(this, [this] { client_.stop(); }, Qt::QueuedConnection);
}

bool MqttBridge::alive(const QJsonObject& claim) const {
    if (claim.value("host").toString() != QSysInfo::machineHostName()) return true;
    const qint64 pid = claim.value("pid").toInteger();
    if (pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    // A process that took the number of one that died is not that server.
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return exe.isEmpty() || exe == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

QJsonObject MqttBridge::ownClaim() const {
    return {{"id", QString::fromUtf8(id_)},
            {"host", QSysInfo::machineHostName()},
            {"pid", QCoreApplication::applicationPid()},
            {"client", QString::fromUtf8(clientId_)},
            {"since", QDateTime::currentDateTimeUtc().toString(Qt::ISODate)}};
}

QString MqttBridge::describe(const QJsonObject& claim) const {
    return QStringLiteral("id %1, host %2, process %3, client %4")
        .arg(claim.value("id").toString(), claim.value("host").toString())
        .arg(claim.value("pid").toInteger())
        .arg(claim.value("client").toString());
}

} // namespace ostrel

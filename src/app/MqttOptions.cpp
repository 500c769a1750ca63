#include "MqttOptions.h"

#include "CommandLine.h"
#include "service/MatrixService.h"
#include "settings/MqttSettings.h"

#include <QFileInfo>
#include <QSysInfo>
#include <cstdio>

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace ostrel {

MqttChoice MqttChoiceFor(const Options& options, const MqttSettings& settings,
                         const QString& hostName) {
    MqttChoice choice;
    const QString url = !options.mqttUrl.isEmpty() ? options.mqttUrl : settings.url;
    if (url.isEmpty()) return choice;
    const auto parsed = ParseMqttUrl(url);
    if (!parsed) {
        choice.error = "[mqtt] Url: '" + url + "' is not mqtt://host[:port] or mqtts://host[:port]";
        return choice;
    }
    MqttBridge::Options bridge;
    bridge.url = *parsed;
    bridge.caFile = !options.mqttCa.isEmpty() ? options.mqttCa : settings.caFile;
    if (bridge.url.tls && !bridge.caFile.isEmpty() && !QFileInfo(bridge.caFile).isReadable()) {
        choice.error = "--mqtt-ca: cannot read '" + bridge.caFile + "'";
        return choice;
    }
    bridge.user = settings.user.toUtf8();
    const QString passwordFile =
        !options.mqttPasswordFile.isEmpty() ? options.mqttPasswordFile : settings.passwordFile;
    if (!passwordFile.isEmpty()) {
        QString why;
        const auto password = ReadPasswordFile(passwordFile, &why);
        if (!password) {
            choice.error = "--mqtt-password-file: cannot read '" + passwordFile + "': " + why;
            return choice;
        }
        bridge.password = *password;
    }
    // The first of these that leaves a slug names the node.
    for (const QString& name : {options.mqttNode, NodeSlug(settings.node), NodeSlug(options.name),
                                NodeSlug(hostName), QStringLiteral("ostrel")})
        if (!name.isEmpty()) {
            bridge.node = name;
            break;
        }
    bridge.version = QStringLiteral(OSTREL_VERSION);
    choice.bridge = bridge;
    return choice;
}

std::optional<MqttBridge::Options> StoredMqttOptions(const Options& options, bool* failed) {
    const MqttChoice choice =
        MqttChoiceFor(options, MqttSettings::loadStored(), QSysInfo::machineHostName());
    *failed = !choice.error.isEmpty();
    if (*failed) std::fprintf(stderr, "ostrel: %s\n", qPrintable(choice.error));
    return choice.bridge;
}

bool StartMqtt(MatrixService& service, const std::optional<MqttBridge::Options>& options) {
    if (!options) return true;
    QString error;
    if (service.startMqtt(*options, &error)) return true;
    qCCritical(lcMqtt).noquote() << "cannot start the MQTT bridge:" << error;
    return false;
}

} // namespace ostrel

#pragma once

#include "gateways/MqttBridge.h"

#include <QString>
#include <optional>

namespace ostrel {

struct Options;
struct MqttSettings;

// What the command line and the [mqtt] settings ask of the MQTT bridge, in either mode.
struct MqttChoice {
    std::optional<MqttBridge::Options> bridge; // none: the bridge stays off
    QString error; // not empty: the bridge was asked for but cannot be set up (exit 2)
};
MqttChoice MqttChoiceFor(const Options& options, const MqttSettings& settings,
                         const QString& hostName);
// The same from the stored settings and this machine's name; the error, if any, is printed.
std::optional<MqttBridge::Options> StoredMqttOptions(const Options& options, bool* failed);
// Starts the service's bridge, logging why it cannot.
bool StartMqtt(class MatrixService& service, const std::optional<MqttBridge::Options>& options);

} // namespace ostrel

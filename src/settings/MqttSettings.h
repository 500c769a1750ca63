#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QSettings;

namespace ostrel {

// Where the MQTT bridge connects: "mqtt://host:port" (1883 when no port is given) or
// "mqtts://host:port" (TLS, 8883). Nothing else parses: no path, query, user or password in the
// address, since a password there would end up in process lists and logs.
struct MqttUrl {
    bool tls = false;
    QString host; // a name, or an address (IPv6 without its brackets)
    quint16 port = 1883;
};
std::optional<MqttUrl> ParseMqttUrl(const QString& text);

// The [mqtt] group of the settings file: the broker the bridge connects to, the user name and
// where the password is kept. The password itself is never in the settings file: it is read from
// a file only its owner may read, at start.
struct MqttSettings {
    QString url;          // Url; empty leaves the bridge off
    QString caFile;       // CaFile: the certificate authorities for mqtts
    QString user;         // User; empty connects without a user name
    QString passwordFile; // PasswordFile
    QString node;         // Node: the topic prefix's last part

    static MqttSettings load(QSettings& store);
    static MqttSettings loadStored();
};

// The password in `path`: the file's bytes without one line end at the end. A file that cannot
// be read, or that is larger than any password (4 KiB), gives nullopt and the reason in `error`
// (never the content).
std::optional<QByteArray> ReadPasswordFile(const QString& path, QString* error);

} // namespace ostrel

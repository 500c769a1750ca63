#include "MqttSettings.h"

#include "RegUtil.h"

#include <QFile>
#include <QSettings>
#include <QUrl>

namespace ostrel {

namespace {
constexpr qint64 MaxPasswordBytes = 4096;
} // namespace

std::optional<MqttUrl> ParseMqttUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    MqttUrl parsed;
    if (url.scheme() == "mqtts")
        parsed.tls = true;
    else if (url.scheme() != "mqtt")
        return std::nullopt;
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == "/") ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // QUrl takes "mqtt://host:" as no port; a port 0 connects nowhere.
    const int port = url.port(parsed.tls ? 8883 : 1883);
    if (port <= 0 || text.endsWith(':')) return std::nullopt;
    parsed.host = url.host();
    parsed.port = static_cast<quint16>(port);
    return parsed;
}

MqttSettings MqttSettings::load(QSettings& store) {
    MqttSettings s;
    s.url = store.value("mqtt/Url").toString().trimmed();
    s.caFile = store.value("mqtt/CaFile").toString().trimmed();
    s.user = store.value("mqtt/User").toString();
    s.passwordFile = store.value("mqtt/PasswordFile").toString().trimmed();
    s.node = store.value("mqtt/Node").toString().trimmed();
    return s;
}

MqttSettings MqttSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

std::optional<QByteArray> ReadPasswordFile(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    QByteArray password = file.read(MaxPasswordBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    if (password.size() > MaxPasswordBytes) {
        if (error) *error = QStringLiteral("larger than 4 KiB, which no password is");
        return std::nullopt;
    }
    // An editor's line end is not part of the password.
    if (password.endsWith('\n')) password.chop(1);
    if (password.endsWith('\r')) password.chop(1);
    return password;
}

} // namespace ostrel

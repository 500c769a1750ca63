#include "WebSettings.h"

#include "RegUtil.h"

#include <QRandomGenerator>
#include <QSettings>

#include <array>

namespace ostrel {

namespace {
constexpr const char* PortKey = "web/Port";
constexpr const char* TokenKey = "web/Token";
constexpr int TokenBytes = 32;
} // namespace

QByteArray WebSettings::NewToken() {
    // system() draws from getrandom()/urandom, never from a seeded generator.
    std::array<quint32, TokenBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), TokenBytes);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

WebSettings WebSettings::load(QSettings& store) {
    WebSettings s;
    const QVariant port = store.value(PortKey);
    if (port.isValid()) {
        bool ok = false;
        const int number = port.toString().trimmed().toInt(&ok);
        if (ok && number >= 0 && number <= 65535) s.port = number;
    }
    // A token short enough to guess is no token: it is made anew.
    const QByteArray token = store.value(TokenKey).toString().trimmed().toLatin1();
    if (token.size() >= 16) s.token = token;
    return s;
}

void WebSettings::saveToken(QSettings& store) const {
    store.setValue(TokenKey, QString::fromLatin1(token));
}

WebSettings WebSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

bool WebSettings::saveTokenStored() const {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    if (!store.isWritable()) return false;
    saveToken(store);
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace ostrel

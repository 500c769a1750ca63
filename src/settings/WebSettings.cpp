#include "WebSettings.h"

#include "RegUtil.h"
#include "StateStore.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSettings>

#include <array>

namespace ostrel {

namespace {
constexpr const char* PortKey = "web/Port";
constexpr const char* DigestKey = "web/TokenDigest";
constexpr const char* AdminDigestKey = "web/AdminTokenDigest";
constexpr const char* TrustedProxiesKey = "web/TrustedProxies";
constexpr qsizetype DigestBytes = 32;
constexpr int TokenBytes = 32;

// Anything but a whole digest is no token: the operators' is made anew, the admins' is none.
QByteArray digestAt(QSettings& store, const char* key) {
    const QByteArray digest = store.value(key).toString().trimmed().toLatin1();
    const auto raw = QByteArray::fromBase64Encoding(
        digest, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    return raw && raw.decoded.size() == DigestBytes ? digest : QByteArray();
}
} // namespace

QByteArray WebSettings::NewToken() {
    // system() draws from getrandom()/urandom, never from a seeded generator.
    std::array<quint32, TokenBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), TokenBytes);
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray WebSettings::Digest(QByteArrayView token) {
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

WebSettings WebSettings::load(QSettings& store) {
    WebSettings s;
    const QVariant port = store.value(PortKey);
    if (port.isValid()) {
        bool ok = false;
        const int number = port.toString().trimmed().toInt(&ok);
        if (ok && number >= 0 && number <= 65535) s.port = number;
    }
    s.tokenDigest = digestAt(store, DigestKey);
    s.adminTokenDigest = digestAt(store, AdminDigestKey);
    // QSettings reads "a, b" as a list, "a" as a text.
    for (const QString& item : store.value(TrustedProxiesKey).toStringList().join(',').split(','))
        if (!item.trimmed().isEmpty()) s.trustedProxies.append(item.trimmed());
    return s;
}

void WebSettings::saveToken(QSettings& store) const {
    store.setValue(DigestKey, QString::fromLatin1(tokenDigest));
    if (!adminTokenDigest.isEmpty())
        store.setValue(AdminDigestKey, QString::fromLatin1(adminTokenDigest));
}

void WebSettings::overlay(QSettings& state) {
    if (const QByteArray digest = digestAt(state, DigestKey); !digest.isEmpty())
        tokenDigest = digest;
    if (const QByteArray digest = digestAt(state, AdminDigestKey); !digest.isEmpty())
        adminTokenDigest = digest;
}

WebSettings WebSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    WebSettings web = load(store);
    if (StateStore::IsSeparate()) {
        QSettings state(StateStore::File(), QSettings::IniFormat);
        web.overlay(state);
    }
    return web;
}

bool WebSettings::saveTokenStored() const {
    return StateStore::Write([this](QSettings& store) { saveToken(store); });
}

} // namespace ostrel

#include "WebAccess.h"

#include "settings/WebSettings.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace ostrel {

WebAccess::WebAccess(QByteArray tokenDigest) : tokenDigest_(std::move(tokenDigest)) {}

QByteArray WebAccess::newSession() {
    std::array<quint32, 8> key{};
    QRandomGenerator::system()->fillRange(key.data(), key.size());
    const QByteArray id = QByteArray(reinterpret_cast<const char*>(key.data()), sizeof(key))
                              .toBase64(QByteArray::Base64UrlEncoding |
                                        QByteArray::OmitTrailingEquals);
    sessions_.append(id);
    // Bounded: a flood of sign-ins pushes out the oldest sessions, never memory.
    while (sessions_.size() > MaxSessions)
        sessions_.removeFirst();
    return id;
}

QByteArray WebAccess::sessionIn(const HeaderList& headers) const {
    for (const auto& [key, value] : headers) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& pair : value.split(';')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0 || pair.left(eq).trimmed() != CookieName) continue;
            const QByteArray candidate = pair.mid(eq + 1).trimmed();
            for (const QByteArray& session : sessions_)
                if (ConstantTimeEquals(candidate, session)) return session;
        }
    }
    return {};
}

void WebAccess::endSession(const HeaderList& headers) {
    const QByteArray session = sessionIn(headers);
    if (!session.isEmpty()) sessions_.removeOne(session);
}

bool WebAccess::ConstantTimeEquals(QByteArrayView a, QByteArrayView b) {
    const QByteArray da = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray db = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (qsizetype i = 0; i < da.size(); ++i)
        diff |= static_cast<unsigned char>(da[i] ^ db[i]);
    return diff == 0;
}

bool WebAccess::tokenMatches(QByteArrayView candidate) const {
    return !tokenDigest_.isEmpty() && ConstantTimeEquals(WebSettings::Digest(candidate), tokenDigest_);
}

bool WebAccess::authorized(const HeaderList& headers) const {
    bool ok = false;
    for (const auto& [key, value] : headers) {
        if (key.compare("authorization", Qt::CaseInsensitive) == 0) {
            const QByteArray v = value.trimmed();
            if (v.size() > 7 && v.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
                ok |= tokenMatches(v.mid(7).trimmed());
        }
    }
    return ok || !sessionIn(headers).isEmpty();
}

} // namespace ostrel

#include "WebAccess.h"

#include "settings/WebSettings.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <array>

namespace ostrel {

QString WebRoleName(WebRole role) {
    return role == WebRole::Admin ? QStringLiteral("admin") : QStringLiteral("operator");
}

WebAccess::WebAccess(QByteArray operatorDigest, QByteArray adminDigest)
    : operatorDigest_(std::move(operatorDigest)), adminDigest_(std::move(adminDigest)) {}

QByteArray WebAccess::newSession(const WebUser& user) {
    std::array<quint32, 8> key{};
    QRandomGenerator::system()->fillRange(key.data(), key.size());
    const QByteArray id = QByteArray(reinterpret_cast<const char*>(key.data()), sizeof(key))
                              .toBase64(QByteArray::Base64UrlEncoding |
                                        QByteArray::OmitTrailingEquals);
    sessions_.append({id, QCryptographicHash::hash(id, QCryptographicHash::Sha256),
                      {user.role, SignInName(user.name)}});
    // Bounded: a flood of sign-ins pushes out the oldest sessions, never memory.
    while (sessions_.size() > MaxSessions)
        sessions_.removeFirst();
    return id;
}

const WebAccess::Session* WebAccess::sessionIn(const HeaderList& headers) const {
    // The cookies are read once, at most MaxCookiePairs pairs of them, and only the few named
    // for the session are looked up; each is digested once and the digest compared with every
    // session's, kept digested since its sign-in. A header of a thousand pairs costs no more than
    // one of a few.
    QList<QByteArray> candidates;
    int pairs = 0;
    for (const auto& [key, value] : headers) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0) continue;
        for (qsizetype from = 0; from <= value.size() && pairs < MaxCookiePairs; ++pairs) {
            qsizetype end = value.indexOf(';', from);
            if (end < 0) end = value.size();
            const QByteArrayView pair = QByteArrayView(value).sliced(from, end - from);
            from = end + 1;
            const qsizetype eq = pair.indexOf('=');
            if (eq <= 0 || pair.first(eq).trimmed() != CookieName) continue;
            if (candidates.size() < MaxSessionCookies)
                candidates.append(pair.sliced(eq + 1).trimmed().toByteArray());
        }
    }
    for (const QByteArray& candidate : std::as_const(candidates)) {
        const QByteArray digest = QCryptographicHash::hash(candidate, QCryptographicHash::Sha256);
        for (const Session& session : sessions_)
            if (SameDigest(digest, session.digest)) return &session;
    }
    return nullptr;
}

void WebAccess::endSession(const HeaderList& headers) {
    if (const Session* session = sessionIn(headers)) {
        const QByteArray id = session->id;
        sessions_.removeIf([&](const Session& s) { return s.id == id; });
    }
}

bool WebAccess::ConstantTimeEquals(QByteArrayView a, QByteArrayView b) {
    return SameDigest(QCryptographicHash::hash(a, QCryptographicHash::Sha256),
                      QCryptographicHash::hash(b, QCryptographicHash::Sha256));
}

bool WebAccess::SameDigest(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<WebRole> WebAccess::roleOf(QByteArrayView token) const {
    const QByteArray digest = WebSettings::Digest(token);
    // Both are compared every time, so the time taken tells nothing of which one matched.
    const bool admin = !adminDigest_.isEmpty() && ConstantTimeEquals(digest, adminDigest_);
    const bool operatorToken =
        !operatorDigest_.isEmpty() && ConstantTimeEquals(digest, operatorDigest_);
    if (admin) return WebRole::Admin;
    if (operatorToken) return WebRole::Operator;
    return std::nullopt;
}

std::optional<WebUser> WebAccess::userOf(const HeaderList& headers) const {
    for (const auto& [key, value] : headers) {
        if (key.compare("authorization", Qt::CaseInsensitive) != 0) continue;
        const QByteArray v = value.trimmed();
        if (v.size() > 7 && v.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
            if (const auto role = roleOf(v.mid(7).trimmed())) return WebUser{*role, {}};
    }
    if (const Session* session = sessionIn(headers)) return session->user;
    return std::nullopt;
}

QString WebAccess::SignInName(const QString& typed) {
    QString name;
    for (const QChar c : typed)
        // Control characters would let a name forge log lines or history rows: each is a blank.
        name += c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                        c == QChar::LineSeparator || c == QChar::ParagraphSeparator
                    ? QChar(' ')
                    : c;
    name = name.simplified();
    if (name.size() > MaxNameLength) {
        name.truncate(MaxNameLength);
        if (name.back().isHighSurrogate()) name.chop(1);
    }
    return name;
}

} // namespace ostrel

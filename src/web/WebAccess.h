#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// What a signed-in browser may do. An operator switches, recalls presets and takes, and reads
// the history of its own sign-in; an admin may also edit names, locks and presets and read the
// history of everyone.
enum class WebRole { Operator, Admin };
QString WebRoleName(WebRole role); // "operator", "admin"

// Who shows a token or a session: the token's role, and the name given at sign-in (empty when
// none was given, and for a bearer token).
struct WebUser {
    WebRole role = WebRole::Operator;
    QString name;
    bool operator==(const WebUser&) const = default;
};

// Who may use the panel: whoever shows a token, as "Authorization: Bearer <token>" or as the
// session cookie that signing in with the token sets. There are two tokens, one per role; only
// their digests are known here (the settings file keeps nothing else). Each sign-in draws a fresh
// random session id, held in memory alone (the newest MaxSessions of them) with its role and
// name, so neither a stolen cookie nor the settings file gives a token or a way to make a cookie;
// signing out ends its session, a new token or a restart ends every one.
class WebAccess {
public:
    static constexpr const char* CookieName = "ostrel_session";
    static constexpr int MaxSessions = 256;
    // A sign-in name is kept to this many characters.
    static constexpr int MaxNameLength = 64;
    // Cookie pairs read from one request, and session cookies among them looked up: a browser
    // sends a few; more are not read.
    static constexpr int MaxCookiePairs = 64;
    static constexpr int MaxSessionCookies = 4;

    // Digests as WebSettings::Digest makes them; an empty one admits nobody in its role.
    explicit WebAccess(QByteArray operatorDigest, QByteArray adminDigest = {});

    // The role of a token, or nothing for a wrong one.
    std::optional<WebRole> roleOf(QByteArrayView token) const;
    bool tokenMatches(QByteArrayView token) const { return roleOf(token).has_value(); }
    // A new session's id, for the cookie of a sign-in; `name` is kept as SignInName gives it.
    QByteArray newSession(const WebUser& user);
    // Ends the session whose cookie is among `headers`, if any.
    void endSession(const HeaderList& headers);
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    // Who the bearer token or the session cookie among `headers` is, if anyone.
    std::optional<WebUser> userOf(const HeaderList& headers) const;
    bool authorized(const HeaderList& headers) const { return userOf(headers).has_value(); }

    // The name typed at sign-in as it is kept and recorded: trimmed, without control
    // characters, at most MaxNameLength characters.
    static QString SignInName(const QString& typed);
    // Equal texts, in a time that depends on neither their contents nor their lengths: both are
    // digested first and the digests compared without an early exit.
    static bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

private:
    struct Session {
        QByteArray id;
        QByteArray digest; // SHA-256 of the id, what a cookie's digest is compared with
        WebUser user;
    };
    // Two digests of equal length compared without an early exit.
    static bool SameDigest(const QByteArray& a, const QByteArray& b);
    const Session* sessionIn(const HeaderList& headers) const;

    QByteArray operatorDigest_;
    QByteArray adminDigest_;
    QList<Session> sessions_; // oldest first
};

} // namespace ostrel

#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

// Who may use the panel: whoever shows the token, as "Authorization: Bearer <token>" or as the
// session cookie that signing in with the token sets. Only the token's digest is known here (the
// settings file keeps nothing else). Each sign-in draws a fresh random session id, held in memory
// alone (the newest MaxSessions of them), so neither a stolen cookie nor the settings file gives
// the token or a way to make a cookie; signing out ends its session, a new token or a restart
// ends every one.
class WebAccess {
public:
    static constexpr const char* CookieName = "ostrel_session";

    // `tokenDigest` as WebSettings::Digest makes it; empty admits nobody.
    explicit WebAccess(QByteArray tokenDigest);

    static constexpr int MaxSessions = 256;

    bool tokenMatches(QByteArrayView candidate) const;
    // A new session's id, for the cookie of a sign-in.
    QByteArray newSession();
    // Ends the session whose cookie is among `headers`, if any.
    void endSession(const HeaderList& headers);
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    // The bearer token or the session cookie among `headers`.
    bool authorized(const HeaderList& headers) const;

    // Equal texts, in a time that depends on neither their contents nor their lengths: both are
    // digested first and the digests compared without an early exit.
    static bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

private:
    QByteArray sessionIn(const HeaderList& headers) const;

    QByteArray tokenDigest_;
    QList<QByteArray> sessions_; // oldest first
};

} // namespace ostrel

#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>

namespace ostrel {

// Who may use the panel: whoever shows the token, as "Authorization: Bearer <token>" or as the
// session cookie that signing in with the token sets. Only the token's digest is known here (the
// settings file keeps nothing else). The cookie is keyed with a secret drawn at start and held in
// memory alone, so neither a stolen cookie nor the settings file gives the token or a way to
// make a cookie; a new token or a restart ends every session.
class WebAccess {
public:
    static constexpr const char* CookieName = "ostrel_session";

    // `tokenDigest` as WebSettings::Digest makes it; empty admits nobody.
    explicit WebAccess(QByteArray tokenDigest);

    bool tokenMatches(QByteArrayView candidate) const;
    QByteArray sessionValue() const { return session_; }
    // The bearer token or the session cookie among `headers`.
    bool authorized(const HeaderList& headers) const;

    // Equal texts, in a time that depends on neither their contents nor their lengths: both are
    // digested first and the digests compared without an early exit.
    static bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

private:
    QByteArray tokenDigest_;
    QByteArray session_;
};

} // namespace ostrel

#pragma once

#include "HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>

namespace ostrel {

// Who may use the panel: whoever shows the token, as "Authorization: Bearer <token>" or as the
// session cookie that signing in with the token sets. The cookie carries a keyed digest of the
// token rather than the token itself, so a stolen cookie is not the token, and a new token ends
// every session.
class WebAccess {
public:
    static constexpr const char* CookieName = "ostrel_session";

    explicit WebAccess(QByteArray token);

    bool tokenMatches(QByteArrayView candidate) const;
    QByteArray sessionValue() const { return session_; }
    // The bearer token or the session cookie among `headers`.
    bool authorized(const HeaderList& headers) const;

    // Equal texts, in a time that depends on neither their contents nor their lengths: both are
    // digested first and the digests compared without an early exit.
    static bool ConstantTimeEquals(QByteArrayView a, QByteArrayView b);

private:
    QByteArray token_;
    QByteArray session_;
};

} // namespace ostrel

#pragma once

#include "HttpMessage.h"
#include "WebAccess.h"
#include "WebPanel.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

// The panel's HTTP side, apart from sockets: the sign-in page, the page and its files, and the
// JSON API. Every answer carries the security headers; nothing but the sign-in page and its
// style is served without the token, and no answer allows another origin to read it.
class WebApi {
public:
    struct Options {
        QByteArray tokenDigest;      // WebSettings::Digest of the operators' token
        bool raw = false;            // POST /api/raw allowed
        QString language = "zh";     // "zh" or "en": the page's texts when the browser names neither
        QByteArray adminTokenDigest; // the same digest of the admins' token; empty: no admin
    };
    // Bodies larger than this are refused unread by the handlers.
    static constexpr qsizetype MaxBody = 64 * 1024;
    // Wrong tokens from one address before its sign-ins must wait, a second at first and twice
    // as long after each further wrong one, at most MaxSignInWait.
    static constexpr int FreeSignInFailures = 5;
    static constexpr qint64 MaxSignInWaitMs = 5 * 60 * 1000;
    // Addresses whose wrong tokens are remembered at once.
    static constexpr int MaxThrottled = 4096;

    WebApi(WebPanel& panel, Options options);

    // An answer given after handle() returned: an edit of the preset file that waits for
    // another writer's lock.
    using Later = std::function<void(const HttpResponse&)>;
    // The answer now, or nothing when it comes through `later` (once, on this thread, unless the
    // panel is gone first).
    std::optional<HttpResponse> handle(const HttpRequest& request, Later later);
    // The answer now, waiting in a local event loop for one that comes later: for callers that
    // hold no connection open.
    HttpResponse handle(const HttpRequest& request);
    const WebAccess& access() const { return access_; }
    // Whether the page at `origin` ("http://host:port") is the one served under `host`; an
    // absent origin (not a browser's cross-site request) passes.
    static bool SameOrigin(const QByteArray& origin, const QByteArray& host);
    // Who a browser's switches are recorded as: its sign-in name and address, or the address.
    static QString ActorText(const WebUser& user, const QHostAddress& peer);
    // The cookie the page's language toggle writes: "en" or "zh".
    static constexpr const char* LanguageCookie = "ostrel_lang";
    // The language ("en" or "zh") of the pages a browser is given: the one its toggle chose,
    // otherwise the first of English and Chinese in its Accept-Language by weight, otherwise
    // `fallback`. A phone set to English gets English from a server run in Chinese.
    static QString PageLanguage(const HeaderList& headers, const QString& fallback);

private:
    HttpResponse route(const HttpRequest& request);
    HttpResponse signIn(const HttpRequest& request);
    HttpResponse loginPage(const HttpRequest& request, int status, bool failed) const;
    QString languageOf(const HttpRequest& request) const;
    HttpResponse asset(const QString& file, const QByteArray& type) const;
    HttpResponse apiPost(const HttpRequest& request, const WebUser& user);
    HttpResponse adminPost(const HttpRequest& request);
    HttpResponse history(const HttpRequest& request, const WebUser& user) const;
    QJsonObject fullState(const WebUser& user, const QString& language) const;
    // What a handler hands the panel for an answer that may come later, logged as `what` when
    // the edit was made; the handler then returns answeredLater().
    WebPanel::Answer editAnswer(const HttpRequest& request, const QString& what);
    HttpResponse answeredLater();

    // The request being handled: where an answer goes that comes before or after handle() ends.
    struct Pending {
        bool deferred = false; // the handler's answer comes through the panel's callback
        bool returned = false; // handle() has returned
        std::optional<HttpResponse> now;
        Later later;
    };
    std::shared_ptr<Pending> pending_;

    // Wrong sign-ins of one address: how many, when the next is taken, when one was last logged.
    struct SignInAttempts {
        int failures = 0;
        qint64 nextAtMs = 0;
        qint64 loggedAtMs = 0;
        int unlogged = 0;
        qint64 seenAtMs = 0; // the address's last wrong token or refused attempt
    };
    // The answer for an address that must wait before its next token is looked at.
    std::optional<HttpResponse> throttled(const QHostAddress& peer);
    // A wrong token from `peer`, at sign-in or in a header: counted, logged within bounds.
    void noteWrongToken(const QHostAddress& peer, const char* how);
    SignInAttempts& attemptsOf(const QHostAddress& peer, qint64 now);
    void forgetAttempts(qint64 now);

    WebPanel& panel_;
    Options options_;
    WebAccess access_;
    QHash<QHostAddress, SignInAttempts> attempts_;
};

// The headers every answer carries: a content security policy that lets the page run its own
// script only, no framing, no sniffing, no referrer to other sites, nothing cached.
void AddSecurityHeaders(HttpResponse& response);

} // namespace ostrel

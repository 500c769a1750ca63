// Signing in to the browser panel: the form, bearer tokens, and the throttling of wrong ones.

#include "WebApi.h"

#include "Logging.h"
#include "WebApiParts.h"

#include <QUrlQuery>

#include <algorithm>
#include <vector>

namespace ostrel {

using namespace webapi;

WebApi::SignInAttempts& WebApi::attemptsOf(const QHostAddress& peer, qint64 now) {
    auto found = attempts_.find(peer);
    if (found == attempts_.end()) {
        if (attempts_.size() >= MaxThrottled) forgetAttempts(now);
        found = attempts_.insert(peer, {});
    }
    found->seenAtMs = now;
    return *found;
}

// The table is bounded, but an offender is not forgotten for others' sake: addresses still
// within their free wrong tokens, and offenders whose last wait ended long ago, go first, the
// longest unseen of them first; only a table full of offenders loses its longest unseen ones. A
// quarter goes at once, so that this runs seldom.
void WebApi::forgetAttempts(qint64 now) {
    struct Entry {
        bool offender;
        qint64 seenAtMs;
        QHostAddress peer;
    };
    std::vector<Entry> entries;
    entries.reserve(attempts_.size());
    for (auto it = attempts_.cbegin(); it != attempts_.cend(); ++it)
        entries.push_back({it->failures >= FreeSignInFailures &&
                               now - it->nextAtMs <= MaxSignInWaitMs,
                           it->seenAtMs, it.key()});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.offender != b.offender ? !a.offender : a.seenAtMs < b.seenAtMs;
    });
    const qsizetype drop = std::max<qsizetype>(1, attempts_.size() / 4);
    for (qsizetype i = 0; i < drop && i < qsizetype(entries.size()); ++i)
        attempts_.remove(entries[size_t(i)].peer);
}

std::optional<HttpResponse> WebApi::throttled(const QHostAddress& peer) {
    const qint64 now = nowMs();
    const auto found = attempts_.find(peer);
    if (found == attempts_.end()) return std::nullopt;
    SignInAttempts& attempts = *found;
    if (attempts.failures < FreeSignInFailures || now >= attempts.nextAtMs) return std::nullopt;
    attempts.seenAtMs = now;
    ++attempts.unlogged;
    const qint64 seconds = (attempts.nextAtMs - now + 999) / 1000;
    HttpResponse response =
        refusal(429, QStringLiteral("too many wrong tokens: try again in %1 s").arg(seconds));
    response.headers.emplaceBack("Retry-After", QByteArray::number(seconds));
    return response;
}

void WebApi::noteWrongToken(const QHostAddress& peer, const char* how) {
    const qint64 now = nowMs();
    SignInAttempts& attempts = attemptsOf(peer, now);
    ++attempts.failures;
    if (attempts.failures >= FreeSignInFailures)
        attempts.nextAtMs =
            now + std::min<qint64>(MaxSignInWaitMs,
                                   qint64(1000) << std::min(attempts.failures -
                                                                FreeSignInFailures, 20));
    // One line each for the first few, then one a minute that counts the rest.
    if (attempts.failures <= FreeSignInFailures || now - attempts.loggedAtMs >= 60000) {
        qCWarning(lcWeb).noquote()
            << how << "from" << peer.toString()
            << QStringLiteral("(%1 wrong so far, %2 more attempts since the last line)")
                   .arg(attempts.failures)
                   .arg(attempts.unlogged);
        attempts.loggedAtMs = now;
        attempts.unlogged = 0;
    } else {
        ++attempts.unlogged;
    }
}

HttpResponse WebApi::signIn(const HttpRequest& request) {
    if (auto wait = throttled(request.peer)) return *wait;
    // A browser's form writes a space as '+' (and a '+' as %2B); QUrlQuery would keep the '+'.
    QByteArray formBody = request.body.left(MaxBody);
    formBody.replace('+', "%20");
    const QUrlQuery form(QString::fromUtf8(formBody));
    const QByteArray token = form.queryItemValue("token", QUrl::FullyDecoded).trimmed().toUtf8();
    const std::optional<WebRole> role = access_.roleOf(token);
    if (!role) {
        noteWrongToken(request.peer, "sign-in with a wrong token");
        return loginPage(request, 401, true);
    }
    attempts_.remove(request.peer);
    HttpResponse response = redirect("/");
    const WebUser user{*role, WebAccess::SignInName(form.queryItemValue(
                                  "name", QUrl::FullyDecoded))};
    qCInfo(lcWeb).noquote() << "signed in as" << WebRoleName(user.role)
                            << (user.name.isEmpty() ? QString()
                                                    : QStringLiteral("\"%1\"").arg(user.name))
                            << "from" << request.peer.toString();
    QByteArray cookie = QByteArray(WebAccess::CookieName) + "=" + access_.newSession(user) +
                        "; Path=/; HttpOnly; SameSite=Strict";
    // Behind a TLS proxy the cookie must never travel in the clear.
    if (request.header("x-forwarded-proto").trimmed() == "https") cookie += "; Secure";
    response.headers.emplaceBack("Set-Cookie", cookie);
    return response;
}

HttpResponse WebApi::loginPage(const HttpRequest& request, int status, bool failed) const {
    const QString language = languageOf(request);
    const LoginTexts& texts = loginTexts(language);
    HttpResponse page = asset(":/web/login.html", "text/html; charset=utf-8");
    page.status = status;
    page.body.replace("@LANG@", language == "en" ? "en" : "zh-CN");
    page.body.replace("@TITLE@", texts.title);
    page.body.replace("@LABEL@", texts.label);
    page.body.replace("@NAMELABEL@", texts.nameLabel);
    page.body.replace("@NAMEHINT@", texts.nameHint);
    page.body.replace("@BUTTON@", texts.button);
    page.body.replace("@ERROR@", failed ? texts.failed : "");
    return page;
}

} // namespace ostrel

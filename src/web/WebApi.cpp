#include "WebApi.h"

#include "Logging.h"
#include "WebApiParts.h"
#include "WebPanel.h"
#include "history/SwitchHistory.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace ostrel {

using namespace webapi;

void AddSecurityHeaders(HttpResponse& response) {
    response.headers.emplaceBack(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
        "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    response.headers.emplaceBack("X-Content-Type-Options", "nosniff");
    response.headers.emplaceBack("X-Frame-Options", "DENY");
    // Not "no-referrer": with it a browser sends "Origin: null" on the page's own form posts.
    response.headers.emplaceBack("Referrer-Policy", "same-origin");
    response.headers.emplaceBack("Cross-Origin-Opener-Policy", "same-origin");
    response.headers.emplaceBack("Cross-Origin-Resource-Policy", "same-origin");
    response.headers.emplaceBack("Cache-Control", "no-store");
}

bool WebApi::SameOrigin(const QByteArray& origin, const QByteArray& host) {
    if (origin.isEmpty()) return true;
    const QUrl url(QString::fromLatin1(origin));
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) return false;
    // An origin is a scheme, a host and a port, nothing more: a browser never sends the rest.
    if (!url.userInfo().isEmpty() || !url.path().isEmpty() || url.hasQuery() || url.hasFragment())
        return false;
    QString authority = url.host();
    if (authority.contains(':')) authority = "[" + authority + "]";
    if (url.port() != -1) authority += ":" + QString::number(url.port());
    const QString hostText = QString::fromLatin1(host).trimmed().toLower();
    // A browser leaves out the scheme's own port in Origin; Host may carry it.
    return hostText == authority.toLower() ||
           (url.port() == -1 &&
            (hostText == authority.toLower() + ":80" || hostText == authority.toLower() + ":443"));
}

WebApi::WebApi(WebPanel& panel, Options options)
    : panel_(panel),
      options_(std::move(options)),
      access_(options_.tokenDigest, options_.adminTokenDigest) {}

QString WebApi::PageLanguage(const HeaderList& headers, const QString& fallback) {
    // Headers a browser sends short; a long one is read no further than this many items.
    constexpr int MostItems = 64;
    int cookiePairs = 0;
    for (const auto& [name, value] : headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& pair : value.split(';')) {
            if (++cookiePairs > WebAccess::MaxCookiePairs) break;
            const qsizetype equals = pair.indexOf('=');
            if (equals < 0 || pair.left(equals).trimmed() != LanguageCookie) continue;
            const QByteArray chosen = pair.mid(equals + 1).trimmed();
            if (chosen == "en" || chosen == "zh") return QString::fromLatin1(chosen);
        }
    }
    // "zh-TW,en-GB;q=0.8,*;q=0.5": the heaviest of the two languages this page speaks, the
    // earlier one on equal weights; a weight of 0 (or one that is no weight) refuses a language.
    QString best;
    double bestWeight = 0;
    int items = 0;
    for (const auto& [name, value] : headers) {
        if (name.compare("accept-language", Qt::CaseInsensitive) != 0) continue;
        for (const QByteArray& item : value.split(',')) {
            if (++items > MostItems) break;
            const QList<QByteArray> parts = item.split(';');
            const QByteArray tag = parts.first().trimmed().toLower();
            const QByteArray primary = tag.left(tag.indexOf('-') < 0 ? tag.size() : tag.indexOf('-'));
            if (primary != "en" && primary != "zh") continue;
            double weight = 1;
            for (qsizetype k = 1; k < parts.size(); ++k) {
                const QByteArray parameter = parts[k].trimmed();
                if (!parameter.startsWith("q=")) continue;
                bool ok = false;
                weight = parameter.mid(2).toDouble(&ok);
                if (!ok || weight < 0 || weight > 1) weight = 0;
            }
            if (weight > bestWeight) {
                best = QString::fromLatin1(primary);
                bestWeight = weight;
            }
        }
    }
    if (!best.isEmpty()) return best;
    return fallback == QLatin1String("en") ? QStringLiteral("en") : QStringLiteral("zh");
}

QString WebApi::languageOf(const HttpRequest& request) const {
    return PageLanguage(request.headers, options_.language);
}

QString WebApi::ActorText(const WebUser& user, const QHostAddress& peer) {
    return user.name.isEmpty() ? peer.toString()
                               : QStringLiteral("%1 (%2)").arg(user.name, peer.toString());
}

std::optional<HttpResponse> WebApi::handle(const HttpRequest& request, Later later) {
    auto pending = std::make_shared<Pending>();
    pending->later = std::move(later);
    pending_ = pending;
    HttpResponse response = route(request);
    pending_.reset();
    pending->returned = true;
    if (pending->deferred) return std::move(pending->now);
    AddSecurityHeaders(response);
    return response;
}

HttpResponse WebApi::handle(const HttpRequest& request) {
    auto answer = std::make_shared<std::optional<HttpResponse>>();
    if (std::optional<HttpResponse> now =
            handle(request, [answer](const HttpResponse& late) { *answer = late; }))
        return *now;
    while (!*answer)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return **answer;
}

WebPanel::Answer WebApi::editAnswer(const HttpRequest& request, const QString& what) {
    return [pending = pending_, peer = request.peer, what](const WebPanel::Outcome& outcome) {
        HttpResponse response;
        if (outcome.status != 200) {
            response = refusal(outcome.status, outcome.reason);
        } else {
            qCInfo(lcWeb).noquote() << what << "from" << peer.toString();
            response = jsonResponse(200, {{"done", true}});
        }
        AddSecurityHeaders(response);
        if (!pending->returned)
            pending->now = std::move(response);
        else if (pending->later)
            pending->later(response);
    };
}

HttpResponse WebApi::answeredLater() {
    pending_->deferred = true;
    return {};
}

HttpResponse WebApi::route(const HttpRequest& request) {
    const QString& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";

    // A state-changing request from a page of another origin is refused before anything else.
    // So is the live channel's opening request, which browsers send across origins freely.
    if ((!get || path == "/api/events") &&
        !WebApi::SameOrigin(request.header("origin"), request.header("host")))
        return refusal(403, "requests from another origin are refused");

    if (path == "/login" && get) return loginPage(request, 200, false);
    if (path == "/login" && post) return signIn(request);
    if (path == "/login.css" && get) return asset(":/web/login.css", "text/css; charset=utf-8");
    if (path == "/login.js" && get)
        return asset(":/web/login.js", "text/javascript; charset=utf-8");
    if (path == "/favicon.ico" && get) {
        HttpResponse none;
        none.status = 204;
        return none;
    }

    // A token shown in a header is a guess like a sign-in: throttled and logged alike.
    const bool bearer = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
        return h.first.compare("authorization", Qt::CaseInsensitive) == 0 &&
               h.second.trimmed().left(7).compare("bearer ", Qt::CaseInsensitive) == 0;
    });
    if (bearer)
        if (auto wait = throttled(request.peer)) return *wait;
    const std::optional<WebUser> user = access_.userOf(request.headers);
    if (!user && bearer) noteWrongToken(request.peer, "a wrong bearer token");
    if (!user) {
        if (get && (path == "/" || path == "/index.html")) return redirect("/login");
        HttpResponse response = refusal(401, "sign in first: the token is missing or wrong");
        response.headers.emplaceBack("WWW-Authenticate", "Bearer");
        return response;
    }

    if (path == "/logout" && post) {
        access_.endSession(request.headers);
        HttpResponse response = redirect("/login");
        response.headers.emplaceBack("Set-Cookie", QByteArray(WebAccess::CookieName) +
                                                       "=; Path=/; Max-Age=0; HttpOnly; "
                                                       "SameSite=Strict");
        return response;
    }
    if (get) {
        if (path == "/" || path == "/index.html") {
            HttpResponse page = asset(":/web/index.html", "text/html; charset=utf-8");
            page.body.replace("@LANG@", languageOf(request) == "en" ? "en" : "zh-CN");
            return page;
        }
        if (path == "/app.js") return asset(":/web/app.js", "text/javascript; charset=utf-8");
        if (path == "/texts.js") return asset(":/web/texts.js", "text/javascript; charset=utf-8");
        if (path == "/admin.js") return asset(":/web/admin.js", "text/javascript; charset=utf-8");
        if (path == "/style.css") return asset(":/web/style.css", "text/css; charset=utf-8");
        if (path == "/api/state") return jsonResponse(200, fullState(*user, languageOf(request)));
        if (path == "/api/history") return history(request, *user);
        if (path == "/api/events")
            return refusal(400, "live updates come over a WebSocket, and too many listen now");
    }
    if (post && path.startsWith("/api/")) return apiPost(request, *user);
    if (path.startsWith("/api/") || path == "/" || path == "/logout")
        return refusal(405, QStringLiteral("%1 is not allowed here")
                                .arg(QString::fromLatin1(request.method.left(10))));
    return refusal(404, "no such page");
}


HttpResponse WebApi::asset(const QString& file, const QByteArray& type) const {
    HttpResponse response;
    response.contentType = type;
    response.body = readResource(file);
    if (response.body.isEmpty()) return refusal(500, "the page is missing from the program");
    return response;
}

QJsonObject WebApi::fullState(const WebUser& user, const QString& language) const {
    QJsonObject state = panel_.stateJson();
    state.insert("raw", options_.raw);
    state.insert("lang", language);
    state.insert("user", QJsonObject{{"role", WebRoleName(user.role)}, {"name", user.name}});
    return state;
}

HttpResponse WebApi::history(const HttpRequest& request, const WebUser& user) const {
    const QUrlQuery query(request.query);
    HistoryQuery wanted;
    // An operator reads what its own sign-in switched; an admin reads everyone's.
    if (user.role != WebRole::Admin) {
        wanted.origin = OriginName(Origin::Browser);
        wanted.actor = ActorText(user, request.peer);
    }
    const auto number = [&](const char* key, qint64 low, qint64 high,
                            qint64& value) -> std::optional<HttpResponse> {
        const QString text = query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
        if (text.isEmpty()) return std::nullopt;
        bool ok = false;
        value = text.toLongLong(&ok);
        if (!ok || value < low || value > high)
            return refusal(400, QStringLiteral("'%1' must be a whole number from %2 to %3")
                                    .arg(QLatin1String(key))
                                    .arg(low)
                                    .arg(high));
        return std::nullopt;
    };
    qint64 output = 0, before = 0, limit = wanted.limit;
    if (auto error = number("output", 1, panel_.dimensions().outputs, output)) return *error;
    if (auto error = number("before", 1, std::numeric_limits<qint64>::max(), before)) return *error;
    if (auto error = number("limit", 1, HistoryQuery::MaxLimit, limit)) return *error;
    // Since: a moment in ISO 8601 (UTC unless it says otherwise) or milliseconds of the epoch.
    const QString since = query.queryItemValue("since", QUrl::FullyDecoded).trimmed();
    if (!since.isEmpty()) {
        bool ok = false;
        wanted.since = since.toLongLong(&ok);
        if (!ok) {
            QDateTime moment = QDateTime::fromString(since, Qt::ISODateWithMs);
            if (!moment.isValid()) moment = QDateTime::fromString(since, Qt::ISODate);
            if (!moment.isValid())
                return refusal(400, "'since' must be a date and time (ISO 8601) or milliseconds");
            if (moment.timeSpec() == Qt::LocalTime) moment.setTimeSpec(Qt::UTC);
            wanted.since = moment.toMSecsSinceEpoch();
        }
    }
    wanted.output = static_cast<int>(output);
    wanted.before = before;
    wanted.limit = static_cast<int>(limit);
    return jsonResponse(200, panel_.historyJson(wanted));
}

HttpResponse WebApi::apiPost(const HttpRequest& request, const WebUser& user) {
    if (request.body.size() > MaxBody) return refusal(413, "the body is too large");
    // A form of another site cannot send this type without asking first, which it is not
    // allowed to.
    const QByteArray type = request.header("content-type").split(';').first().trimmed().toLower();
    if (type != "application/json")
        return refusal(415, "the body must be sent as application/json");

    const QString& path = request.path;
    const MatrixDimensions dims = panel_.dimensions();
    if (path == "/api/switch") {
        const Body body =
            readBody(request, {QLatin1StringView("output"), QLatin1StringView("input"),
                               QLatin1StringView("mode")});
        if (body.error) return *body.error;
        int output = 0, input = 0;
        if (auto error = readPort(body.object, "output", 1, dims.outputs, output)) return *error;
        if (auto error = readPort(body.object, "input", 1, dims.inputs, input)) return *error;
        SwitchMode mode = SwitchMode::All;
        if (auto error = readMode(body.object, mode)) return *error;
        const Router::ActorScope actor(panel_.router(), ActorText(user, request.peer));
        const WebPanel::Outcome outcome = panel_.switchCell(output, input, mode);
        if (outcome.status == 200)
            qCInfo(lcWeb).noquote() << "switch from" << request.peer.toString() + ":"
                                    << logged(outcome.sent, outcome.sent.size());
        return sentResponse(outcome);
    }
    if (path == "/api/take") {
        const Body body =
            readBody(request, {QLatin1StringView("routes"), QLatin1StringView("mode")});
        if (body.error) return *body.error;
        QList<RoutingHistory::Route> routes;
        if (auto error = readRoutes(body.object, dims, routes)) return *error;
        SwitchMode mode = SwitchMode::All;
        if (auto error = readMode(body.object, mode)) return *error;
        const Router::ActorScope actor(panel_.router(), ActorText(user, request.peer));
        const WebPanel::Outcome outcome = panel_.take(routes, mode);
        if (outcome.status == 200)
            qCInfo(lcWeb).noquote()
                << "take of" << routes.size() << "routes from" << request.peer.toString() + ":"
                << QString::fromLatin1(hexOf(outcome.sent));
        return sentResponse(outcome);
    }
    if (path == "/api/preset") {
        const Body body = readBody(request, {QLatin1StringView("index")});
        if (body.error) return *body.error;
        if (panel_.presetCount() == 0) return refusal(409, "no preset file was given");
        int index = 0;
        if (auto error = readPort(body.object, "index", 1, panel_.presetCount(), index))
            return *error;
        const Router::ActorScope actor(panel_.router(), ActorText(user, request.peer));
        const WebPanel::Outcome outcome = panel_.recallPreset(index);
        if (outcome.status == 200)
            qCInfo(lcWeb).noquote() << "preset" << index << "from" << request.peer.toString() + ":"
                                    << logged(hexOf(outcome.sent), outcome.sent.size());
        return sentResponse(outcome);
    }
    if (path.startsWith("/api/presets/") || path == "/api/names" || path == "/api/locks") {
        if (user.role != WebRole::Admin)
            return refusal(403, "this needs the admin role: sign in with the admin token");
        return adminPost(request);
    }
    if (path == "/api/raw") {
        if (!options_.raw) return refusal(403, "raw commands are off (start with --http-raw)");
        const Body body = readBody(request, {QLatin1StringView("command")});
        if (body.error) return *body.error;
        const QJsonValue command = body.object.value("command");
        if (!command.isString()) return refusal(400, "'command' must be a string");
        const Router::ActorScope actor(panel_.router(), ActorText(user, request.peer));
        const WebPanel::Outcome outcome = panel_.sendRaw(ToGbk(command.toString()));
        if (outcome.status == 200)
            qCInfo(lcWeb).noquote() << "raw command from" << request.peer.toString() + ":"
                                    << logged(hexOf(outcome.sent), outcome.sent.size());
        return sentResponse(outcome);
    }
    return refusal(404, "no such request");
}

HttpResponse WebApi::adminPost(const HttpRequest& request) {
    const QString& path = request.path;
    const MatrixDimensions dims = panel_.dimensions();
    if (path == "/api/presets/add") {
        const Body body = readBody(request, {QLatin1StringView("name"), QLatin1StringView("routes"),
                                             QLatin1StringView("mode")});
        if (body.error) return *body.error;
        QString name;
        if (auto error = readText(body.object, "name", name)) return *error;
        if (auto error = byteOrderMark(name)) return *error;
        QList<RoutingHistory::Route> routes;
        if (auto error = readRoutes(body.object, dims, routes)) return *error;
        SwitchMode mode = SwitchMode::All;
        if (auto error = readMode(body.object, mode)) return *error;
        panel_.addPreset(name, routes, mode,
                         editAnswer(request, QStringLiteral("added preset \"%1\" of %2 routes")
                                                 .arg(name.left(80))
                                                 .arg(routes.size())));
        return answeredLater();
    }
    if (path == "/api/presets/rename" || path == "/api/presets/delete") {
        const bool rename = path.endsWith("rename");
        const Body body =
            rename ? readBody(request, {QLatin1StringView("index"), QLatin1StringView("seen"),
                                        QLatin1StringView("name")})
                   : readBody(request, {QLatin1StringView("index"), QLatin1StringView("seen")});
        if (body.error) return *body.error;
        if (panel_.presetCount() == 0) return refusal(409, "no preset file was given");
        int index = 0;
        if (auto error = readPort(body.object, "index", 1, panel_.presetCount(), index))
            return *error;
        QString seen, name;
        if (auto error = readText(body.object, "seen", seen)) return *error;
        if (rename) {
            if (auto error = readText(body.object, "name", name)) return *error;
            if (auto error = byteOrderMark(name)) return *error;
            panel_.renamePreset(index, seen, name,
                                editAnswer(request, QStringLiteral("renamed preset %1 to \"%2\"")
                                                        .arg(index)
                                                        .arg(name.left(80))));
            return answeredLater();
        }
        panel_.deletePreset(index, seen,
                            editAnswer(request, QStringLiteral("deleted preset %1 (\"%2\")")
                                                    .arg(index)
                                                    .arg(seen.left(80))));
        return answeredLater();
    }
    if (path == "/api/names") {
        const Body body = readBody(request, {QLatin1StringView("kind"), QLatin1StringView("port"),
                                             QLatin1StringView("name")});
        if (body.error) return *body.error;
        const QString kind = body.object.value("kind").toString();
        if (kind != "input" && kind != "output")
            return refusal(400, "'kind' must be input or output");
        const bool input = kind == "input";
        int port = 0;
        if (auto error = readPort(body.object, "port", 1, input ? dims.inputs : dims.outputs, port))
            return *error;
        QString name;
        if (auto error = readText(body.object, "name", name)) return *error;
        return editedResponse(request, panel_.renamePort(input, port, name),
                              QStringLiteral("named %1 %2 \"%3\"")
                                  .arg(kind)
                                  .arg(port)
                                  .arg(name.left(80)));
    }
    if (path == "/api/locks") {
        const Body body =
            readBody(request, {QLatin1StringView("output"), QLatin1StringView("locked")});
        if (body.error) return *body.error;
        int output = 0;
        if (auto error = readPort(body.object, "output", 1, dims.outputs, output)) return *error;
        const QJsonValue locked = body.object.value("locked");
        if (!locked.isBool()) return refusal(400, "'locked' must be true or false");
        return editedResponse(request, panel_.setLocked(output, locked.toBool()),
                              QStringLiteral("%1 output %2")
                                  .arg(locked.toBool() ? "locked" : "unlocked")
                                  .arg(output));
    }
    return refusal(404, "no such request");
}

} // namespace ostrel

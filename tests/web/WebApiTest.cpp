// The browser panel's HTTP side without a browser: the bytes a switch or a recall produces, what
// the checks refuse, who counts as signed in, and the live channel over real sockets.

#include "web/WebApi.h"
#include "history/SwitchHistory.h"
#include "presets/PresetFile.h"
#include "presets/PresetList.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "support/TestFiles.h"
#include "web/WebAccess.h"
#include "web/WebPanel.h"
#include "web/WebServer.h"

#include "settings/WebSettings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;
using ostrel::test::bytes;

namespace {

constexpr const char* Token = "test-token-0123456789abcdef";

// A panel of 16 inputs by 8 outputs, identifier "A", output 4 locked, three presets; every
// byte it sends is kept.
struct Fixture {
    QList<QByteArray> sent;
    // The bytes that would reach the line: text commands with their escapes decoded.
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    PresetList presets;
    WebPanel panel{router};
    WebApi api{panel, {WebSettings::Digest(Token), false, "zh"}};

    Fixture() {
        router.setDimensions({16, 8}, "AV-16x8");
        router.setDeviceIdText("A");
        PortNames names;
        names.lockedOutputs = {4};
        router.setNames(names);
        presets.replaceAll(
            {{"Morning", "1 1 2 2<", {}}, {"Keeps air", "3 2 4 3 [", {}}, {"Only air", "4 1", {}}});
        panel.setPresets(&presets);
    }

    // A received text as the service hands it to the core: false when it does not convert.
    bool reply(const QByteArray& text) {
        try {
            const Reply reply = router.handleReply(text);
            if (reply.kind == Reply::Kind::Model) router.setMatrixKind(reply.model);
            return true;
        } catch (const ConvertError&) {
            return false;
        }
    }

    HttpResponse post(const QString& path, const QByteArray& body, HeaderList extra = {}) {
        HttpRequest request{"POST",
                            path,
                            {{"Host", "panel:8080"},
                             {"Content-Type", "application/json"},
                             {"Authorization", QByteArray("Bearer ") + Token}},
                            body,
                            QHostAddress::LocalHost};
        request.headers += extra;
        return api.handle(request);
    }
};

QJsonObject json(const HttpResponse& response) {
    return QJsonDocument::fromJson(response.body).object();
}

TEST(WebPanel, TapSendsTheGridsCommandAndUpdatesTheEntriesOfItsMode) {
    struct Case {
        const char* id;
        const char* mode;
        QByteArray bytes;
        int video, audio; // output 3's entries afterwards, from 1 and 2
    } cases[] = {
        {"A", "all", "A03<05!", 5, 5},
        {"A", "video", "A03[05!", 5, 2},
        {"A", "vga", "A03(05!", 5, 2},
        {"A", "audio", "A03{05!", 1, 5},
        {"", "all", "03<05!", 5, 5},                           // no identifier byte
        {"#", "all", bytes({0x03, '<', '0', '5', '!'}), 5, 5}, // "#03" is an escape, as typed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.mode);
        Fixture f;
        f.router.setDeviceIdText(c.id);
        CrosspointState routing;
        routing.setVideo(3, 8, 1);
        routing.setAudio(3, 8, 2);
        f.router.state() = routing;
        QSignalSpy changed(&f.panel, &WebPanel::routingChanged);
        const HttpResponse response = f.post(
            "/api/switch", QByteArray("{\"output\":3,\"input\":5,\"mode\":\"") + c.mode + "\"}");
        EXPECT_EQ(response.status, 200) << response.body.constData();
        EXPECT_EQ(f.sent, QList<QByteArray>{c.bytes});
        EXPECT_EQ(f.router.state().video(3, 8), c.video);
        EXPECT_EQ(f.router.state().audio(3, 8), c.audio);
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(WebPanel, RecallSendsThePresetSwitchWithoutLockedPairs) {
    Fixture f;
    EXPECT_EQ(f.post("/api/preset", R"({"index":1})").status, 200);
    EXPECT_EQ(f.post("/api/preset", R"({"index":2})").status, 200);
    EXPECT_EQ(f.sent, (QList<QByteArray>{bytes({'A', 1, 1, 2, 2, '<', '#'}),
                                         bytes({'A', 3, 2, '[', '#'})}));
    EXPECT_EQ(json(f.post("/api/preset", R"({"index":2})"))["skippedLocked"].toArray(),
              QJsonArray{4});

    f.sent.clear();
    const HttpResponse locked = f.post("/api/preset", R"({"index":3})");
    EXPECT_EQ(locked.status, 409);
    EXPECT_EQ(json(locked)["error"].toString(), "every output of preset 3 is locked");
    EXPECT_TRUE(f.sent.isEmpty());

    // A lock holds for the output the matrix reads: 260 is sent as 4.
    f.sent.clear();
    const SwitchOutcome wrapped = f.router.switchPortList("260 1 5 2", Origin::Browser);
    EXPECT_EQ(f.sent, QList<QByteArray>{bytes({'A', 5, 2, '#'})});
    EXPECT_EQ(wrapped.skippedOutputs, QList<int>{4});
}

TEST(WebApi, RefusalsSendNothingAndSayWhyInOneLine) {
    struct Case {
        const char* what;
        QString path;
        QByteArray body;
        HeaderList extra;
        int status;
        const char* reason;
    } cases[] = {
        {"huge body", "/api/switch", QByteArray(WebApi::MaxBody + 1, ' '), {}, 413, "too large"},
        {"missing input", "/api/switch", R"({"output":1})", {}, 400, "'input' is missing"},
        {"negative", "/api/switch", R"({"output":-1,"input":1})", {}, 400, "outside 1..8"},
        {"huge number", "/api/switch", R"({"output":1e300,"input":1})", {}, 400, "outside"},
        {"null mode", "/api/switch", R"({"output":1,"input":1,"mode":null})", {}, 400, "mode"},
        {"locked", "/api/switch", R"({"output":4,"input":1})", {}, 409, "output 4 is locked"},
        {"preset zero", "/api/preset", R"({"index":0})", {}, 400, "outside 1..3"},
        {"take of nothing", "/api/take", R"({"routes":[]})", {}, 409, "nothing is preselected"},
        {"take, one output twice",
         "/api/take",
         R"({"routes":[{"output":1,"input":1},{"output":1,"input":2}]})",
         {},
         400,
         "twice"},
        {"take, a port outside",
         "/api/take",
         R"({"routes":[{"output":9,"input":1}]})",
         {},
         400,
         "outside 1..8"},
        {"take, a stray field",
         "/api/take",
         R"({"routes":[{"output":1,"input":1,"x":1}]})",
         {},
         400,
         "{output, input}"},
        {"take, only locked",
         "/api/take",
         R"({"routes":[{"output":4,"input":1}]})",
         {},
         409,
         "locked"},
        {"raw off", "/api/raw", R"({"command":"*!"})", {}, 403, "--http-raw"},
        {"no such call", "/api/reboot", "{}", {}, 404, "no such request"},
        {"text/plain",
         "/api/switch",
         R"({"output":1,"input":1})",
         {{"Content-Type", "text/plain"}},
         415,
         "application/json"},
        {"origin null",
         "/api/switch",
         R"({"output":1,"input":1})",
         {{"Origin", "null"}},
         403,
         "origin"},
        {"other port",
         "/api/switch",
         R"({"output":1,"input":1})",
         {{"Origin", "http://panel:8081"}},
         403,
         "origin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        HttpRequest request{
            "POST",
            c.path,
            {{"Host", "panel:8080"}, {"Authorization", QByteArray("Bearer ") + Token}},
            c.body,
            QHostAddress::LocalHost};
        // The case's own Content-Type replaces the JSON one.
        if (headerIn(c.extra, "content-type").isEmpty())
            request.headers.emplaceBack("Content-Type", "application/json; charset=utf-8");
        request.headers += c.extra;
        const HttpResponse response = f.api.handle(request);
        EXPECT_EQ(response.status, c.status) << response.body.constData();
        const QString error = json(response)["error"].toString();
        EXPECT_TRUE(error.contains(c.reason)) << error.toStdString();
        EXPECT_FALSE(error.contains('\n'));
        EXPECT_TRUE(f.sent.isEmpty());
        EXPECT_FALSE(response.header("Content-Security-Policy").isEmpty());
        EXPECT_TRUE(response.header("Access-Control-Allow-Origin").isEmpty());
    }
}

// GET /api/history: switches from the API are there with the browser's address, newest first,
// by output and from a moment on, in pages; bad parameters are refused in one line.
TEST(WebApi, HistoryAnswersByOutputSinceAndInPages) {
    QTemporaryDir dir;
    Fixture f;
    SwitchHistory history({dir.filePath("history.sqlite")});
    ASSERT_TRUE(history.open());
    QObject::connect(&f.router, &Router::switched,
                     [&](const SwitchRecord& record) { history.append(record); });
    f.panel.setHistory(&history);
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    for (const char* body : {R"({"output":3,"input":5})", R"({"output":2,"input":6})",
                             R"({"output":3,"input":7,"mode":"audio"})"})
        ASSERT_EQ(f.post("/api/switch", body).status, 200);
    ASSERT_TRUE(history.waitCommitted(history.lastTicket(), 5000));
    const auto get = [&](const QString& query) {
        HttpRequest request{
            "GET",
            "/api/history",
            {{"Host", "panel:8080"}, {"Authorization", QByteArray("Bearer ") + Token}},
            {},
            QHostAddress::LocalHost,
            query};
        return f.api.handle(request);
    };
    struct Case {
        const char* probes;
        QString query;
        QList<QByteArray> bytes; // newest first; the next page's `before` follows a full page
        bool more;
    } cases[] = {
        {"everything", "", {"A03{07!", "A02<06!", "A03<05!"}, false},
        {"one output", "output=3", {"A03{07!", "A03<05!"}, false},
        {"a page of one", "output=3&limit=1", {"A03{07!"}, true},
        {"the page after", "output=3&before=3", {"A03<05!"}, false},
        {"since a moment (ms)",
         "since=" + QString::number(start - 1000),
         {"A03{07!", "A02<06!", "A03<05!"},
         false},
        {"since the future (ISO)", "since=2999-01-01T00:00:00Z", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probes);
        const HttpResponse response = get(c.query);
        ASSERT_EQ(response.status, 200) << response.body.constData();
        const QJsonObject answer = json(response);
        const QJsonArray rows = answer["rows"].toArray();
        ASSERT_EQ(rows.size(), c.bytes.size());
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows[i].toObject();
            EXPECT_EQ(QByteArray::fromHex(row["bytes"].toString().toLatin1()), c.bytes[i]);
            EXPECT_EQ(row["origin"].toString(), "browser");
            EXPECT_EQ(row["actor"].toString(), "127.0.0.1");
        }
        EXPECT_EQ(answer["next"].isNull(), !c.more);
    }
    const QJsonObject audio = json(get("limit=1"))["rows"].toArray()[0].toObject();
    EXPECT_EQ(audio["mode"].toString(), "audio");
    EXPECT_EQ(audio["routes"].toArray()[0].toObject()["input"].toInt(), 7);
    for (const QString& bad :
         {"output=9", "output=x", "limit=0", "limit=1001", "since=yesterday", "before=-1"}) {
        SCOPED_TRACE(bad.toStdString());
        const HttpResponse response = get(bad);
        EXPECT_EQ(response.status, 400);
        EXPECT_FALSE(json(response)["error"].toString().isEmpty());
    }
}

// A browser's take: the preselected routes in their order as one port list of the mode, the
// locked output left out and named; one two-digit route is the character command.
TEST(WebApi, TakeSendsTheBrowsersPreselectionAsOneSwitch) {
    Fixture f;
    HttpResponse response = f.post(
        "/api/take",
        R"({"routes":[{"output":3,"input":5},{"output":4,"input":1},{"output":2,"input":6}],"mode":"video"})");
    ASSERT_EQ(response.status, 200) << response.body.constData();
    EXPECT_EQ(f.sent, QList<QByteArray>{bytes({'A', 3, 5, 2, 6, '[', '#'})});
    EXPECT_EQ(json(response)["skippedLocked"].toArray(), QJsonArray{4});
    EXPECT_EQ(f.router.state().video(3, 8), 5);
    EXPECT_EQ(f.router.state().audio(3, 8), 0);
    f.sent.clear();
    response = f.post("/api/take", R"({"routes":[{"output":7,"input":12}]})");
    EXPECT_EQ(f.sent, QList<QByteArray>{"A07<12!"});
}

TEST(WebApi, RawCommandsWhenAllowedAreDecodedAsTyped) {
    Fixture f;
    WebApi raw(f.panel, {WebSettings::Digest(Token), true, "en"});
    HttpRequest request{"POST",
                        "/api/raw",
                        {{"Host", "panel:8080"},
                         {"Content-Type", "application/json"},
                         {"Authorization", QByteArray("Bearer ") + Token}},
                        R"({"command":" *#065! "})",
                        QHostAddress::LocalHost};
    EXPECT_EQ(raw.handle(request).status, 200);
    EXPECT_EQ(f.sent, QList<QByteArray>{"*A!"});
}

// A huge command makes a line of about 1 KiB that names its length, not one three times its size.
TEST(WebApi, LogLinesOfHugeCommandsAreCut) {
    Fixture f;
    WebApi raw(f.panel, {WebSettings::Digest(Token), true, "en"});
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    const QByteArray command = "*" + QByteArray(60000, 'A') + "!";
    HttpRequest request{"POST",
                        "/api/raw",
                        {{"Host", "panel:8080"},
                         {"Content-Type", "application/json"},
                         {"Authorization", QByteArray("Bearer ") + Token}},
                        R"({"command":")" + command + R"("})",
                        QHostAddress::LocalHost};
    const int status = raw.handle(request).status;
    qInstallMessageHandler(previous);
    EXPECT_EQ(status, 200);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_LT(lines[0].size(), 1200);
    EXPECT_TRUE(lines[0].contains("(60002 bytes in all)")) << lines[0].left(200).toStdString();
}

TEST(WebApi, SignInSetsAStrictHttpOnlyCookieThatANewTokenEnds) {
    Fixture f;
    const auto get = [](WebApi& api, const QString& path, HeaderList headers) {
        headers.emplaceBack("Host", "panel:8080");
        return api.handle({"GET", path, headers, {}, QHostAddress::LocalHost});
    };
    // Without the token: the sign-in page and its style only.
    EXPECT_EQ(get(f.api, "/", {}).status, 303);
    EXPECT_EQ(get(f.api, "/", {}).header("Location"), "/login");
    EXPECT_EQ(get(f.api, "/login", {}).status, 200);
    EXPECT_EQ(get(f.api, "/login.css", {}).status, 200);
    for (const char* path :
         {"/app.js", "/texts.js", "/admin.js", "/style.css", "/api/state", "/api/events"})
        EXPECT_EQ(get(f.api, path, {}).status, 401) << path;
    EXPECT_EQ(get(f.api, "/api/state", {{"Authorization", "Bearer wrong"}}).status, 401);
    EXPECT_EQ(get(f.api, "/api/state", {{"Authorization", QByteArray("bearer  ") + Token}}).status,
              200);

    HttpRequest wrong{"POST", "/login", {{"Host", "panel:8080"}}, "token=nope", {}};
    EXPECT_EQ(f.api.handle(wrong).status, 401);
    EXPECT_TRUE(f.api.handle(wrong).header("Set-Cookie").isEmpty());

    HttpRequest right{"POST",
                      "/login",
                      {{"Host", "panel:8080"}, {"Origin", "http://panel:8080"}},
                      QByteArray("token=") + Token,
                      {}};
    const HttpResponse signedIn = f.api.handle(right);
    EXPECT_EQ(signedIn.status, 303);
    const QByteArray cookie = signedIn.header("Set-Cookie");
    EXPECT_TRUE(cookie.contains("HttpOnly")) << cookie.constData();
    EXPECT_TRUE(cookie.contains("SameSite=Strict")) << cookie.constData();
    EXPECT_FALSE(cookie.contains(Token));
    const QByteArray session = cookie.left(cookie.indexOf(';'));
    EXPECT_EQ(get(f.api, "/", {{"Cookie", "theme=dark; " + session}}).status, 200);

    WebApi renewed(f.panel, {WebSettings::Digest("another-token-0123456789"), false, "zh"});
    EXPECT_EQ(get(renewed, "/", {{"Cookie", session}}).status, 303);
    // The cookie's key lives in memory only: a restarted server with the same token asks again,
    // and neither the token nor its digest (all the settings file has) is the cookie.
    WebApi restarted(f.panel, {WebSettings::Digest(Token), false, "zh"});
    EXPECT_EQ(get(restarted, "/", {{"Cookie", session}}).status, 303);
    EXPECT_EQ(get(restarted, "/api/state", {{"Authorization", QByteArray("Bearer ") + Token}}).status,
              200);
    EXPECT_FALSE(session.contains(WebSettings::Digest(Token)));

    EXPECT_TRUE(WebAccess::ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(WebAccess::ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(WebAccess::ConstantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(WebAccess("").tokenMatches(""));
}

// Each sign-in is its own session, ended by signing out; wrong tokens from one address are
// answered 429 after the first few, and then logged once a minute, not once each.
TEST(WebApi, SessionsAreFreshPerSignInAndWrongTokensAreThrottled) {
    Fixture f;
    const auto signIn = [&](const QByteArray& token, const char* from) {
        return f.api.handle({"POST",
                             "/login",
                             {{"Host", "panel:8080"}, {"Origin", "http://panel:8080"}},
                             "token=" + token,
                             QHostAddress(from)});
    };
    const auto state = [&](const QByteArray& session) {
        return f.api.handle({"GET", "/api/state", {{"Host", "panel:8080"}, {"Cookie", session}}, {},
                             QHostAddress::LocalHost})
            .status;
    };
    const auto cookieOf = [](const HttpResponse& r) {
        const QByteArray c = r.header("Set-Cookie");
        return c.left(c.indexOf(';'));
    };
    const QByteArray first = cookieOf(signIn(Token, "127.0.0.2"));
    const QByteArray second = cookieOf(signIn(Token, "127.0.0.2"));
    EXPECT_NE(first, second);
    EXPECT_EQ(state(first), 200);
    EXPECT_EQ(state(second), 200);
    f.api.handle({"POST", "/logout", {{"Host", "panel:8080"}, {"Cookie", first}}, {},
                  QHostAddress::LocalHost});
    EXPECT_EQ(state(first), 401);
    EXPECT_EQ(state(second), 200);
    // Bounded: the oldest sessions go first.
    for (int i = 0; i < WebAccess::MaxSessions; ++i)
        signIn(Token, "127.0.0.2");
    EXPECT_EQ(state(second), 401);
    EXPECT_EQ(f.api.access().sessionCount(), WebAccess::MaxSessions);

    QList<int> statuses;
    for (int i = 0; i < 40; ++i)
        statuses.append(signIn("wrong", "127.0.0.3").status);
    EXPECT_EQ(statuses.mid(0, WebApi::FreeSignInFailures),
              QList<int>(WebApi::FreeSignInFailures, 401));
    EXPECT_EQ(statuses.last(), 429);
    EXPECT_EQ(statuses.count(401), WebApi::FreeSignInFailures);
    // Even the right token waits out the back-off; another address does not.
    EXPECT_EQ(signIn(Token, "127.0.0.3").status, 429);
    EXPECT_EQ(signIn(Token, "127.0.0.4").status, 303);
}

// Tokens guessed in an Authorization header count as wrong sign-ins of their address; an
// offender is remembered however many other addresses try once each; the session cookie is
// looked for among a bounded number of cookie pairs.
TEST(WebApi, BearerGuessesAreThrottledAndOffendersRemembered) {
    Fixture f;
    const auto withBearer = [&](const QByteArray& token, const QHostAddress& from) {
        return f.api
            .handle({"GET", "/api/state",
                     {{"Host", "panel:8080"}, {"Authorization", "Bearer " + token}}, {}, from})
            .status;
    };
    const QHostAddress offender("10.9.9.9");
    QList<int> statuses;
    for (int i = 0; i < 8; ++i)
        statuses.append(withBearer("wrong", offender));
    EXPECT_EQ(statuses.mid(0, WebApi::FreeSignInFailures),
              QList<int>(WebApi::FreeSignInFailures, 401));
    EXPECT_EQ(statuses.last(), 429);
    EXPECT_EQ(withBearer(Token, offender), 429); // the right one waits out the back-off too
    EXPECT_EQ(withBearer(Token, QHostAddress("10.9.9.8")), 200);

    // Twice as many addresses as the table holds, one wrong token each: the offender is not
    // forgotten for them. Its wait may have passed meanwhile, but its count has not: the next
    // wrong token starts a longer one at once.
    for (int i = 0; i < 2 * WebApi::MaxThrottled; ++i)
        withBearer("wrong", QHostAddress(QStringLiteral("fd00::%1").arg(i + 1, 0, 16)));
    withBearer("wrong", offender);
    EXPECT_EQ(withBearer("wrong", offender), 429);

    const auto cookieState = [&](const QByteArray& cookie) {
        return f.api.handle({"GET", "/api/state", {{"Host", "panel:8080"}, {"Cookie", cookie}}, {},
                             QHostAddress::LocalHost})
            .status;
    };
    const HttpResponse signedIn = f.api.handle({"POST", "/login",
                                                {{"Host", "panel:8080"}}, "token=" + QByteArray(Token),
                                                QHostAddress("10.9.9.7")});
    const QByteArray session =
        signedIn.header("Set-Cookie").left(signedIn.header("Set-Cookie").indexOf(';'));
    ASSERT_TRUE(session.startsWith(WebAccess::CookieName));
    QByteArray others;
    for (int i = 0; i < 740; ++i)
        others += "c" + QByteArray::number(i) + "=v; ";
    EXPECT_EQ(cookieState(session + "; " + others), 200);
    EXPECT_EQ(cookieState(others.left(200) + session), 200);
    EXPECT_EQ(cookieState(others + session), 401); // beyond the pairs that are read
}

TEST(WebApi, SameOriginComparesSchemeDefaultsAndAddresses) {
    struct Case {
        QByteArray origin, host;
        bool same;
    } cases[] = {
        {"", "panel:8080", true}, // not a cross-site browser request
        {"http://panel:8080", "panel:8080", true},
        {"http://PANEL:8080", "panel:8080", true},
        {"https://panel.example", "panel.example", true},
        {"https://panel.example", "panel.example:443", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://evil.example", "panel:8080", false},
        {"http://panel:8080.evil", "panel:8080", false},
        {"null", "panel:8080", false},
        {"file://", "panel:8080", false},
        {"http://user@panel:8080", "panel:8080", false},   // user info
        {"http://user:pw@panel:8080", "panel:8080", false},
        {"http://panel:8080/", "panel:8080", false},       // a path
        {"http://panel:8080/x", "panel:8080", false},
        {"http://panel:8080?x", "panel:8080", false},      // a query
        {"http://panel:8080#x", "panel:8080", false},      // a fragment
        {"http://panel.example:443", "panel.example", false}, // another port than the Host's
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebApi::SameOrigin(c.origin, c.host), c.same) << c.origin.constData();
}

TEST(WebPanel, RepliesSetTheRoutingAndTheDimensions) {
    Fixture f;
    QSignalSpy state(&f.panel, &WebPanel::stateChanged);
    EXPECT_TRUE(f.reply("B:VGA-4x2\r\n"));
    EXPECT_EQ(f.panel.dimensions(), (MatrixDimensions{4, 2}));
    EXPECT_EQ(state.count(), 1);
    EXPECT_TRUE(f.reply("B:0301\r\n"));
    EXPECT_EQ(f.router.deviceIdText(), "B");
    const QJsonObject routing = f.panel.routingJson();
    EXPECT_EQ(routing["video"].toArray(), (QJsonArray{3, 1}));
    EXPECT_EQ(routing["audio"].toArray(), (QJsonArray{3, 1}));
    EXPECT_FALSE(f.reply("B:0A01"));
    EXPECT_TRUE(f.reply("plain text"));
    EXPECT_TRUE(f.sent.isEmpty());
}

// The sockets: a listener refused by the allow list, and the live channel to signed-in pages.
TEST(WebServer, LiveChannelReachesSignedInListenersOnly) {
    Fixture f;
    WebServer::Options closed;
    closed.listen.bind = QHostAddress::LocalHost;
    closed.listen.port = 0;
    closed.listen.allow = {{QHostAddress("10.0.0.0"), 8}};
    closed.api = {WebSettings::Digest(Token), false, "zh"};
    WebServer refusing(f.panel, closed);
    ASSERT_TRUE(refusing.start());
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, refusing.port());
    ASSERT_TRUE(probe.waitForConnected(5000));
    probe.write("GET /login HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return probe.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(probe.readAll().isEmpty());

    WebServer::Options open = closed;
    open.listen.allow.clear();
    WebServer server(f.panel, open);
    ASSERT_TRUE(server.start());
    const QString url = QString("ws://127.0.0.1:%1/api/events").arg(server.port());
    const QString origin = QString("http://127.0.0.1:%1").arg(server.port());

    const auto listen = [&](QWebSocket& socket, QList<QJsonObject>& heard, bool withToken) {
        QNetworkRequest opening{QUrl(url)};
        opening.setRawHeader("Origin", origin.toLatin1());
        if (withToken) opening.setRawHeader("Authorization", QByteArray("Bearer ") + Token);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
            heard.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        socket.open(opening);
    };
    QWebSocket stranger, listener;
    QList<QJsonObject> strangerHeard, heard;
    listen(stranger, strangerHeard, false);
    listen(listener, heard, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() == 1; }, 5000));
    EXPECT_EQ(heard[0]["type"].toString(), "state");
    EXPECT_EQ(heard[0]["outputs"].toInt(), 8);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return stranger.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(server.listenerCount(), 1);

    // A switch made elsewhere (here: the panel directly) reaches the listener as one message.
    f.panel.switchCell(2, 7, SwitchMode::All);
    f.router.setDeviceIdText("B");
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.size() >= 2; }, 5000));
    QTest::qWait(50);
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard[1]["type"].toString(), "routing");
    EXPECT_EQ(heard[1]["video"].toArray()[1].toInt(), 7);
    EXPECT_EQ(heard[1]["id"].toString(), "B");
    EXPECT_TRUE(strangerHeard.isEmpty());
}

} // namespace

namespace {
// Switches sent back to back on one kept-open connection, with the history on: each answer waits
// for its row, the next request is read only then, and every one is answered, in order.
TEST(WebServer, PipelinedSwitchesAreAnsweredInOrderOnceRecorded) {
    QTemporaryDir dir;
    Fixture f;
    SwitchHistory history({dir.filePath("history.sqlite")});
    ASSERT_TRUE(history.open());
    QObject::connect(&f.router, &Router::switched,
                     [&](const SwitchRecord& record) { history.append(record); });
    f.panel.setHistory(&history);
    WebServer::Options options;
    options.listen.bind = QHostAddress::LocalHost;
    options.listen.port = 0;
    options.api = {WebSettings::Digest(Token), false, "zh"};
    WebServer server(f.panel, options);
    ASSERT_TRUE(server.start());

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    QByteArray requests;
    const int count = 5;
    for (int output = 1; output <= count; ++output) {
        if (output == 4) continue; // locked in the fixture
        const QByteArray body =
            QByteArray(R"({"output":)") + QByteArray::number(output) + R"(,"input":9})";
        requests += "POST /api/switch HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    QByteArray(Token) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    socket.write(requests); // all at once: the server finds them queued behind each other
    QByteArray answers;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            answers += socket.readAll();
            return answers.count("HTTP/1.1 200") == count - 1;
        },
        10000))
        << answers.constData();
    EXPECT_EQ(answers.count("HTTP/1.1 "), count - 1);
    EXPECT_EQ(f.sent, (QList<QByteArray>{"A01<09!", "A02<09!", "A03<09!", "A05<09!"}));
    // Each answer names the bytes of its own request, so the order shows.
    qsizetype at = 0;
    for (const char* hex : {"41 30 31", "41 30 32", "41 30 33", "41 30 35"}) {
        const qsizetype found = answers.indexOf(hex, at);
        ASSERT_GE(found, at) << hex << " " << answers.constData();
        at = found;
    }
    EXPECT_TRUE(history.waitCommitted(history.lastTicket(), 5000));
}
} // namespace

namespace {
constexpr const char* AdminToken = "admin-token-0123456789abcdef";

// The fixture's panel served with both tokens.
struct RolesFixture : Fixture {
    WebApi both{panel, {WebSettings::Digest(Token), false, "en", WebSettings::Digest(AdminToken)}};

    HttpResponse as(const QByteArray& credentials, const QString& method, const QString& path,
                    const QByteArray& body = {}, const QString& query = {}) {
        HeaderList headers{{"Host", "panel:8080"}, {"Content-Type", "application/json"}};
        if (credentials.startsWith("ostrel_session="))
            headers.emplaceBack("Cookie", credentials);
        else
            headers.emplaceBack("Authorization", "Bearer " + credentials);
        return both.handle({method.toLatin1(), path, headers, body, QHostAddress::LocalHost, query});
    }
    // The session cookie of a sign-in with `token` and the name typed beside it.
    QByteArray signIn(const char* token, const QByteArray& name) {
        return signInAsSent(token, name.toPercentEncoding());
    }
    // The same with the name as the form's body carries it.
    QByteArray signInAsSent(const char* token, const QByteArray& encodedName) {
        const HttpResponse signedIn =
            both.handle({"POST", "/login", {{"Host", "panel:8080"}},
                         QByteArray("token=") + token + "&name=" + encodedName,
                         QHostAddress::LocalHost});
        const QByteArray cookie = signedIn.header("Set-Cookie");
        return cookie.left(cookie.indexOf(';'));
    }
};
} // namespace

// The sign-in page's form encodes a space as '+' and a '+' as %2B.
TEST(WebRoles, SignInNamesAreReadAsBrowsersSendThem) {
    RolesFixture f;
    const std::pair<QByteArray, QString> cases[] = {
        {"Lectern+tablet", "Lectern tablet"},
        {"a%2Bb+c", "a+b c"},
        {"%E8%AE%B2%E5%8F%B0+1", QStringLiteral("讲台 1")},
    };
    for (const auto& [sent, name] : cases) {
        const QByteArray session = f.signInAsSent(Token, sent);
        EXPECT_EQ(json(f.as(session, "GET", "/api/state"))["user"].toObject()["name"].toString(),
                  name)
            << sent.constData();
    }
}

// An operator switches but edits nothing; an admin edits names and locks, which the core (and so
// the window and every other road) takes at once; bad names are refused with the reason.
TEST(WebRoles, OnlyAnAdminEditsNamesAndLocks) {
    RolesFixture f;
    const QByteArray operatorSession = f.signIn(Token, "Desk");
    const QByteArray adminSession = f.signIn(AdminToken, "Chief");
    EXPECT_EQ(json(f.as(operatorSession, "GET", "/api/state"))["user"].toObject()["role"], "operator");
    EXPECT_EQ(json(f.as(adminSession, "GET", "/api/state"))["user"].toObject()["role"], "admin");

    struct Edit {
        const char* path;
        QByteArray body;
    };
    const Edit edits[] = {
        {"/api/names", R"({"kind":"input","port":5,"name":" Camera 2 "})"},
        {"/api/names", R"({"kind":"output","port":8,"name":"Projector left"})"},
        {"/api/locks", R"({"output":4,"locked":false})"},
        {"/api/locks", R"({"output":2,"locked":true})"},
    };
    for (const QByteArray& who : {QByteArray(Token), operatorSession})
        for (const Edit& e : edits)
            EXPECT_EQ(f.as(who, "POST", e.path, e.body).status, 403) << e.path;
    EXPECT_EQ(f.router.names().inputName(5), "");
    EXPECT_TRUE(f.router.isLocked(4));

    for (const QByteArray& who : {adminSession, QByteArray(AdminToken)})
        for (const Edit& e : edits) {
            const HttpResponse response = f.as(who, "POST", e.path, e.body);
            EXPECT_EQ(response.status, 200) << e.path << response.body.constData();
        }
    EXPECT_EQ(f.router.names().inputName(5), "Camera 2");
    EXPECT_EQ(f.router.names().outputName(8), "Projector left");
    EXPECT_FALSE(f.router.isLocked(4));
    EXPECT_TRUE(f.router.isLocked(2));
    EXPECT_EQ(f.as(adminSession, "POST", "/api/names", R"({"kind":"input","port":5,"name":""})")
                  .status,
              200);
    EXPECT_EQ(f.router.names().inputName(5), "") << "an empty name removes it";

    for (const QByteArray& bad :
         {QByteArray(R"({"kind":"input","port":5,"name":"123456789012345678901234567890123"})"),
          QByteArray(R"({"kind":"input","port":5,"name":"two\nlines"})"),
          QByteArray(R"({"kind":"input","port":17,"name":"x"})"),
          QByteArray(R"({"kind":"output","port":9,"name":"x"})"),
          QByteArray(R"({"kind":"inputs","port":1,"name":"x"})"),
          QByteArray(R"({"kind":"input","port":1,"name":7})")}) {
        const HttpResponse response = f.as(adminSession, "POST", "/api/names", bad);
        EXPECT_EQ(response.status, 400) << bad.constData();
        EXPECT_FALSE(json(response)["error"].toString().isEmpty());
    }
    EXPECT_EQ(f.as(adminSession, "POST", "/api/locks", R"({"output":2,"locked":"no"})").status,
              400);
    EXPECT_TRUE(f.router.isLocked(2));
}

// Each switch is recorded with the sign-in's name and address; an operator reads its own
// switches only, an admin everyone's.
TEST(WebRoles, TheHistoryNamesTheSignInAndOperatorsReadTheirOwn) {
    QTemporaryDir dir;
    RolesFixture f;
    SwitchHistory history({dir.filePath("history.sqlite")});
    ASSERT_TRUE(history.open());
    QObject::connect(&f.router, &Router::switched,
                     [&](const SwitchRecord& record) { history.append(record); });
    f.panel.setHistory(&history);
    const QByteArray lectern = f.signIn(Token, "Lectern tablet\r\nforged line");
    const QByteArray desk = f.signIn(Token, "");
    const QByteArray admin = f.signIn(AdminToken, "Chief");
    ASSERT_EQ(f.as(lectern, "POST", "/api/switch", R"({"output":1,"input":2})").status, 200);
    ASSERT_EQ(f.as(desk, "POST", "/api/switch", R"({"output":2,"input":3})").status, 200);
    ASSERT_EQ(f.as(admin, "POST", "/api/take", R"({"routes":[{"output":3,"input":4}]})").status,
              200);
    ASSERT_TRUE(history.waitCommitted(history.lastTicket(), 5000));

    const auto actors = [&](const QByteArray& who) {
        QStringList seen;
        for (const QJsonValue row : json(f.as(who, "GET", "/api/history"))["rows"].toArray())
            seen << row.toObject()["actor"].toString();
        return seen;
    };
    EXPECT_EQ(actors(lectern), QStringList{"Lectern tablet forged line (127.0.0.1)"});
    EXPECT_EQ(actors(desk), QStringList{"127.0.0.1"});
    EXPECT_EQ(actors(admin), (QStringList{"Chief (127.0.0.1)", "127.0.0.1",
                                          "Lectern tablet forged line (127.0.0.1)"}));
    // The operators' filter goes with the output filter too.
    EXPECT_EQ(json(f.as(lectern, "GET", "/api/history", {}, "output=2"))["rows"].toArray().size(),
              0);
    EXPECT_EQ(json(f.as(lectern, "GET", "/api/history", {}, "output=1"))["rows"].toArray().size(),
              1);
    EXPECT_EQ(json(f.as(admin, "GET", "/api/history", {}, "output=2"))["rows"].toArray().size(), 1);
}

// Salvos: the routes a browser shows or preselects become a preset entry in the file, written
// as the window's save writes it; renaming and deleting name the entry the browser saw, so an
// entry changed meanwhile by someone else is never hit.
TEST(WebRoles, AnAdminSavesRenamesAndDeletesSalvosInThePresetFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath("studio.QPL");
    RolesFixture f;
    WritePresetFileBytes(file, PresetFileBytes(f.presets.entries(), QDateTime::currentDateTime()));
    QObject::connect(&f.panel, &WebPanel::presetFileWritten,
                     [&](const QString&, const QList<PresetEntry>& entries) {
                         f.presets.replaceAll(entries);
                     });
    const auto onDisk = [&] { return ReadPresetFile(file).value_or(QList<PresetEntry>{}); };
    const QByteArray admin(AdminToken);

    EXPECT_EQ(f.as(admin, "POST", "/api/presets/add", R"({"name":"S","routes":[{"output":1,"input":2}]})")
                  .status,
              409)
        << "no preset file given";
    f.panel.setPresetFile(file);
    EXPECT_EQ(f.as(Token, "POST", "/api/presets/add",
                   R"({"name":"S","routes":[{"output":1,"input":2}]})")
                  .status,
              403);

    HttpResponse response =
        f.as(admin, "POST", "/api/presets/add",
             R"({"name":"  Evening ","routes":[{"output":1,"input":3},{"output":2,"input":4}],)"
             R"("mode":"video"})");
    ASSERT_EQ(response.status, 200) << response.body.constData();
    QList<PresetEntry> expected = f.presets.entries();
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(expected[3], (PresetEntry{"Evening", "1 3 2 4[", ""}));
    EXPECT_EQ(onDisk(), expected);
    response = f.as(admin, "POST", "/api/presets/add",
                    QString(R"({"name":"会议 全部","routes":[{"output":8,"input":16}]})").toUtf8());
    ASSERT_EQ(response.status, 200) << response.body.constData();
    EXPECT_EQ(onDisk().last(), (PresetEntry{ToGbk(QString::fromUtf8("会议 全部")), "8 16<", ""}));

    ASSERT_EQ(f.as(admin, "POST", "/api/presets/rename",
                   R"({"index":4,"seen":"Evening","name":"Night"})")
                  .status,
              200);
    ASSERT_EQ(f.as(admin, "POST", "/api/presets/delete", R"({"index":1,"seen":"Morning"})").status,
              200);
    expected = onDisk();
    ASSERT_EQ(expected.size(), 4);
    EXPECT_EQ(expected[0].name, "Keeps air");
    EXPECT_EQ(expected[2].name, "Night");
    EXPECT_EQ(f.presets.entries(), expected) << "the list the browsers see follows the file";

    // Refused: nothing written.
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytesBefore = before.readAll();
    before.close();
    struct Refused {
        const char* path;
        QByteArray body;
        int status;
    };
    const Refused refused[] = {
        {"/api/presets/add", R"({"name":"a // b","routes":[{"output":1,"input":2}]})", 400},
        {"/api/presets/add", R"({"name":"two\nlines","routes":[{"output":1,"input":2}]})", 400},
        {"/api/presets/add", R"({"name":"🎥","routes":[{"output":1,"input":2}]})", 400},
        {"/api/presets/add",
         QByteArray(R"({"name":")") + QByteArray(1001, 'x') +
             R"(","routes":[{"output":1,"input":2}]})",
         400},
        {"/api/presets/add", R"({"name":"S","routes":[]})", 400},
        {"/api/presets/add", R"({"name":"\ufeffDawn","routes":[{"output":1,"input":2}]})", 400},
        {"/api/presets/rename", R"({"index":1,"seen":"Keeps air","name":"\ufeffX"})", 400},
        {"/api/presets/add", R"({"name":"S","routes":[{"output":1,"input":2}],"mode":"vga"})",
         400},
        {"/api/presets/add", R"({"name":"S","routes":[{"output":9,"input":2}]})", 400},
        {"/api/presets/rename", R"({"index":1,"seen":"Morning","name":"X"})", 409},
        {"/api/presets/rename", R"({"index":1,"seen":"Keeps air","name":"X//"})", 400},
        {"/api/presets/delete", R"({"index":9,"seen":"Night"})", 400},
        {"/api/presets/delete", R"({"index":2,"seen":"Night"})", 409},
    };
    for (const Refused& r : refused) {
        response = f.as(admin, "POST", r.path, r.body);
        EXPECT_EQ(response.status, r.status) << r.path << " " << r.body.left(80).constData();
        EXPECT_FALSE(json(response)["error"].toString().isEmpty());
        EXPECT_FALSE(json(response)["error"].toString().contains('\n'));
    }
    // An invisible mark at the start is named as what it is, not as a character the file lacks.
    response = f.as(admin, "POST", "/api/presets/add",
                    R"({"name":"\ufeffDawn","routes":[{"output":1,"input":2}]})");
    EXPECT_TRUE(json(response)["error"].toString().contains("U+FEFF")) << response.body.constData();
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    EXPECT_EQ(before.readAll(), bytesBefore);
}

// A salvo keeps the type of the switch it was saved from, "<" for all signals too: recalled, it
// sends the bytes the take sent.
TEST(WebRoles, ARecalledSalvoSendsWhatTheTakeItWasSavedFromSent) {
    QTemporaryDir dir;
    const QString file = dir.filePath("studio.QPL");
    RolesFixture f;
    WritePresetFileBytes(file, PresetFileBytes(f.presets.entries(), QDateTime::currentDateTime()));
    f.panel.setPresetFile(file);
    QObject::connect(&f.panel, &WebPanel::presetFileWritten,
                     [&](const QString&, const QList<PresetEntry>& entries) {
                         f.presets.replaceAll(entries);
                     });
    const QByteArray routes = R"([{"output":1,"input":3},{"output":2,"input":4}])";
    for (const char* mode : {"all", "video", "audio"}) {
        SCOPED_TRACE(mode);
        const QByteArray body = QByteArray(R"({"routes":)") + routes + R"(,"mode":")" + mode + "\"";
        ASSERT_EQ(f.as(AdminToken, "POST", "/api/take", body + "}").status, 200);
        const QByteArray taken = f.sent.last();
        ASSERT_EQ(f.as(AdminToken, "POST", "/api/presets/add", body + R"(,"name":"S"})").status,
                  200);
        const int index = f.presets.count();
        ASSERT_EQ(f.as(AdminToken, "POST", "/api/preset",
                       QByteArray(R"({"index":)") + QByteArray::number(index) + "}")
                      .status,
                  200);
        EXPECT_EQ(f.sent.last(), taken);
    }
}

// A preset file this program did not write (here saved as UTF-8 by an editor) is never rewritten
// by a browser: its entries would be lost. Salvos, renames and deletes are refused with the
// reason, and the file stays byte for byte as it was.
TEST(WebRoles, PresetEditsLeaveAFileThisProgramDidNotWriteAsItWas) {
    QTemporaryDir dir;
    const QString file = dir.filePath("studio.QPL");
    RolesFixture f;
    const QByteArray utf8 = QString::fromUtf8("//预案文件\r\n\r\n预案: 早会\r\n1 1 2 2<\r\n\r\n"
                                              "\r\n预案: Keeps air\r\n3 2<\r\n\r\n")
                                .toUtf8();
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(utf8);
    out.close();
    f.panel.setPresetFile(file);
    bool written = false;
    QObject::connect(&f.panel, &WebPanel::presetFileWritten, [&] { written = true; });
    for (const auto& [path, body] : std::initializer_list<std::pair<const char*, QByteArray>>{
             {"/api/presets/add", R"({"name":"S","routes":[{"output":1,"input":2}]})"},
             {"/api/presets/rename", R"({"index":2,"seen":"Keeps air","name":"X"})"},
             {"/api/presets/delete", R"({"index":2,"seen":"Keeps air"})"}}) {
        const HttpResponse response = f.as(AdminToken, "POST", path, body);
        EXPECT_EQ(response.status, 409) << path;
        EXPECT_TRUE(json(response)["error"].toString().contains("UTF-8")) << response.body.constData();
    }
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), utf8);
    EXPECT_FALSE(written);
}

namespace {
// One kept-open connection to a server under test, its answers gathered as they come.
struct Client {
    QTcpSocket socket;
    QByteArray received;

    explicit Client(quint16 port) {
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(5000));
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }
    void send(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) {
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Authorization: Bearer " + AdminToken + "\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }
    int answers() const { return int(received.count("HTTP/1.1 ")); }
};
} // namespace

// An edit that finds the preset file's lock held (the window saving, another server) waits for
// it without holding up the server: other requests are answered meanwhile, the edit's answer
// comes when the lock is free, or 409 with the reason when the wait runs out, and the connection
// then goes on with its next request.
TEST(WebServer, PresetEditsWaitForTheFileLockWithoutHoldingUpOtherRequests) {
    QTemporaryDir dir;
    const QString file = dir.filePath("studio.QPL");
    Fixture f;
    WritePresetFileBytes(file, PresetFileBytes(f.presets.entries(), QDateTime::currentDateTime()));
    f.panel.setPresetFile(file);
    QObject::connect(&f.panel, &WebPanel::presetFileWritten,
                     [&](const QString&, const QList<PresetEntry>& entries) {
                         f.presets.replaceAll(entries);
                     });
    WebServer::Options options;
    options.listen.bind = QHostAddress::LocalHost;
    options.listen.port = 0;
    options.api = {WebSettings::Digest(Token), false, "en", WebSettings::Digest(AdminToken)};
    WebServer server(f.panel, options);
    ASSERT_TRUE(server.start());

    auto other = std::make_unique<QLockFile>(file + ".lock");
    ASSERT_TRUE(other->tryLock(0));
    Client editor(server.port()), viewer(server.port());
    editor.send("POST", "/api/presets/add", R"({"name":"S","routes":[{"output":1,"input":2}]})");
    viewer.send("GET", "/api/state");
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.answers() == 1; }, 3000))
        << "a request waits behind the edit";
    EXPECT_TRUE(viewer.received.startsWith("HTTP/1.1 200"));
    EXPECT_EQ(editor.answers(), 0) << editor.received.constData();
    other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.answers() == 1; }, 5000));
    EXPECT_TRUE(editor.received.startsWith("HTTP/1.1 200")) << editor.received.constData();
    EXPECT_EQ(ReadPresetFile(file).value_or(QList<PresetEntry>{}).last().name, "S");

    // Held for longer than the wait: refused, nothing written, and the connection reads on.
    f.panel.setPresetFileWait(300);
    other = std::make_unique<QLockFile>(file + ".lock");
    ASSERT_TRUE(other->tryLock(0));
    editor.received.clear();
    editor.send("POST", "/api/presets/delete", R"({"index":4,"seen":"S"})");
    editor.send("GET", "/api/state");
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor.answers() == 2; }, 5000))
        << editor.received.constData();
    EXPECT_TRUE(editor.received.startsWith("HTTP/1.1 409")) << editor.received.constData();
    EXPECT_TRUE(editor.received.contains("another program is writing the preset file"));
    EXPECT_EQ(editor.received.count("HTTP/1.1 200"), 1);
    EXPECT_EQ(ReadPresetFile(file).value_or(QList<PresetEntry>{}).size(), 4);
}

// The page speaks the language its toggle chose, otherwise the browser's (Accept-Language, by
// weight), otherwise the server's: the sign-in page, the panel and the state all alike.
TEST(WebLanguage, PagesFollowTheToggleThenTheBrowserThenTheServer) {
    struct Case {
        const char* what;
        HeaderList headers;
        const char* server;
        const char* page;
    } cases[] = {
        {"nothing said: the server's", {}, "zh", "zh"},
        {"nothing said, English server", {}, "en", "en"},
        {"an English phone, a Chinese server", {{"Accept-Language", "en-US,en;q=0.9"}}, "zh", "en"},
        {"a Chinese phone, an English server",
         {{"Accept-Language", "zh-CN,zh;q=0.9,en;q=0.8"}},
         "en",
         "zh"},
        {"Taiwan's Chinese is Chinese", {{"Accept-Language", "zh-TW"}}, "en", "zh"},
        {"case is no matter", {{"Accept-Language", "EN-gb"}}, "zh", "en"},
        {"the first the page speaks", {{"Accept-Language", "fr-FR,fr;q=0.9,en;q=0.5"}}, "zh", "en"},
        {"neither: the server's", {{"Accept-Language", "fr-FR,de"}}, "en", "en"},
        {"a wildcard names neither", {{"Accept-Language", "*"}}, "zh", "zh"},
        {"weights, not order", {{"Accept-Language", "zh;q=0.3, en;q=0.7"}}, "zh", "en"},
        {"equal weights: the earlier", {{"Accept-Language", "zh;q=0.8,en;q=0.8"}}, "en", "zh"},
        {"q=0 refuses", {{"Accept-Language", "en;q=0, zh;q=0.1"}}, "en", "zh"},
        {"a weight that is none refuses", {{"Accept-Language", "en;q=x,zh;q=0.2"}}, "en", "zh"},
        {"a tag that only begins alike", {{"Accept-Language", "english,zhx"}}, "zh", "zh"},
        {"the toggle over the browser",
         {{"Accept-Language", "en-US"}, {"Cookie", "theme=dark; ostrel_lang=zh"}},
         "en",
         "zh"},
        {"the toggle over the server", {{"Cookie", "ostrel_lang=en"}}, "zh", "en"},
        {"a toggle value it does not know",
         {{"Accept-Language", "zh"}, {"Cookie", "ostrel_lang=fr"}},
         "en",
         "zh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WebApi::PageLanguage(c.headers, c.server), c.page);

        Fixture f;
        WebApi api{f.panel, {WebSettings::Digest(Token), false, c.server}};
        const auto get = [&](const QString& path, bool signedIn) {
            HeaderList headers = c.headers;
            headers.emplaceBack("Host", "panel:8080");
            if (signedIn) headers.emplaceBack("Authorization", QByteArray("Bearer ") + Token);
            return api.handle({"GET", path, headers, {}, QHostAddress::LocalHost});
        };
        const bool english = QByteArray(c.page) == "en";
        const HttpResponse login = get("/login", false);
        EXPECT_TRUE(login.body.contains(english ? "<html lang=\"en\">" : "<html lang=\"zh-CN\">"));
        EXPECT_TRUE(login.body.contains(english ? "Sign in" : "登录")) << login.body.constData();
        EXPECT_TRUE(get("/", true).body.contains(english ? "<html lang=\"en\">"
                                                          : "<html lang=\"zh-CN\">"));
        EXPECT_EQ(json(get("/api/state", true))["lang"].toString(), c.page);
    }
}

// The sign-in link (/login#token=...) is the sign-in page with the token in a fragment, which
// never reaches the server: the page's own script posts it as the form does, so the link makes
// the same session as typing the token. Neither a right nor a wrong token is ever written to
// the log, however it is shown.
TEST(WebApi, TheSignInLinkMakesTheFormsSessionAndNoTokenIsLogged) {
    Fixture f;
    const auto get = [&](const QString& path, const QString& query = {}) {
        HttpRequest request{"GET", path, {{"Host", "panel:8080"}}, {}, QHostAddress::LocalHost};
        request.query = query;
        return f.api.handle(request);
    };
    // The page and its script come without a token, under the same headers as every answer.
    const HttpResponse page = get("/login");
    EXPECT_TRUE(page.body.contains("<script src=\"/login.js\"")) << page.body.constData();
    const HttpResponse script = get("/login.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_TRUE(script.contentType.startsWith("text/javascript"));
    EXPECT_TRUE(script.body.contains("replaceState"));
    EXPECT_TRUE(script.header("Content-Security-Policy").contains("script-src 'self'"));

    static QStringList lines;
    lines.clear();
    // Every line the panel may write, its debugging ones too.
    QLoggingCategory::setFilterRules("ostrel.web.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines.append(text); });
    const QByteArray wrongToken = "wrong-token-that-is-a-secret-too";
    const auto signIn = [&](const QByteArray& token) {
        return f.api.handle({"POST",
                             "/login",
                             {{"Host", "panel:8080"},
                              {"Origin", "http://panel:8080"},
                              {"Content-Type", "application/x-www-form-urlencoded"}},
                             "token=" + token + "&name=Phone+1",
                             QHostAddress("192.0.2.7")});
    };
    const HttpResponse signedIn = signIn(Token);
    const HttpResponse refused = signIn(wrongToken);
    // A link mistakenly built with the token in its query: the page as always, nothing signed in.
    const HttpResponse queried = get("/login", QStringLiteral("token=") + Token);
    f.api.handle({"GET",
                  "/api/state",
                  {{"Host", "panel:8080"}, {"Authorization", "Bearer " + wrongToken}},
                  {},
                  QHostAddress("192.0.2.8")});
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules({});

    EXPECT_EQ(signedIn.status, 303);
    EXPECT_EQ(signedIn.header("Location"), "/");
    const QByteArray cookie = signedIn.header("Set-Cookie");
    const QByteArray session = cookie.left(cookie.indexOf(';'));
    EXPECT_EQ(json(f.api.handle({"GET",
                                 "/api/state",
                                 {{"Host", "panel:8080"}, {"Cookie", session}},
                                 {},
                                 QHostAddress("192.0.2.7")}))["user"]
                  .toObject()["name"]
                  .toString(),
              "Phone 1");
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(queried.status, 200);
    EXPECT_TRUE(queried.header("Set-Cookie").isEmpty());
    // The lines are there (a sign-in, a wrong one, a wrong bearer), the tokens are not.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines.join('\n').contains("signed in as operator")) << lines.join('\n').toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QString::fromLatin1(Token))) << line.toStdString();
        EXPECT_FALSE(line.contains(QString::fromLatin1(wrongToken))) << line.toStdString();
    }
}

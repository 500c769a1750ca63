// The browser panel beside the window's control server: it listens while the server does, a
// browser's tap takes the window's own road to the line and into the window's grid, and what the
// window learns from the matrix reaches the browsers.

#include "app/Form1.h"
#include "app/PresetPage.h"
#include "routing/RoutingHistory.h"
#include "app/SettingsPage.h"
#include "settings/WebSettings.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr const char* Token = "window-test-token-0123456789";

class WebWindow : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        SystemData stored = serialOnCom1();
        stored.setUseAsServer(true);
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        WebServer::Options options;
        options.listen.bind = QHostAddress::LocalHost;
        options.listen.port = 0;
        options.api.tokenDigest = WebSettings::Digest(Token);
        form->service().setWebOptions(options);
    }
    void TearDown() override { WindowTest::TearDown(); }

    // One request on a connection of its own; the answer's status and body.
    QPair<int, QByteArray> request(const QByteArray& method, const QByteArray& path,
                                   const QByteArray& body = {}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, form->service().webPort());
        if (!socket.waitForConnected(5000)) return {0, {}};
        socket.write(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Authorization: Bearer " + Token + "\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        QByteArray answer;
        const auto complete = [&] {
            const qsizetype end = answer.indexOf("\r\n\r\n");
            if (end < 0) return false;
            const qsizetype at = answer.toLower().indexOf("content-length:");
            const qsizetype length =
                at < 0
                    ? 0
                    : answer.mid(at + 15, answer.indexOf("\r\n", at) - at - 15).trimmed().toInt();
            return answer.size() >= end + 4 + length;
        };
        QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return complete();
            },
            5000);
        return {answer.mid(9, 3).toInt(), answer.mid(answer.indexOf("\r\n\r\n") + 4)};
    }
    QJsonObject state() {
        return QJsonDocument::fromJson(request("GET", "/api/state").second).object();
    }

    test::PtyPair pty;
};

TEST_F(WebWindow, TapsTakeTheWindowsRoadAndRepliesReachTheBrowsers) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    pty.readFor(100ms);

    // The window's identifier is "C" (a new profile's); 4 inputs by 2 outputs.
    const auto switched =
        request("POST", "/api/switch", R"({"output":2,"input":3,"mode":"video"})");
    EXPECT_EQ(switched.first, 200) << switched.second.constData();
    EXPECT_EQ(pty.readAtLeast(7, 5s), "C02[03!");
    EXPECT_EQ(form->crosspointState().video(2, 2), 3);
    EXPECT_TRUE(form->link().sentView().lines().contains("C02[03!"));

    // The matrix's routing as the window reads it.
    ASSERT_TRUE(pty.write("B:0401\r\n"));
    QJsonObject known;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            known = state();
            return known["id"].toString() == "B";
        },
        5000));
    EXPECT_EQ(known["video"].toArray(), (QJsonArray{4, 1}));
    EXPECT_EQ(known["link"].toObject()["state"].toString(), "open");

    // A recall is the preset page's switch, and undo can take it back like the tap before it.
    form->presetPage().presetList().replaceAll({{"Both", "1 2 2 1<", {}}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return state()["presets"].toArray().at(0).toObject()["routing"].toString() ==
                   "1 2 2 1<";
        },
        5000));
    pty.readFor(50ms);
    const auto recalled = request("POST", "/api/preset", R"({"index":1})");
    EXPECT_EQ(recalled.first, 200) << recalled.second.constData();
    EXPECT_EQ(pty.readAtLeast(6, 5s), test::bytes({'B', 1, 2, 2, 1, '<', '#'}));
    EXPECT_EQ(form->routingHistory().stack().count(), 2);

    // The control server off: the browser panel closes with it.
    form->settingsPage().CheckBox_UseAsServer->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->service().isWebListening(); }, 5000));
}

} // namespace

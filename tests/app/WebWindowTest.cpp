// The browser panel beside the window's control server: it listens while the server does, a
// browser's tap takes the window's own road to the line and into the window's grid, and what the
// window learns from the matrix reaches the browsers.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/PresetPage.h"
#include "routing/RoutingHistory.h"
#include "app/SettingsPage.h"
#include "app/WebPanelDialog.h"
#include "settings/WebSettings.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

constexpr const char* Token = "window-test-token-0123456789";
constexpr const char* AdminToken = "window-test-admin-token-0123456789";

class WebWindow : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        SystemData stored = serialOnCom1();
        stored.setUseAsServer(true);
        storeRecord(stored);
        prepareSettings();
        // The window's control server on a free port, so suites running side by side never meet.
        ServerSettings server;
        server.bind = QHostAddress::LocalHost;
        server.port = 0;
        form = std::make_unique<TForm1>(QStringList(), server);
        WebServer::Options options;
        options.listen.bind = QHostAddress::LocalHost;
        options.listen.port = 0;
        options.api.tokenDigest = WebSettings::Digest(Token);
        options.api.adminTokenDigest = WebSettings::Digest(AdminToken);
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
                     "Authorization: Bearer " + bearer + "\r\nContent-Type: application/json\r\n" +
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
        (void)QTest::qWaitFor(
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
    QByteArray bearer = Token; // the token requests carry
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

// A salvo saved from a browser goes into the file the window shows, and the window, with no
// unsaved edit, reads the file again without a question: its list, and so every browser, holds
// the new entry.
TEST_F(WebWindow, SalvoFromABrowserJoinsTheWindowsList) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    PresetPage& page = form->presetPage();
    page.presetList().replaceAll({{"Both", "1 2 2 1<", {}}});
    page.SavePresetFile(workDir.filePath("salvos.vxp"));

    bearer = AdminToken; // salvos are an admin's
    const auto added = request("POST", "/api/presets/add",
                               R"({"name":"Swap","routes":[{"output":1,"input":2},)"
                               R"({"output":2,"input":1}],"mode":"video"})");
    ASSERT_EQ(added.first, 200) << added.second.constData();
    const QList<PresetEntry> both = {{"Both", "1 2 2 1<", {}}, {"Swap", "1 2 2 1[", {}}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.presetList().entries() == both; }, 5000));
    EXPECT_FALSE(page.hasUnsavedEdit());
    EXPECT_TRUE(notes.shown.isEmpty());
    const QJsonArray shown = state()["presets"].toArray();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[1].toObject()["name"].toString(), "Swap");
}

// A lock takes effect on the core that every road switches through: a browser's switch right
// after it is refused, whatever the port's number of digits, and no command ever addresses
// another output than the one checked.
TEST_F(WebWindow, LocksHoldAtOnceOnEveryRoadAndPortsFrom100AreExact) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    form->settingsPage().ComboBox_MtrxKind->setEditText("AV-128x128");
    form->settingsPage().ComboBox_MtrxKindChange();
    pty.readFor(100ms);

    form->router().setLocked(27, true);
    const auto refused =
        request("POST", "/api/switch", R"({"output":27,"input":20,"mode":"all"})");
    EXPECT_EQ(refused.first, 409) << refused.second.constData();

    // Output 127 is not 27: its switch goes out whole, as the binary switch of that route.
    ControlPage& control = form->controlPage();
    control.SpinEdit_Output->setValue(127);
    control.SpinEdit_Input->setValue(120);
    control.Button_Switch->click();
    EXPECT_EQ(pty.readAtLeast(5, 5s), test::bytes({'C', 127, 120, '<', '#'}));

    // Locked in the window, refused to the browser at once and left alone by undo.
    form->router().setLocked(127, true);
    const auto late = request("POST", "/api/switch", R"({"output":127,"input":3,"mode":"all"})");
    EXPECT_EQ(late.first, 409);
    form->router().undo();
    control.Button_Switch->click();
    EXPECT_EQ(form->statusLine().panelText(2), "输出127已锁定，未切换");
    EXPECT_TRUE(pty.readFor(300ms).isEmpty());
}

// A browser's recall shows as pending until the matrix's routing confirms it.
TEST_F(WebWindow, RecallIsPendingUntilTheMatrixConfirmsIt) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    form->presetPage().presetList().replaceAll({{"Swap", "2 1", {}}});
    pty.readFor(50ms);
    EXPECT_EQ(request("POST", "/api/preset", R"({"index":1})").first, 200);
    EXPECT_EQ(pty.readAtLeast(4, 5s), test::bytes({'C', 2, 1, '#'}));
    QJsonObject now = state();
    EXPECT_EQ(now["pending"].toObject()["video"].toArray(), (QJsonArray{0, 1}));

    ASSERT_TRUE(pty.write("C:0401\r\n"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            now = state();
            return now["video"].toArray() == QJsonArray{4, 1};
        },
        5000));
    EXPECT_EQ(now["pending"].toObject()["video"].toArray(), (QJsonArray{0, 0}));
}

} // namespace

// The settings page shows where the panel listens and makes a new token on request: shown in
// the dialog once, stored as a digest, and taking effect at once (the old one is refused).
// A token made in the dialog comes with the QR code of the sign-in link a phone opens: read back
// with a real decoder, it is the panel's address, the sign-in page and the new token.
TEST_F(WebWindow, WebPanelDialogShowsANewTokensSignInLinkAsAQrCode) {
    const QString decoder = QStandardPaths::findExecutable("zbarimg");
    if (decoder.isEmpty()) GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    const quint16 port = form->service().webPort();
    SettingsPage& page = form->settingsPage();
    QTest::mouseClick(page.Button_WebPanel, Qt::LeftButton);
    auto* dialog = page.findChild<WebPanelDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Label_QrCode->isHidden()); // no token shown, no code
    QTest::mouseClick(dialog->Button_NewToken, Qt::LeftButton);
    const QByteArray fresh = dialog->Edit_WebToken->text().toLatin1();
    ASSERT_GE(fresh.size(), 20);
    ASSERT_FALSE(dialog->Label_QrCode->isHidden());
    QTemporaryDir dir;
    const QString png = dir.filePath("code.png");
    ASSERT_TRUE(dialog->Label_QrCode->pixmap().save(png));
    QProcess zbar;
    zbar.start(decoder, {"--raw", "-q", png});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    const QByteArray link = zbar.readAllStandardOutput().trimmed();
    EXPECT_TRUE(link.startsWith("http://")) << link.constData();
    EXPECT_TRUE(link.endsWith(":" + QByteArray::number(port) + "/login#token=" + fresh))
        << link.constData();
    EXPECT_EQ(link, dialog->signInLink(fresh));
    if (const QByteArray shots = qgetenv("OSTREL_SCREENSHOT_DIR"); !shots.isEmpty())
        dialog->grab().save(QString::fromLocal8Bit(shots) + "/web-panel-dialog-qr.png");
}

TEST_F(WebWindow, WebPanelDialogShowsTheAddressAndMakesANewTokenThatReplacesTheOld) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    const quint16 port = form->service().webPort();
    SettingsPage& page = form->settingsPage();
    EXPECT_EQ(page.Button_WebPanel->text(), "网页面板…");
    QTest::mouseClick(page.Button_WebPanel, Qt::LeftButton);
    auto* dialog = page.findChild<WebPanelDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->Label_WebState->text().contains(
        QStringLiteral("正在监听：http://127.0.0.1:%1/").arg(port)))
        << dialog->Label_WebState->text().toStdString();
    EXPECT_TRUE(dialog->Edit_WebToken->text().isEmpty());
    EXPECT_EQ(request("GET", "/api/state").first, 200);

    QTest::mouseClick(dialog->Button_NewToken, Qt::LeftButton);
    const QByteArray fresh = dialog->Edit_WebToken->text().toLatin1();
    ASSERT_GE(fresh.size(), 20);
    EXPECT_EQ(WebSettings::loadStored().tokenDigest, WebSettings::Digest(fresh));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    EXPECT_EQ(form->service().webPort(), port); // the same address for the browsers
    EXPECT_EQ(request("GET", "/api/state").first, 401);
    bearer = fresh;
    EXPECT_EQ(request("GET", "/api/state").first, 200);
    EXPECT_TRUE(notes.shown.isEmpty());
}

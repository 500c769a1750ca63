// The window as a new operator meets it: the take buttons while the options are open, hints
// read whole in either language, a serial device chosen by its path, and the language chosen
// from the window. Controls are found by name and clicked; results are read from the line and the
// settings file.

#include "app/Application.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "app/WebPanelDialog.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "settings/WebSettings.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class SetupWindow : public test::WindowTest {
protected:
    void TearDown() override {
        test::WindowTest::TearDown();
        InstallInterfaceLanguage("zh");
    }
    void start(const QByteArray& model, int page, const QString& lang = "zh") {
        ASSERT_EQ(InstallInterfaceLanguage(lang), lang);
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        SystemData stored = serialOnCom1();
        stored.setDeviceId('A');
        stored.setMtrxKind(model);
        stored.setActivePage(page);
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    CrosspointPage& panel() { return form->crosspointPage(); }
    void preselect(int col, int row) {
        const PanelGeometry& g = panel().geometry();
        const QPoint at(g.cellX(col) + 1, g.cellY(row) + 1);
        QTest::mouseMove(panel().Image_BS, {0, 0});
        QTest::mouseMove(panel().Image_BS, at);
        QTest::mouseClick(panel().Image_BS, Qt::LeftButton, {}, at);
    }
    void openOptions() {
        QTest::mouseClick(panel().SpeedButton_BS_Options, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel().Panel_BS_Options->isVisible(); }, 2000));
    }
    // With OSTREL_SCREENSHOT_DIR set, `page` is saved there with the popup drawn where it
    // stands, to be looked at.
    static void screenshot(QWidget* page, QWidget* popup, const QString& name) {
        const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QPixmap shot = page->grab();
        if (popup) {
            const QPoint at = page->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
            const QPixmap over = popup->grab();
            QPixmap both(
                shot.size().expandedTo(QSize(at.x() + over.width(), at.y() + over.height())));
            both.fill(Qt::white);
            QPainter p(&both);
            p.drawPixmap(0, 0, shot);
            p.drawPixmap(at, over);
            p.end();
            shot = both;
        }
        EXPECT_TRUE(shot.save(dir + "/" + name + ".png"));
    }
    test::PtyPair pty;
};

// With "选项" open, "执行" and "清除" stand beside the panel, not under it, and a take from the
// button or F9 still sends the preselected routes.
TEST_F(SetupWindow, TakeButtonsStayReachableWhileTheOptionsAreOpen) {
    start("AV-16x8", 1);
    CrosspointPage& page = panel();
    openOptions();
    QTest::mouseClick(page.CheckBox_Take, Qt::LeftButton);
    ASSERT_TRUE(page.CheckBox_Take->isChecked());
    page.Panel_BS_Options->hide();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000));

    const QByteArray first = test::bytes({'A', 3, 6, '<', '#'});
    const QByteArray second = test::bytes({'A', 2, 4, '<', '#'});
    struct Case {
        const char* how;
        int col, row;
        QByteArray sent;
    };
    for (const Case& c : {Case{"button", 6, 3, first}, Case{"F9", 4, 2, second}}) {
        SCOPED_TRACE(c.how);
        preselect(c.col, c.row);
        ASSERT_EQ(page.preselected().size(), 1);
        openOptions();
        const QRect options = page.Panel_BS_Options->frameGeometry();
        for (QPushButton* button : {page.SpeedButton_BS_Take, page.SpeedButton_BS_Clear}) {
            ASSERT_TRUE(button->isVisible());
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_FALSE(onScreen.intersects(options))
                << button->objectName().toStdString() << " lies under the options panel";
        }
        screenshot(form.get(), page.Panel_BS_Options, QString("take-with-options-") + c.how);
        if (QByteArray(c.how) == "F9")
            QTest::keyClick(page.Panel_BS_Options, Qt::Key_F9);
        else
            QTest::mouseClick(page.SpeedButton_BS_Take, Qt::LeftButton);
        // Single routes go out as the character command.
        const QByteArray text =
            QByteArray("A0") + QByteArray::number(c.row) + "<0" + QByteArray::number(c.col) + "!";
        EXPECT_EQ(pty.readAtLeast(text.size(), 3s), text);
        EXPECT_TRUE(page.preselected().isEmpty());
        page.Panel_BS_Options->hide();
        form->activateWindow();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000));
    }
}

// Every hint the window gives is drawn whole in its status panel, in both languages: in a
// smaller font where it must be, never below the floor.
TEST_F(SetupWindow, EveryHintFitsItsStatusPanel) {
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        form.reset();
        start("AV-16x8", 1, lang);
        auto* hints = form->findChild<HintPanel*>("StatusLine_Panel2");
        ASSERT_NE(hints, nullptr);
        const qreal base = hints->font().pointSizeF();
        int checked = 0;
        for (QWidget* w : form->findChildren<QWidget*>()) {
            const QString tip = w->statusTip();
            if (tip.isEmpty()) continue;
            form->statusLine().setPanelText(2, tip);
            const QFont shown = hints->shownFont();
            EXPECT_LE(QFontMetrics(shown).horizontalAdvance(tip), hints->contentsRect().width())
                << tip.toStdString();
            EXPECT_GE(shown.pointSizeF(), base * HintPanel::SmallestScale - 0.01);
            ++checked;
        }
        EXPECT_GT(checked, 30);
    }
}

// "串口设备" puts any device behind the selected COM item: typed and confirmed, it goes to
// [ports] under the item's name and the link opens it; emptied, the item's own device is back.
// The 208-byte record is not touched.
TEST_F(SetupWindow, DevicePathIsKeptUnderPortsAndOpened) {
    ASSERT_TRUE(pty.isValid());
    start("AV-16x8", 3);
    // start() mapped COM1 to the pty: take the mapping away first, so COM1 is /dev/ttyS0.
    QSettings(RegUtil::StoreFile(), QSettings::IniFormat).remove("ports/COM1");
    SettingsPage& settings = form->settingsPage();
    settings.RadioGroup_ComPort->setItemIndex(1);
    settings.RadioGroup_ComPort->setItemIndex(0);
    EXPECT_EQ(settings.ComboBox_DevicePath->currentText(), "/dev/ttyS0");
    const QByteArray record =
        QSettings(RegUtil::StoreFile(), QSettings::IniFormat).value("SystemData").toByteArray();

    settings.ComboBox_DevicePath->setEditText(pty.slavePath());
    QTest::keyClick(settings.ComboBox_DevicePath->lineEdit(), Qt::Key_Return);
    {
        QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
        EXPECT_EQ(store.value("ports/COM1").toString(), pty.slavePath());
        EXPECT_EQ(store.value("SystemData").toByteArray(), record);
    }
    EXPECT_EQ(settings.ComboBox_DevicePath->currentText(), pty.slavePath());
    settings.ComboBox_DevicePath->showPopup();
    screenshot(form.get(), settings.ComboBox_DevicePath->view()->window(), "device-path");
    settings.ComboBox_DevicePath->hidePopup();
    // Open on the pty: the crosspoint page's refresh asks the matrix over it.
    QTest::mouseClick(form->crosspointPage().SpeedButton_BS_Fresh, Qt::LeftButton);
    EXPECT_FALSE(pty.readAtLeast(1, 3s).isEmpty());

    settings.ComboBox_DevicePath->setEditText(QString());
    QTest::keyClick(settings.ComboBox_DevicePath->lineEdit(), Qt::Key_Return);
    EXPECT_FALSE(QSettings(RegUtil::StoreFile(), QSettings::IniFormat).contains("ports/COM1"));
    EXPECT_EQ(settings.ComboBox_DevicePath->currentText(), "/dev/ttyS0");
}

// The list offers stable names first, then the ports in number order; other terminals are left
// out.
TEST(SerialDevices, ByIdFirstThenPortsInNumberOrder) {
    QTemporaryDir dev;
    ASSERT_TRUE(QDir(dev.path()).mkpath("serial/by-id"));
    for (const char* name : {"serial/by-id/usb-Maker_Adapter-if00-port0", "ttyS10", "ttyS2",
                             "ttyACM1", "ttyUSB0", "tty0", "ttyAMA0", "console"}) {
        QFile file(dev.path() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString root = dev.path();
    EXPECT_EQ(SettingsPage::SerialDevices(root),
              QStringList({root + "/serial/by-id/usb-Maker_Adapter-if00-port0", root + "/ttyS2",
                           root + "/ttyS10", root + "/ttyUSB0", root + "/ttyACM1"}));
}

// The language of the next start is chosen on "参数设置": kept as [ui] language, which the next
// start reads, with a note that says so; the running window keeps its language.
TEST_F(SetupWindow, LanguageChoiceAppliesAtTheNextStart) {
    start("AV-16x8", 3);
    SettingsPage& settings = form->settingsPage();
    EXPECT_EQ(settings.ComboBox_Language->currentText(), "中文");
    EXPECT_TRUE(settings.Label_LanguageNote->text().isEmpty());
    for (const auto& [item, stored] : {std::pair{1, "en"}, {0, "zh"}, {1, "en"}}) {
        SCOPED_TRACE(stored);
        settings.ComboBox_Language->setFocus();
        QTest::keyClick(settings.ComboBox_Language, item == 1 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_EQ(settings.ComboBox_Language->currentIndex(), item);
        EXPECT_EQ(QSettings(RegUtil::StoreFile(), QSettings::IniFormat).value("ui/language"),
                  stored);
    }
    EXPECT_EQ(settings.Label_LanguageNote->text(), "下次启动程序时使用所选的语言");
    EXPECT_EQ(settings.Label_Language->text(), "界面语言：");
    // The next start, with no --lang, comes up in English, and shows English as chosen.
    form.reset();
    EXPECT_EQ(InstallInterfaceLanguage(QString()), "en");
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->settingsPage().ComboBox_Language->currentText(), "English");
    EXPECT_EQ(form->settingsPage().Label_Language->text(), "Language:");
}

// The browser panel's addresses: a specific bind is itself; a bind on every address lists each of
// the machine's addresses of its families that a browser can use, the loopback ones last.
TEST(WebPanelAddresses, EveryUsableAddressOfTheBindsFamilies) {
    const QList<QHostAddress> local = {QHostAddress("127.0.0.1"),   QHostAddress("192.168.1.5"),
                                       QHostAddress("::1"),         QHostAddress("fe80::1"),
                                       QHostAddress("2001:db8::5"), QHostAddress("10.0.0.7")};
    struct Case {
        QHostAddress bind;
        QStringList urls;
    };
    const Case cases[] = {
        {QHostAddress("127.0.0.1"), {"http://127.0.0.1:8080/"}},
        {QHostAddress("::1"), {"http://[::1]:8080/"}},
        {QHostAddress(QHostAddress::AnyIPv4),
         {"http://192.168.1.5:8080/", "http://10.0.0.7:8080/", "http://127.0.0.1:8080/"}},
        {QHostAddress(QHostAddress::AnyIPv6), {"http://[2001:db8::5]:8080/", "http://[::1]:8080/"}},
        {QHostAddress(QHostAddress::Any),
         {"http://192.168.1.5:8080/", "http://[2001:db8::5]:8080/", "http://10.0.0.7:8080/",
          "http://127.0.0.1:8080/", "http://[::1]:8080/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind.toString().toStdString());
        EXPECT_EQ(WebPanelDialog::ReachableUrls(c.bind, 8080, local), c.urls);
    }
}

// 网页面板… turns the panel on at the chosen port, at once and kept in [web] Port, with a token
// shown once that a browser signs in with; off, the port closes and the entry goes.
TEST_F(SetupWindow, WebPanelDialogTurnsThePanelOnAndOff) {
    ASSERT_TRUE(pty.isValid());
    test::MapComPort("COM1", pty.slavePath());
    SystemData stored = serialOnCom1();
    stored.setUseAsServer(true);
    storeRecord(stored);
    prepareSettings();
    ServerSettings server;
    server.bind = QHostAddress::LocalHost;
    server.port = 0;
    form = std::make_unique<TForm1>(QStringList(), server);
    ASSERT_FALSE(form->service().isWebListening());
    quint16 port = 0;
    {
        QTcpServer probe; // a port free right now
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    // The panel runs in this thread: the waits turn the event loop.
    const auto status = [&](const QByteArray& token) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                             3000))
            return QByteArray("closed");
        socket.write("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                     token + "\r\n\r\n");
        QByteArray answer;
        QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return answer.contains("\r\n");
            },
            3000);
        return answer.left(answer.indexOf("\r\n"));
    };

    QTest::mouseClick(form->settingsPage().Button_WebPanel, Qt::LeftButton);
    auto* dialog = form->settingsPage().findChild<WebPanelDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->CheckBox_WebOn->isChecked());
    dialog->SpinEdit_WebPort->setValue(port);
    QTest::mouseClick(dialog->CheckBox_WebOn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->service().isWebListening(); }, 5000));
    EXPECT_EQ(form->service().webPort(), port);
    const QByteArray token = dialog->Edit_WebToken->text().toLatin1();
    ASSERT_GE(token.size(), 20);
    EXPECT_EQ(WebSettings::loadStored().tokenDigest, WebSettings::Digest(token));
    EXPECT_EQ(QSettings(RegUtil::StoreFile(), QSettings::IniFormat).value("web/Port").toInt(),
              port);
    EXPECT_TRUE(dialog->Label_WebState->text().contains(QString("http://127.0.0.1:%1/").arg(port)))
        << dialog->Label_WebState->text().toStdString();
    EXPECT_EQ(status(token), "HTTP/1.1 200 OK");
    EXPECT_EQ(status("wrong"), "HTTP/1.1 401 Unauthorized");
    screenshot(dialog, nullptr, "web-panel-dialog");

    QTest::mouseClick(dialog->CheckBox_WebOn, Qt::LeftButton);
    EXPECT_FALSE(form->service().isWebListening());
    EXPECT_EQ(status(token), "closed");
    EXPECT_FALSE(QSettings(RegUtil::StoreFile(), QSettings::IniFormat).contains("web/Port"));
    EXPECT_TRUE(notes.shown.isEmpty());
}

} // namespace

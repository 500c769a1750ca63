// The matrix's dialect in the window: chosen on "参数设置" (applied at once, kept, a file with
// mistakes refused), given at start, what it does to the serial line, and the controls only the
// native protocol has. A small dialect file of the test's own speaks on a pseudo-terminal.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/WindowTest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <termios.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// A family of the test's own: another speed and framing than native's (a pseudo-terminal keeps
// 8 data bits without parity whatever it is asked, but two stop bits show), one route form per
// mode it has, and a reply it reads.
constexpr const char* TestDialect = R"(# the test's matrix
name = test-matrix
description = The test's own matrix
line = 19200 8N2
route.all = {in}*{out}!
route.video = {in}*{out}%
query = Q
reply.all = Out{out} In{in} All
)";

// Another family, at native's speed.
constexpr const char* OtherDialect = R"(name = other-matrix
route.all = {out}<{in}
)";

// Three mistakes, one on each line.
constexpr const char* BadDialect = R"(name = Bad_Name
route.all = {in}*{bogus}!
colour = blue
)";

// A serial line as the program set it up: speed and stop bits.
struct Line {
    speed_t speed = 0;
    int stopBits = 0;
    friend bool operator==(const Line&, const Line&) = default;
};

void PrintTo(const Line& l, std::ostream* os) {
    *os << "speed code " << l.speed << ", " << l.stopBits << " stop bits";
}

class DialectWindow : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        goodFile = writeFile("test.dialect", TestDialect);
        badFile = writeFile("bad.dialect", BadDialect);
        otherFile = writeFile("other.dialect", OtherDialect);
    }
    QString writeFile(const QString& name, const QByteArray& text) {
        const QString path = workDir.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    }

    // The window of a previous run on COM1 at `baudIndex`, an 8x8 matrix, identifier '*'.
    void start(const QString& dialectOption = {}, int baudIndex = 1) {
        SystemData stored = serialOnCom1();
        stored.setBaudRateIndex(baudIndex);
        stored.setMtrxKind("AV-8x8");
        stored.setDeviceId('*');
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>(QStringList(), ServerSettings{}, dialectOption);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    static void storeDialect(const QString& dialect) {
        LinkSettings kept = LinkSettings::loadStored();
        kept.dialect = dialect;
        ASSERT_TRUE(kept.saveStored());
    }
    static QVariant storedDialect() {
        return QSettings(RegUtil::StoreFile(), QSettings::IniFormat).value("link/Dialect");
    }

    SettingsPage& settings() { return form->settingsPage(); }
    ControlPage& control() { return form->controlPage(); }
    CrosspointPage& panel() { return form->crosspointPage(); }

    // Picks an entry of the dialect list as the operator does: opens it and clicks the item.
    void choose(const QString& text) {
        QComboBox* combo = settings().ComboBox_Dialect;
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        form->pageControl().setCurrentWidget(&settings());
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible(); }, 2000));
        const QRect item = view->visualRect(view->model()->index(index, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->isVisible(); }, 2000));
    }
    // The file entry, the dialog answering `path`.
    void chooseFile(const QString& path) {
        settings().OpenDialectDialog = [path] { return path; };
        choose("协议文件…");
    }
    void pressPorts(int input, int output) {
        form->pageControl().setCurrentWidget(&panel());
        const PanelGeometry& g = panel().geometry();
        const int col = panel().InputsAcross() ? input : output;
        const int row = panel().InputsAcross() ? output : input;
        QTest::mouseMove(panel().Image_BS, {0, 0});
        QTest::mouseMove(panel().Image_BS, {g.cellX(col) + 1, g.cellY(row) + 1});
        const QPoint at(g.cellX(g.HoverCol) + 1, g.cellY(g.HoverRow) + 1);
        QTest::mousePress(panel().Image_BS, Qt::LeftButton, {}, at);
        QTest::mouseRelease(panel().Image_BS, Qt::LeftButton, {}, at);
    }
    void switchChar(int output, int input) {
        control().SpinEdit_Output->setValue(output);
        control().SpinEdit_Input->setValue(input);
        control().Button_Switch->click();
    }

    // With OSTREL_SCREENSHOT_DIR set, the settings and control pages are saved there.
    void screenshot(const QString& what) {
        const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR");
        if (dir.isEmpty()) return;
        QWidget* shown = form->pageControl().currentWidget();
        for (QWidget* page :
             {static_cast<QWidget*>(&settings()), static_cast<QWidget*>(&control())}) {
            form->pageControl().setCurrentWidget(page);
            const QString file = QString("%1/dialect-%2-%3.png").arg(dir, what, page->objectName());
            EXPECT_TRUE(form->grab().save(file)) << file.toStdString();
        }
        form->pageControl().setCurrentWidget(shown);
    }
    Line line() {
        termios tio{};
        if (::tcgetattr(pty.masterFd(), &tio) != 0) return {};
        return {cfgetospeed(&tio), (tio.c_cflag & CSTOPB) ? 2 : 1};
    }

    test::PtyPair pty;
    QString goodFile;
    QString badFile;
    QString otherFile;
};

TEST_F(DialectWindow, AChoiceAppliesAtOnceIsKeptAndNativeComesBackAsItWas) {
    start();
    EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "native");
    EXPECT_EQ(line(), (Line{B9600, 1}));
    const QStringList nativeOnly = {"Label_ID",     "ComboBox_ID",        "Button_SetID",
                                    "Button_GetID", "Button_GetMtrxKind", "Edit_CMDBin"};

    chooseFile(goodFile);
    EXPECT_EQ(form->router().dialect().name(), "test-matrix");
    EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "test.dialect");
    EXPECT_TRUE(settings().Label_DialectNote->text().startsWith("The test's own matrix"));
    EXPECT_EQ(storedDialect(), goodFile);
    // The open port was opened again in the family's speed and framing, and the speed shown is
    // the one it runs at.
    EXPECT_EQ(line(), (Line{B19200, 2}));
    EXPECT_EQ(settings().RadioGroup_BaudRate->itemIndex(), 2);
    EXPECT_TRUE(form->link().isPortOpen());
    switchChar(2, 3);
    EXPECT_EQ(pty.readAtLeast(5, 3s), "3*2!\r");
    EXPECT_TRUE(notes.shown.isEmpty());

    choose("native");
    EXPECT_TRUE(form->router().isNative());
    EXPECT_FALSE(storedDialect().isValid()); // native leaves no trace in the file
    EXPECT_EQ(line(), (Line{B9600, 1}));
    EXPECT_EQ(settings().RadioGroup_BaudRate->itemIndex(), 1);
    switchChar(2, 3);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "*02<03!");
    for (const QString& name : nativeOnly)
        EXPECT_TRUE(form->findChild<QWidget*>(name)->isEnabled()) << name.toStdString();
    // A file entry stays offered for choosing it again.
    EXPECT_GE(settings().ComboBox_Dialect->findText("test.dialect"), 0);

    // Kept for the next start, which opens the port in the dialect at once.
    chooseFile(goodFile);
    form.reset();
    start();
    EXPECT_EQ(form->router().dialect().name(), "test-matrix");
    EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "test.dialect");
    EXPECT_EQ(line(), (Line{B19200, 2}));
}

TEST_F(DialectWindow, AFileWithMistakesIsRefusedWithEachMistakeAndTheChoiceStays) {
    start();
    // From native, and from another dialect: neither changes.
    for (const QString& before : {QString("native"), QString("test.dialect")}) {
        SCOPED_TRACE(before.toStdString());
        if (before != "native") chooseFile(goodFile);
        const QString dialect = form->router().dialect().name();
        const QVariant stored = storedDialect();
        const Line was = line();
        notes.shown.clear();

        chooseFile(badFile);
        ASSERT_EQ(notes.shown.size(), 1);
        EXPECT_EQ(notes.shown[0].caption, "错误");
        const QString text = notes.shown[0].text;
        EXPECT_TRUE(text.startsWith("无法使用这个矩阵协议，仍使用 " + dialect))
            << text.toStdString();
        for (const char* mistake : {"line 1:", "line 2:", "line 3:"})
            EXPECT_TRUE(text.contains(badFile + ": " + mistake)) << mistake;
        EXPECT_EQ(form->router().dialect().name(), dialect);
        EXPECT_EQ(settings().ComboBox_Dialect->currentText(), before);
        EXPECT_EQ(storedDialect(), stored);
        EXPECT_EQ(line(), was);
        EXPECT_EQ(settings().ComboBox_Dialect->findText("bad.dialect"), -1);
    }
    // A dialog cancelled changes nothing either.
    notes.shown.clear();
    chooseFile(QString());
    EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "test.dialect");
    EXPECT_TRUE(notes.shown.isEmpty());
}

TEST_F(DialectWindow, NativeOnlyControlsAreDisabledWithTheReasonAndComeBackUnderNative) {
    start();
    control().Edit_CMDBin->setText("1 2");
    const QString identifier = "矩阵的协议（test-matrix）没有设备号，设备号只用于本程序自己的协议";
    const QString model = "矩阵的协议（test-matrix）不能查询型号，请选择或输入矩阵的型号";
    const QString portList =
        "矩阵的协议（test-matrix）没有二进制切换命令：请用左边的字符码方式或“按钮切换”页切换";
    const struct {
        const char* name;
        QString why;
    } nativeOnly[] = {
        {"Label_ID", identifier},       {"ComboBox_ID", identifier},   {"Button_SetID", identifier},
        {"Button_GetID", identifier},   {"Button_GetMtrxKind", model}, {"Edit_CMDBin", portList},
        {"Button_SwitchBIN", portList},
    };
    QStringList ownHints, ownDescriptions;
    for (const auto& c : nativeOnly) {
        auto* w = form->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr) << c.name;
        ASSERT_TRUE(w->isEnabled()) << c.name;
        ownHints << w->statusTip();
        ownDescriptions << w->accessibleDescription();
    }

    screenshot("native");
    chooseFile(goodFile);
    screenshot("dialect");
    for (const auto& c : nativeOnly) {
        SCOPED_TRACE(c.name);
        auto* w = form->findChild<QWidget*>(c.name);
        EXPECT_FALSE(w->isEnabled());
        EXPECT_EQ(w->statusTip(), c.why);
        EXPECT_EQ(w->accessibleDescription(), c.why);
    }
    // The reason is what the status bar says over the control.
    QWidget* setId = settings().Button_SetID;
    QTest::mouseMove(setId, {0, 0});
    QTest::mouseMove(setId, setId->rect().center());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form->statusLine().panelText(2) == identifier; }, 2000))
        << form->statusLine().panelText(2).toStdString();
    // Enter in the port-list field sends nothing, and typing does not enable its button.
    pty.readFor(100ms);
    QTest::keyClick(control().Edit_CMDBin, Qt::Key_Return);
    control().Edit_CMDBin->setText("3 4");
    EXPECT_FALSE(control().Button_SwitchBIN->isEnabled());
    EXPECT_EQ(pty.readFor(200ms), QByteArray());
    // What every dialect has keeps working: the model's dimensions, the free command, the grid.
    for (const char* name : {"ComboBox_MtrxKind", "Button_Switch", "Edit_CMD", "Image_BS",
                             "ComboBox_BS_SwitchMode", "Button_PortNames", "ComboBox_Dialect"})
        EXPECT_TRUE(form->findChild<QWidget*>(name)->isEnabled()) << name;
    pressPorts(3, 5);
    EXPECT_EQ(pty.readAtLeast(5, 3s), "3*5!\r");

    choose("native");
    for (int i = 0; i < std::ssize(nativeOnly); ++i) {
        SCOPED_TRACE(nativeOnly[i].name);
        auto* w = form->findChild<QWidget*>(nativeOnly[i].name);
        EXPECT_TRUE(w->isEnabled());
        EXPECT_EQ(w->statusTip(), ownHints[i]);
        EXPECT_EQ(w->accessibleDescription(), ownDescriptions[i]);
    }
    control().Button_SwitchBIN->click();
    EXPECT_EQ(pty.readAtLeast(4, 3s), QByteArray("*\x03\x04#", 4));
}

// The dialect a window starts in: the command line's, else the stored one; either opens the
// port in the family's speed and framing whatever speed the record keeps, and a grid click goes
// out in the dialect's words. A stored one that no longer loads is said once; native is spoken.
TEST_F(DialectWindow, AWindowStartsInTheGivenOrStoredDialect) {
    const QString gone = workDir.path() + "/gone.dialect";
    const struct {
        const char* what;
        QString option; // --dialect
        QString stored; // [link] Dialect
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"--dialect", goodFile, {}, "test-matrix", "3*5!\r"},
        {"[link] Dialect", {}, goodFile, "test-matrix", "3*5!\r"},
        {"--dialect over [link] Dialect", goodFile, otherFile, "test-matrix", "3*5!\r"},
        {"[link] Dialect gone", {}, gone, "native", "*05<03!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.stored.isEmpty()) storeDialect(c.stored);
        notes.shown.clear();
        start(c.option, 0); // the record says 4800
        EXPECT_EQ(form->router().dialect().name(), c.name);
        // The command line's choice is for this run; what is kept stays as it was.
        EXPECT_EQ(storedDialect(), c.stored.isEmpty() ? QVariant() : QVariant(c.stored));
        if (c.stored == gone) {
            ASSERT_EQ(notes.shown.size(), 1);
            EXPECT_TRUE(notes.shown[0].text.startsWith("无法使用矩阵协议 " + gone +
                                                       "，现在使用本程序自己的协议（native）"))
                << notes.shown[0].text.toStdString();
            EXPECT_EQ(line(), (Line{B4800, 1}));
            EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "native");
            EXPECT_TRUE(settings().Button_GetID->isEnabled());
        } else {
            EXPECT_TRUE(notes.shown.isEmpty());
            EXPECT_EQ(line(), (Line{B19200, 2}));
            EXPECT_EQ(settings().RadioGroup_BaudRate->itemIndex(), 2);
            EXPECT_EQ(settings().ComboBox_Dialect->currentText(), "test.dialect");
            EXPECT_FALSE(settings().Button_GetID->isEnabled());
        }
        pressPorts(3, 5);
        EXPECT_EQ(pty.readAtLeast(c.bytes.size(), 3s), c.bytes);
        form.reset();
        QSettings(RegUtil::StoreFile(), QSettings::IniFormat).remove("link/Dialect");
    }
}

} // namespace

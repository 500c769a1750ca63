// The window as a new operator meets it: the take buttons while the options are open, hints
// read whole in either language, a serial device chosen by its path, and the language chosen
// from the window. Controls are found by name and clicked; results are read from the line and the
// settings file.

#include "app/Application.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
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

} // namespace

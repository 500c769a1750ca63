// The window without a pointer: what assistive technology reads for each control of each page,
// and the order in which Tab visits them.

#include "app/Application.h"
#include "app/Form1.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "support/PtyPair.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

class AccessWindow : public test::WindowTest {
protected:
    void TearDown() override {
        test::WindowTest::TearDown();
        InstallInterfaceLanguage("zh");
    }
    void start(const QString& lang) {
        ASSERT_EQ(InstallInterfaceLanguage(lang), lang);
        // The serial link, so that its controls are enabled; COM1 opens a terminal of its own.
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        SystemData stored = serialOnCom1();
        stored.setMtrxKind("AV-16x8");
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    QWidget* page(int index) { return form->pageControl().widget(index); }
    test::PtyPair pty;
};

QString hintOf(QWidget* control, QWidget* page) {
    for (QWidget* w = control; w; w = w == page ? nullptr : w->parentWidget())
        if (!w->statusTip().isEmpty()) return w->statusTip();
    return {};
}

QString nameOf(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
}

class AccessibleTexts : public AccessWindow, public ::testing::WithParamInterface<const char*> {};

TEST_P(AccessibleTexts, EveryControlHasANameAndADescription) {
    start(GetParam());
    int controls = 0;
    for (int p = 0; p < form->pageControl().count(); ++p)
        for (QWidget* control : PageControls(page(p))) {
            SCOPED_TRACE(testing::Message() << "page " << p << " "
                                            << control->metaObject()->className() << " "
                                            << control->objectName().toStdString());
            ++controls;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
            ASSERT_NE(a, nullptr);
            EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty());
            const QString description = a->text(QAccessible::Description);
            EXPECT_FALSE(description.trimmed().isEmpty());
            // The hint where the control (or the group it is in) has one.
            if (const QString hint = hintOf(control, page(p)); !hint.isEmpty())
                EXPECT_EQ(description, hint);
        }
    EXPECT_GT(controls, 50);

    // The grid names the highlighted cell in the interface's language.
    CrosspointPage& grid = form->crosspointPage();
    form->pageControl().setCurrentWidget(&grid);
    const PanelGeometry& g = grid.geometry();
    QTest::mouseMove(grid.Image_BS, {0, 0}); // off the grid first, so the pointer really moves
    QTest::mouseMove(grid.Image_BS, {g.cellX(5) + 2, g.cellY(3) + 2});
    EXPECT_EQ(nameOf(grid.Image_BS), QString(GetParam()) == QString("en")
                                         ? "Output 3 ← input 5, not connected"
                                         : "输出 3 ← 输入 5, 未接通");
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleTexts, ::testing::Values("zh", "en"));

// Tab goes through each page as it reads: group by group, in a group from the top left. A
// radio group is one stop (the arrows choose within it), as is a pair of exclusive radio buttons.
TEST_F(AccessWindow, TabFollowsEachPagesVisualOrder) {
    start("zh");
    const QStringList order[] = {
        {"SpinEdit_Output", "SpinEdit_Input", "Button_Switch", "Edit_CMDBin", "Button_SwitchBIN",
         "Edit_CMD", "Button_Send", "Button_ClearSend", "Memo_Send", "Button_ClearRecv",
         "Memo_Recv"},
        {"ComboBox_BS_SwitchMode", "SpeedButton_BS_Undo", "SpeedButton_BS_Fresh",
         "SpeedButton_BS_Options", "Image_BS"},
        {"StringGrid1", "Edit_ModelName", "Edit_ModelMtrx", "CheckBox_ModelTimer",
         "SpinEdit_ModelTimer_Hour", "SpinEdit_ModelTimer_Minute", "CheckBox_ModelLastTime",
         "SpinEdit_ModelTimer_Sec", "Button_Model_Up", "Button_Model_Down", "Button_Model_Modify",
         "Button_Model_Update", "Button_Model_Ins", "Button_Model_Del", "Button_ModelSwitch",
         "CheckBox_AutoSchedule", "Button_OpenModel", "Button_SaveModel"},
        {"RadioButton_RS232", "RadioGroup_ComPort", "RadioGroup_BaudRate", "CheckBox_UseAsServer",
         "Button_WebPanel", "RadioButton_LAN", "Edit_ServerName", "ComboBox_DevicePath", "ComboBox_ID", "Button_SetID", "Button_GetID",
         "ComboBox_MtrxKind", "Button_GetMtrxKind", "Button_PortNames", "ComboBox_Language",
         "ComboBox_Dialect"},
        {"Memo_About"},
    };
    // Fields filled so that their buttons are enabled, a switch to undo, a preset with a second
    // row to move to, and its editor open.
    QTest::mouseClick(form->findChild<QPushButton*>("Button_Switch"), Qt::LeftButton);
    form->findChild<QLineEdit*>("Edit_CMDBin")->setText("1 2");
    form->findChild<QLineEdit*>("Edit_CMD")->setText("*!");
    QTest::mouseClick(form->findChild<QPushButton*>("Button_Model_Ins"), Qt::LeftButton);
    ASSERT_EQ(form->pageControl().count(), 5);
    for (int p = 0; p < 5; ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p);
        form->pageControl().setCurrentIndex(p);
        QWidget* tabs = form->pageControl().tabBar();
        tabs->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->hasFocus(); }, 2000));
        QStringList expected;
        for (const QString& name : order[p]) {
            QWidget* w = page(p)->findChild<QWidget*>(name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            const auto* radio = qobject_cast<QRadioButton*>(w);
            if (w->isEnabled() && w->isVisible() && !(radio && !radio->isChecked()))
                expected.append(name);
        }
        QStringList visited;
        for (int step = 0; step <= expected.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == tabs) break;
            // A radio button of a group stands for its group.
            if (auto* group = qobject_cast<RadioGroup*>(now->parentWidget())) now = group;
            visited.append(now->objectName());
        }
        EXPECT_EQ(visited, expected);
        EXPECT_GE(expected.size(), p == 4 ? 1 : 5);
    }
}

} // namespace

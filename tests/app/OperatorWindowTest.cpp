// What operators of real installations add to the window: names for the ports, locked outputs
// that no switch of the program touches, and undo of the program's own switches. Every switch
// path is driven through the real window, and the bytes are read on a pseudo-terminal.

#include "VirtualMatrix.h"
#include "app/Application.h"
#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/PortNamesDialog.h"
#include "app/PresetPage.h"
#include "routing/RoutingHistory.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"
#include "settings/PortNamesCsv.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpSocket>
#include <QTest>
#include <QUndoStack>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

using test::bytes;

class OperatorWindow : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
    }
    void TearDown() override {
        test::WindowTest::TearDown();
        InstallInterfaceLanguage("zh");
    }

    // The window on the serial link at COM1 with identifier "A", with `names` in the settings
    // file as a previous run left them, on page `page`.
    void start(const QByteArray& model, const PortNames& names = {}, int page = 1) {
        names.saveStored();
        SystemData stored = serialOnCom1();
        stored.setDeviceId('A');
        stored.setMtrxKind(model);
        stored.setActivePage(static_cast<std::int8_t>(page));
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(notes.shown.isEmpty()) << notes.shown.first().text.toStdString();
    }

    CrosspointPage& panel() { return form->crosspointPage(); }
    ControlPage& control() { return form->controlPage(); }
    PresetPage& presets() { return form->presetPage(); }
    const PanelGeometry& g() { return panel().geometry(); }
    QString status() { return form->statusLine().panelText(2); }
    int outputs() const { return form->router().dimensions().outputs; }

    void hoverPorts(int input, int output) {
        const int col = panel().InputsAcross() ? input : output;
        const int row = panel().InputsAcross() ? output : input;
        QWidget* image = panel().Image_BS;
        QTest::mouseMove(image, {0, 0});
        QTest::mouseMove(image, {g().cellX(col) + 1, g().cellY(row) + 1});
    }
    void pressPorts(int input, int output) {
        hoverPorts(input, output);
        const QPoint at(g().cellX(g().HoverCol) + 1, g().cellY(g().HoverRow) + 1);
        QTest::mousePress(panel().Image_BS, Qt::LeftButton, {}, at);
        QTest::mouseRelease(panel().Image_BS, Qt::LeftButton, {}, at);
    }
    void switchChar(int output, int input) {
        control().SpinEdit_Output->setValue(output);
        control().SpinEdit_Input->setValue(input);
        control().Button_Switch->click();
    }
    void switchPortList(const QString& text) {
        control().Edit_CMDBin->setText(text);
        control().Button_SwitchBIN->click();
    }
    void switchPreset(const QByteArray& routing) {
        presets().presetList().replaceAll({PresetEntry{"P", routing, ""}});
        presets().Button_ModelSwitch->click();
    }
    // The axis label that numbers input or output `port`.
    QLabel* axisLabel(bool input, int port) {
        const bool across = panel().InputsAcross() == input;
        const int slot = across ? port : g().Cols + port;
        return panel().AxisLabels()[static_cast<std::size_t>(slot - 1)];
    }
    // Routes the matrix as `video` says (output o takes video[o - 1]) and lets the window learn it
    // through a status reply.
    void refreshFrom(const QByteArray& model, const std::vector<int>& video) {
        vmatrix::VirtualMatrix matrix(model, 'A');
        for (int o = 1; o <= static_cast<int>(video.size()); ++o)
            matrix.feed(QByteArray("A") + QByteArray::number(o).rightJustified(2, '0') + "<" +
                        QByteArray::number(video[o - 1]).rightJustified(2, '0') + "!");
        panel().SpeedButton_BS_Fresh->click();
        ASSERT_EQ(pty.readAtLeast(2, 3s), "*!");
        pty.write(matrix.feed("*!"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form->crosspointState().video(1, outputs()) == video[0]; }, 3000));
    }
    void ctrlClick(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::ControlModifier); }

    test::PtyPair pty;
};

PortNames installationNames() {
    PortNames names;
    names.inputs = {{8, "Camera 2"}, {3, "Lectern"}, {9, "Two\r\nlines"}};
    names.outputs = {{4, "Projector left"}};
    return names;
}

TEST_F(OperatorWindow, NamesFollowTheHoverTextAndTheTooltips) {
    start("AV-16x8", installationNames());
    const struct {
        int input, output;
        const char* text;
    } hovers[] = {
        {8, 4, "输入端口号=8, 输出端口号=4  (Camera 2 → Projector left)"},
        {3, 6, "输入端口号=3, 输出端口号=6  (Lectern → 输出6)"},
        {5, 4, "输入端口号=5, 输出端口号=4  (输入5 → Projector left)"},
        {9, 6, "输入端口号=9, 输出端口号=6  (Two lines → 输出6)"}, // the status bar has one line
        {5, 6, "输入端口号=5, 输出端口号=6"}, // unnamed: exactly the text without names
    };
    for (const auto& h : hovers) {
        hoverPorts(h.input, h.output);
        EXPECT_EQ(status(), QString::fromUtf8(h.text));
    }

    EXPECT_EQ(axisLabel(true, 8)->toolTip(), "Camera 2");
    EXPECT_EQ(axisLabel(true, 8)->text(), "8");
    EXPECT_EQ(axisLabel(true, 5)->toolTip(), "");
    EXPECT_TRUE(axisLabel(false, 4)->toolTip().startsWith("Projector left\n"));
    EXPECT_EQ(axisLabel(false, 4)->text(), "4");

    control().SpinEdit_Output->setValue(4);
    control().SpinEdit_Input->setValue(8);
    EXPECT_EQ(control().SpinEdit_Output->toolTip(), "Projector left");
    EXPECT_EQ(control().SpinEdit_Input->toolTip(), "Camera 2");
    control().SpinEdit_Input->setValue(5);
    EXPECT_EQ(control().SpinEdit_Input->toolTip(), "");

    // Names given later reach the open page at once.
    PortNames more = installationNames();
    more.inputs.insert(5, "Laptop");
    form->setPortNames(more);
    EXPECT_EQ(control().SpinEdit_Input->toolTip(), "Laptop");
    EXPECT_EQ(axisLabel(true, 5)->toolTip(), "Laptop");
    EXPECT_EQ(PortNames::loadStored().inputs, more.inputs);
}

TEST_F(OperatorWindow, NamesInTheEnglishInterface) {
    ASSERT_EQ(InstallInterfaceLanguage("en"), "en");
    start("AV-16x8", installationNames());
    hoverPorts(8, 4);
    EXPECT_EQ(status(), QString::fromUtf8("Input=8, Output=4  (Camera 2 → Projector left)"));
    hoverPorts(3, 6);
    EXPECT_EQ(status(), QString::fromUtf8("Input=3, Output=6  (Lectern → output 6)"));
    hoverPorts(5, 4);
    EXPECT_EQ(status(), QString::fromUtf8("Input=5, Output=4  (input 5 → Projector left)"));
    switchPortList("4 8"); // nothing locked: the bytes are those of the Chinese interface
    EXPECT_EQ(pty.readAtLeast(4, 3s), bytes({'A', 4, 8, '#'}));
}

// Names reach no byte that leaves the program: commands, logs, preset files and the record.
TEST_F(OperatorWindow, NamesNeverReachCommandsOrFiles) {
    PortNames names;
    names.inputs = {{8, "ZZin8"}, {5, "ZZin5"}};
    names.outputs = {{4, "ZZout4"}, {3, "ZZout3"}};
    start("AV-16x8", names);
    pressPorts(8, 4);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A04<08!");
    switchChar(3, 5);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A03<05!");
    switchPortList("4 8 3 5 [");
    EXPECT_EQ(pty.readAtLeast(7, 3s), bytes({'A', 4, 8, 3, 5, '[', '#'}));
    presets().presetList().replaceAll({PresetEntry{"P", "4 5", ""}});
    presets().SavePresetFile(workDir.path() + "/names.vxp");
    form->FormClose();
    form.reset();

    int files = 0;
    for (const QString& dir : {appDir.path(), dataDir.path(), workDir.path()}) {
        QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains("ZZ")) << file.fileName().toStdString();
            ++files;
        }
    }
    EXPECT_GE(files, 2); // the sent log and the preset file at least
    QSettings settings(store.file(), QSettings::IniFormat);
    EXPECT_FALSE(settings.value("SystemData").toByteArray().contains("ZZ"));
    EXPECT_EQ(settings.value("portnames/in8").toString(), "ZZin8"); // kept where they belong
}

// A locked output: the character-code switch and the grid refuse; a port-list switch, a preset
// and the scheduler leave its pairs out and send the rest; the control server's clients are not
// the program's switches and pass unchanged.
TEST_F(OperatorWindow, LockedOutputsAreLeftAloneByEverySwitchOfTheProgram) {
    PortNames names;
    names.lockedOutputs = {2, 4};
    start("AV-16x8", names);
    const QString refused4 = "输出4已锁定，未切换";

    switchChar(4, 8);
    EXPECT_EQ(status(), refused4);
    pressPorts(5, 2);
    EXPECT_EQ(status(), "输出2已锁定，未切换");
    EXPECT_EQ(pty.readFor(300ms), QByteArray());
    EXPECT_EQ(form->crosspointState().video(4, outputs()), 0);
    EXPECT_EQ(form->crosspointState().video(2, outputs()), 0);
    EXPECT_TRUE(form->link().sentView().lines().isEmpty());

    struct PortListCase {
        const char* what;
        std::function<void()> run;
        QByteArray bytes; // empty: nothing goes out
        QString status;
    };
    const PortListCase cases[] = {
        {"port-list field", [&] { switchPortList("1 3 2 5 4 6 ["); }, bytes({'A', 1, 3, '[', '#'}),
         "已锁定的输出未切换：2, 4"},
        {"every pair locked", [&] { switchPortList("2 5 4 6"); }, {},
         "已锁定的输出未切换：2, 4；未发送命令"},
        // 260 goes out as the byte 4, the output the matrix would switch.
        {"number beyond a byte", [&] { switchPortList("260 1 5 5"); }, bytes({'A', 5, 5, '#'}),
         "已锁定的输出未切换：4"},
        {"preset", [&] { switchPreset("4 1 3 2 <"); }, bytes({'A', 3, 2, '<', '#'}),
         "已锁定的输出未切换：4"},
        {"scheduler", [&] {
             presets().presetList().replaceAll({PresetEntry{"S", "2 9 6 7", "持续时间:60"}});
             presets().Timer_ModelLastTimer();
         },
         bytes({'A', 6, 7, '#'}), "已锁定的输出未切换：2"},
        {"unlocked output", [&] { pressPorts(5, 3); }, "A03<05!", "输入端口号=5, 输出端口号=3"},
    };
    for (const PortListCase& c : cases) {
        SCOPED_TRACE(c.what);
        form->showStatus({});
        c.run();
        if (c.bytes.isEmpty())
            EXPECT_EQ(pty.readFor(300ms), QByteArray());
        else
            EXPECT_EQ(pty.readAtLeast(c.bytes.size(), 3s), c.bytes);
        EXPECT_EQ(status(), c.status);
    }

    form->settingsPage().CheckBox_UseAsServer->click();
    ASSERT_TRUE(form->server().isListening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, form->server().port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("A04<08!");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    EXPECT_EQ(pty.readAtLeast(7, 5s), "A04<08!");
}

// Ctrl+click on an output's number locks it, whichever way the outputs run; the label shows a
// padlock, the lock is kept in the settings file, and a second Ctrl+click unlocks.
TEST_F(OperatorWindow, CtrlClickOnAnOutputLabelTogglesItsLock) {
    for (const QByteArray model : {"AV-16x8", "AV-4x8"}) {
        SCOPED_TRACE(model.constData());
        start(model);
        QLabel* out5 = axisLabel(false, 5);
        QLabel* in2 = axisLabel(true, 2);
        EXPECT_EQ(out5->mapTo(&panel(), QPoint()).y() > panel().Image_BS->y(),
                  panel().InputsAcross()); // outputs down, or across

        QTest::mouseClick(out5, Qt::LeftButton); // without Ctrl: nothing
        ctrlClick(in2);                          // an input: nothing
        EXPECT_TRUE(form->portNames().lockedOutputs.isEmpty());

        ctrlClick(out5);
        EXPECT_EQ(form->portNames().lockedOutputs, QSet<int>{5});
        EXPECT_EQ(PortNames::loadStored().lockedOutputs, QSet<int>{5});
        QWidget* mark = out5->findChild<QWidget*>("LockMark");
        ASSERT_TRUE(mark);
        EXPECT_TRUE(mark->isVisible());
        EXPECT_TRUE(out5->toolTip().contains("已锁定"));
        pressPorts(2, 5);
        EXPECT_EQ(status(), "输出5已锁定，未切换");
        EXPECT_EQ(pty.readFor(200ms), QByteArray());

        // The lock is the settings file's at the next start, and the mark is on the new label.
        form.reset();
        start(model, PortNames::loadStored());
        out5 = axisLabel(false, 5);
        ASSERT_TRUE(out5->findChild<QWidget*>("LockMark"));
        EXPECT_TRUE(out5->findChild<QWidget*>("LockMark")->isVisible());

        const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
        if (!dir.isEmpty() && model == "AV-16x8") {
            hoverPorts(3, 5);
            QDir().mkpath(QString::fromLocal8Bit(dir));
            form->grab().save(QString::fromLocal8Bit(dir) + "/locked-output.png");
            form->grab(QRect(0, 200, 200, 100))
                .scaled(600, 300)
                .save(QString::fromLocal8Bit(dir) + "/locked-output-detail.png");
        }

        ctrlClick(out5);
        EXPECT_TRUE(form->portNames().lockedOutputs.isEmpty());
        EXPECT_FALSE(out5->findChild<QWidget*>("LockMark")->isVisible());
        EXPECT_TRUE(PortNames::loadStored().lockedOutputs.isEmpty());
        pressPorts(2, 5);
        EXPECT_FALSE(pty.readAtLeast(7, 3s).isEmpty());
        form.reset();
    }
}

// Zoomed, the labels stand in scrolling strips with the names after the numbers; the padlock and
// Ctrl+click work there as on the designed page.
TEST_F(OperatorWindow, ZoomedLabelsCarryNamesAndLocks) {
    PortNames names = installationNames();
    names.lockedOutputs = {5};
    start("AV-16x8", names);
    panel().CheckBox_Zoom->setChecked(true);
    EXPECT_EQ(axisLabel(false, 4)->text(), "4 Projector left");
    EXPECT_EQ(axisLabel(true, 8)->text(), "8 Camera 2");
    EXPECT_EQ(axisLabel(true, 8)->toolTip(), "Camera 2");
    EXPECT_EQ(axisLabel(true, 9)->text(), "9 Two lines");
    QWidget* mark = axisLabel(false, 5)->findChild<QWidget*>("LockMark");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->isVisible());

    ctrlClick(axisLabel(false, 4));
    EXPECT_EQ(form->portNames().lockedOutputs, (QSet<int>{4, 5}));
    pressPorts(8, 4);
    EXPECT_EQ(status(), "输出4已锁定，未切换");
    EXPECT_EQ(pty.readFor(200ms), QByteArray());

    const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        hoverPorts(3, 5);
        QDir().mkpath(QString::fromLocal8Bit(dir));
        form->grab().save(QString::fromLocal8Bit(dir) + "/locked-output-zoomed.png");
    }
}

TEST_F(OperatorWindow, UndoPutsBackAPresetsRoutingInOneCommand) {
    start("AV-16x8", {}, 2);
    QPushButton* undo = panel().SpeedButton_BS_Undo;
    EXPECT_FALSE(undo->isEnabled());
    refreshFrom("AV-16x8", {2, 5, 7, 1, 1, 1, 1, 1});

    switchPreset("1 9 2 10 3 11 <");
    EXPECT_EQ(pty.readAtLeast(9, 3s), bytes({'A', 1, 9, 2, 10, 3, 11, '<', '#'}));
    switchPreset("1 12 2 13");
    EXPECT_EQ(pty.readAtLeast(6, 3s), bytes({'A', 1, 12, 2, 13, '#'}));
    EXPECT_TRUE(undo->isEnabled());

    // The last preset goes back to the first one's routes, which the state never held; the one
    // before to the matrix's own.
    undo->click();
    EXPECT_EQ(pty.readAtLeast(7, 3s), bytes({'A', 1, 9, 2, 10, '<', '#'}));
    undo->click();
    EXPECT_EQ(pty.readAtLeast(9, 3s), bytes({'A', 1, 2, 2, 5, 3, 7, '<', '#'}));
    EXPECT_FALSE(undo->isEnabled());
    undo->click();
    EXPECT_EQ(pty.readFor(200ms), QByteArray());

    // Redo switches the preset again; a lock taken meanwhile holds against undo and redo alike.
    form->routingHistory().redo();
    EXPECT_EQ(pty.readAtLeast(9, 3s), bytes({'A', 1, 9, 2, 10, 3, 11, '<', '#'}));
    PortNames locked;
    locked.lockedOutputs = {2};
    form->setPortNames(locked);
    undo->click();
    EXPECT_EQ(pty.readAtLeast(7, 3s), bytes({'A', 1, 2, 3, 7, '<', '#'}));
    EXPECT_EQ(status(), "已锁定的输出未切换：2");
}

// Undo of the grid and the character-code switch, by the button and by Ctrl+Z on both pages:
// the panel shows the routing put back. Outputs whose earlier routing was never known stay.
TEST_F(OperatorWindow, UndoOfTheGridAndTheCharacterSwitch) {
    start("AV-16x8");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    pressPorts(5, 3); // nothing known about output 3 before
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A03<05!");
    panel().SpeedButton_BS_Undo->click();
    EXPECT_EQ(pty.readFor(200ms), QByteArray());
    EXPECT_EQ(status(), "切换前的路由未知，无法撤销");

    refreshFrom("AV-16x8", {2, 5, 7, 1, 1, 1, 1, 1});
    panel().ComboBox_BS_SwitchMode->setCurrentIndex(3); // audio only
    pressPorts(9, 3);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A03{09!");
    EXPECT_EQ(form->crosspointState().audio(3, outputs()), 9);
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pty.readAtLeast(4, 3s), bytes({'A', 3, 7, '{', '#'}));
    EXPECT_EQ(form->crosspointState().audio(3, outputs()), 7);
    const int col = 7, row = 3; // inputs across; the rebuild left no highlight
    EXPECT_NE(panel().image().pixel(g().cellX(col) + g().CellWidth / 2,
                                    g().cellY(row) + g().CellHeight / 2),
              panel().image().pixel(g().cellX(9) + g().CellWidth / 2,
                                    g().cellY(row) + g().CellHeight / 2));

    form->pageControl().setCurrentWidget(&control());
    switchChar(2, 11);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A02<11!");
    control().Button_Switch->setFocus();
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pty.readAtLeast(5, 3s), bytes({'A', 2, 5, '<', '#'}));
    EXPECT_EQ(form->crosspointState().video(2, outputs()), 5);

    // In a text field Ctrl+Z is the field's own.
    control().Edit_CMDBin->setFocus();
    control().Edit_CMDBin->setText("1 2");
    QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pty.readFor(200ms), QByteArray());

    // Twenty steps are kept.
    for (int i = 0; i < RoutingHistory::Limit + 5; ++i)
        switchChar(1, 1 + i % 16);
    EXPECT_EQ(form->routingHistory().stack().count(), RoutingHistory::Limit);
}

// The settings page's button opens the names table; it sits where no other control is.
TEST_F(OperatorWindow, PortNamesButtonOverlapsNoOtherControl) {
    start("AV-16x8", {}, 3);
    QPushButton* button = form->settingsPage().Button_PortNames;
    EXPECT_EQ(button->text(), "端口名称…");
    QWidget* group = button->parentWidget();
    EXPECT_TRUE(group->rect().contains(button->geometry()));
    EXPECT_TRUE(button->isVisible());
    for (QWidget* other : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other == button || other->isWindow()) continue;
        EXPECT_FALSE(button->geometry().intersects(other->geometry()))
            << "overlaps " << other->objectName().toStdString();
    }
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
}

TEST_F(OperatorWindow, PortNamesDialogEditsImportsAndExports) {
    PortNames stored;
    stored.inputs = {{1, "Camera 1"}, {100, "Beyond this matrix"}};
    stored.lockedOutputs = {7};
    start("AV-16x8", stored, 3);
    form->settingsPage().Button_PortNames->click();
    auto* dialog = form->findChild<PortNamesDialog*>();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 2000));
    QTableWidget* table = dialog->Table_PortNames;
    EXPECT_EQ(table->rowCount(), 16);
    EXPECT_EQ(table->item(0, PortNamesDialog::InputColumn)->text(), "Camera 1");
    EXPECT_EQ(table->item(6, PortNamesDialog::LockColumn)->checkState(), Qt::Checked);
    EXPECT_FALSE(table->item(8, PortNamesDialog::OutputColumn)->flags() & Qt::ItemIsEditable);

    // A file with a bad row is refused whole, naming its line.
    const QString bad = workDir.path() + "/bad.csv";
    test::writeFile(bad, "kind,port,name\nin,2,Camera 2\nscreen,4,Projector\n");
    dialog->chooseImportFile = [&] { return bad; };
    dialog->Button_Import->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_TRUE(notes.shown[0].text.contains("第 3 行")) << notes.shown[0].text.toStdString();
    EXPECT_EQ(table->item(1, PortNamesDialog::InputColumn)->text(), "");

    const QString good = workDir.path() + "/good.csv";
    test::writeFile(good, "kind,port,name\r\nin,2,\"Camera, 2\"\r\nout,4,Projector left\r\n");
    dialog->chooseImportFile = [&] { return good; };
    dialog->Button_Import->click();
    EXPECT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(table->item(0, PortNamesDialog::InputColumn)->text(), ""); // replaced, not merged
    EXPECT_EQ(table->item(1, PortNamesDialog::InputColumn)->text(), "Camera, 2");
    EXPECT_EQ(table->item(3, PortNamesDialog::OutputColumn)->text(), "Projector left");
    EXPECT_EQ(table->item(6, PortNamesDialog::LockColumn)->checkState(), Qt::Checked);
    table->item(4, PortNamesDialog::OutputColumn)->setText("Monitor");
    table->item(3, PortNamesDialog::LockColumn)->setCheckState(Qt::Checked);

    const QString exported = workDir.path() + "/out.csv";
    dialog->chooseExportFile = [&] { return exported; };
    dialog->Button_Export->click();
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "kind,port,name\r\nin,2,\"Camera, 2\"\r\nout,4,Projector left\r\n"
                              "out,5,Monitor\r\n");

    const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        dialog->grab().save(QString::fromLocal8Bit(dir) + "/port-names-dialog.png");
    }

    const QPointer<PortNamesDialog> first(dialog);
    dialog->Button_OK->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000)); // closed and gone
    const PortNames now = form->portNames();
    EXPECT_EQ(now.inputs, (QMap<int, QString>{{2, "Camera, 2"}}));
    EXPECT_EQ(now.outputs, (QMap<int, QString>{{4, "Projector left"}, {5, "Monitor"}}));
    EXPECT_EQ(now.lockedOutputs, (QSet<int>{4, 7}));
    EXPECT_EQ(PortNames::loadStored().outputs, now.outputs);
    EXPECT_TRUE(axisLabel(false, 4)->toolTip().startsWith("Projector left"));

    // Cancel keeps what there was.
    form->settingsPage().Button_PortNames->click();
    auto* second = form->findChild<PortNamesDialog*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second && second->isVisible(); }, 2000));
    second->Table_PortNames->item(1, PortNamesDialog::InputColumn)->setText("Changed");
    second->Button_Cancel->click();
    EXPECT_EQ(form->portNames().inputs, now.inputs);
}

} // namespace

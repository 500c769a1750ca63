// What the operator types and what the program was given reach the line, the settings and the
// preset list exactly: typed texts keystroke by keystroke, bytes that are no whole GBK character,
// fields left empty or out of range; and failures do not pile up boxes.

#include "app/Application.h"
#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/Notifier.h"
#include "app/PresetPage.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "presets/PresetFile.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class ExactInput : public test::WindowTest {
protected:
    void start(const SystemData& stored) {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        ASSERT_TRUE(form->link().isPortOpen());
    }
    void start(char id = '*') {
        SystemData stored = serialOnCom1();
        stored.setDeviceId(id);
        start(stored);
    }
    SettingsPage& settings() { return form->settingsPage(); }
    ControlPage& control() { return form->controlPage(); }
    PresetPage& presets() { return form->presetPage(); }
    QByteArray line(qsizetype expected) { return pty.readAtLeast(expected, 3s); }
    // Replaces a field's text by typing, as the operator would.
    // Chinese text arrives through the input method, as it does when typed.
    static void retype(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            QTest::keyClicks(edit, text);
        } else {
            QInputMethodEvent typed;
            typed.setCommitString(text);
            QApplication::sendEvent(edit, &typed);
        }
    }
    // The record as the shutdown stores it.
    const SystemData& closeAndStore() {
        form->FormClose();
        return systemData();
    }

    test::PtyPair pty;
};

TEST_F(ExactInput, TypedIdentifierIsTheByteSent) {
    start();
    QLineEdit* edit = settings().ComboBox_ID->lineEdit();
    for (int key : {Qt::Key_Tab, Qt::Key_Return}) {
        retype(edit, "b");
        QTest::keyClick(edit, static_cast<Qt::Key>(key));
        EXPECT_EQ(settings().ComboBox_ID->currentText(), "b");
        settings().Button_SetID->click();
        EXPECT_EQ(line(3), "*b!") << "after key " << key;
    }
}

TEST_F(ExactInput, TypedModelIsAppliedOnceForEveryKeystroke) {
    start();
    QLineEdit* edit = settings().ComboBox_MtrxKind->lineEdit();
    retype(edit, "");
    int applied = 0;
    QObject::connect(settings().ComboBox_MtrxKind, &QComboBox::currentTextChanged,
                     [&] { ++applied; });
    const struct {
        QChar key;
        int inputs, outputs;
    } steps[] = {{'A', 4, 2},  {'V', 4, 2},  {'-', 4, 2},  {'1', 4, 2},
                 {'6', 4, 2},  {'x', 4, 2},  {'1', 16, 2}, {'6', 16, 16}};
    QString typed;
    for (const auto& step : steps) {
        QTest::keyClicks(edit, QString(step.key));
        typed += step.key;
        SCOPED_TRACE(typed.toStdString());
        EXPECT_EQ(settings().ComboBox_MtrxKind->currentText(), typed);
        EXPECT_EQ(form->router().dimensions().inputs, step.inputs);
        EXPECT_EQ(form->router().dimensions().outputs, step.outputs);
        EXPECT_EQ(form->statusLine().panelText(0), typed);
    }
    EXPECT_EQ(applied, 8);
    // A prefix of a list item stays what was typed, also when the field is left.
    retype(edit, "AV-8");
    QTest::keyClick(edit, Qt::Key_Tab);
    EXPECT_EQ(settings().ComboBox_MtrxKind->currentText(), "AV-8");
    EXPECT_EQ(form->router().dimensions().inputs, 4);
    EXPECT_EQ(form->router().dimensions().outputs, 2);
}

TEST_F(ExactInput, IdentifierByteThatIsNoGbkCharacterIsKept) {
    // Stored and received identifiers: 0xC1 is only the first half of a GBK character.
    start('\xC1');
    settings().Button_SetID->click();
    EXPECT_EQ(line(3), "*\xC1!");
    control().SpinEdit_Output->setValue(1);
    control().SpinEdit_Input->setValue(3);
    control().Button_Switch->click();
    EXPECT_EQ(line(7), "\xC1"
                       "01<03!");

    settings().SetDeviceIdText("A");
    ASSERT_TRUE(pty.write("\xFE:0301\r\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings().DeviceIdText() == "\xFE"; }, 3000));
    form->SwitchByPortList("1 2");
    EXPECT_EQ(line(4), test::bytes({0xFE, 1, 2, '#'}));

    // The operator's own text takes over once typed.
    retype(settings().ComboBox_ID->lineEdit(), "D");
    settings().Button_SetID->click();
    EXPECT_EQ(line(3), "*D!");

    settings().SetDeviceIdText("\x81");
    EXPECT_EQ(static_cast<quint8>(closeAndStore().DeviceId()), 0x81);
}

TEST_F(ExactInput, EnterInACommandFieldDoesWhatItsButtonDoes) {
    start();
    QLineEdit* command = control().Edit_CMD;
    retype(command, "*?!");
    QTest::keyClick(command, Qt::Key_Return);
    EXPECT_EQ(line(3), "*?!");
    QLineEdit* ports = control().Edit_CMDBin;
    retype(ports, "1 3<");
    QTest::keyClick(ports, Qt::Key_Enter);
    EXPECT_EQ(line(5), test::bytes({'*', 1, 3, '<', '#'}));
    // With the button disabled (nothing but spaces), Enter sends nothing either.
    retype(ports, "   ");
    QTest::keyClick(ports, Qt::Key_Return);
    retype(command, "  ");
    QTest::keyClick(command, Qt::Key_Return);
    EXPECT_EQ(pty.readFor(300ms), "");
}

TEST_F(ExactInput, SelectorWithoutAWholeNumberIsStoredAs1) {
    start();
    control().SpinEdit_Output->setValue(3);
    control().SpinEdit_Input->setValue(4);
    retype(control().SpinEdit_Output->findChild<QLineEdit*>(), "");
    const SystemData& stored = closeAndStore();
    EXPECT_EQ(stored.OutputPort(), 1);
    EXPECT_EQ(stored.InputPort(), 4);
}

TEST_F(ExactInput, EditorSpinEditsClampWhenLeftAndReadEmptyAsTheLowerBound) {
    start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->pageControl().setCurrentWidget(&presets());
    presets().Button_Model_Modify->click();
    QLineEdit* seconds = presets().SpinEdit_ModelTimer_Sec->findChild<QLineEdit*>();
    retype(seconds, "99999");
    EXPECT_EQ(seconds->text(), "99999"); // not refused keystroke by keystroke
    QTest::keyClick(seconds, Qt::Key_Tab);
    EXPECT_EQ(presets().SpinEdit_ModelTimer_Sec->value(), 7200);

    const struct {
        SpinEdit* field;
        const char* typed;
        int reads;
    } cases[] = {
        {presets().SpinEdit_ModelTimer_Hour, "", 0},
        {presets().SpinEdit_ModelTimer_Minute, "75", 59},
        {presets().SpinEdit_ModelTimer_Sec, "", 1},
        {presets().SpinEdit_ModelTimer_Sec, "0", 1},
        {presets().SpinEdit_ModelTimer_Sec, "123456", 7200},
    };
    for (const auto& c : cases) {
        retype(c.field->findChild<QLineEdit*>(), c.typed);
        EXPECT_EQ(c.field->currentValue(), c.reads) << c.field->objectName().toStdString() << " '"
                                                   << c.typed << "'";
    }

    // The update reads the fields as they stand, without leaving them first.
    presets().CheckBox_ModelTimer->setChecked(true);
    presets().CheckBox_ModelLastTime->setChecked(true);
    retype(presets().SpinEdit_ModelTimer_Hour->findChild<QLineEdit*>(), "");
    retype(presets().SpinEdit_ModelTimer_Minute->findChild<QLineEdit*>(), "5");
    retype(seconds, "99999");
    presets().Button_Model_UpdateClick();
    EXPECT_EQ(FromGbk(presets().presetList().entry(1).schedule), "定时:0:05 持续时间:7200");
}

TEST_F(ExactInput, UnchangedEditorFieldsAreWrittenBackByteForByte) {
    const QList<PresetEntry> entries = {
        {QByteArray("\x81\x20name\xC1"), QByteArray("1 2 \xFF\x80<"), {}},
        {QByteArray("plain"), QByteArray("3 4"), {}},
    };
    const QString file = workDir.filePath("raw.vxp");
    test::writeFile(file, PresetFileBytes(entries, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))));
    start();
    presets().LoadPresetFile(file);
    ASSERT_EQ(presets().presetList().entry(1).name, entries[0].name);

    presets().Button_Model_ModifyClick();
    presets().Button_Model_UpdateClick();
    EXPECT_EQ(presets().presetList().entry(1).name, entries[0].name);
    EXPECT_EQ(presets().presetList().entry(1).routing, entries[0].routing);

    // A field the operator edits is written as edited; the other one stays as loaded.
    presets().Button_Model_ModifyClick();
    retype(presets().Edit_ModelName, "新名称");
    presets().Button_Model_UpdateClick();
    EXPECT_EQ(presets().presetList().entry(1).name, ToGbk("新名称"));
    EXPECT_EQ(presets().presetList().entry(1).routing, entries[0].routing);
}

TEST_F(ExactInput, HintFollowsAControlThatComesUnderARestingPointer) {
    start();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget* input = control().SpinEdit_Input;
    QTest::mouseMove(input, input->rect().center());
    EXPECT_EQ(form->statusLine().panelText(2), "选择要切换的输入端口");
    // Pages changed with the keyboard put the port choice, then the about page's title, which
    // has no hint, under the pointer, which has not moved.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&form->pageControl(), Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_EQ(form->pageControl().currentIndex(), 3);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return form->statusLine().panelText(2) == "请选择与矩阵相连的串口"; }, 3000))
        << form->statusLine().panelText(2).toStdString();
    QTest::keyClick(&form->pageControl(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->statusLine().panelText(2).isEmpty(); }, 3000))
        << form->statusLine().panelText(2).toStdString();
}

TEST_F(ExactInput, SavingUnderATypedNameTakesTheExistingFileOfThatName) {
    start();
    const QString existing = workDir.filePath("demo.vxp");
    test::writeFile(existing, "old");
    notes.answer = false;
    // The page's own dialog, answered as the operator would: the name without its extension.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(workDir.path());
        dialog->selectFile("demo");
        static_cast<QDialog*>(dialog)->accept(); // as the dialog's own button does
    });
    presets().Button_SaveModelClick();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].text, "文件已存在，是否覆盖？");
    EXPECT_EQ(test::readFile(existing), "old");
    EXPECT_EQ(QDir(workDir.path()).entryList(QDir::Files), QStringList({"demo.vxp"}));
}

TEST(QtTexts, DialogsAndButtonsSpeakTheWindowsLanguage) {
    InstallQtTranslations();
    QMessageBox box(QMessageBox::NoIcon, "警告", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains("是"));
    EXPECT_TRUE(box.button(QMessageBox::No)->text().contains("否"));
    EXPECT_EQ(QFileDialog::tr("Open"), "打开");
}

TEST(ErrorBoxes, FailuresWhileABoxIsOpenAreShownTogetherAfterIt) {
    QStringList shown;
    ErrorBoxGate* gate = nullptr;
    int depth = 0, deepest = 0;
    ErrorBoxGate g([&](const QString& text) {
        shown.append(text);
        deepest = std::max(deepest, ++depth);
        // The first box's own event loop meets 25 more failures.
        if (shown.size() == 1)
            for (int i = 1; i <= 25; ++i)
                gate->report(QString("e%1").arg(i));
        --depth;
    });
    gate = &g;
    g.report("e0");
    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0], "e0");
    QStringList newest;
    for (int i = 16; i <= 25; ++i)
        newest.append(QString("e%1").arg(i));
    EXPECT_EQ(shown[1], "共 25 个错误，以下是最近的 10 个：\n" + newest.join('\n'));
    EXPECT_EQ(ErrorBoxGate::MergedText({"a", "b"}, 0), "共 2 个错误：\na\nb");
    EXPECT_EQ(ErrorBoxGate::MergedText({"a"}, 0), "a");
}

// Replies that do not convert, arriving faster than anyone closes boxes: one box at a time, and
// the received bytes do not pile up while it is open.
TEST_F(ExactInput, FloodOfBadRepliesOpensOneBoxAtATime) {
    start();
    Notifier* recording = setNotifier(nullptr); // real boxes
    const qsizetype chunk = SerialPort::MaxChunk;
    QByteArray bad = "B:030A";
    bad += QByteArray(chunk - bad.size(), '0'); // one chunk each
    constexpr int Flood = 200;

    int handled = 0, maxBoxes = 0;
    qsizetype maxPending = 0;
    QStringList boxTexts;
    QObject::connect(&form->link(), &MatrixLink::chunkReceived, [&] { ++handled; });
    std::atomic<bool> written{false};
    std::thread writer;
    auto visibleBoxes = [] {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) boxes.append(b);
        return boxes;
    };
    // Runs inside the boxes' own event loops: the first box, the flood while it is open, then the
    // box that follows it.
    enum { FirstBox, Flooding, NextBox, Done } step = FirstBox;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QList<QMessageBox*> boxes = visibleBoxes();
        maxBoxes = std::max(maxBoxes, static_cast<int>(boxes.size()));
        maxPending = std::max(maxPending, form->link().comm().receivedPending());
        if (boxes.isEmpty()) return;
        if (step == FirstBox) {
            boxTexts.append(boxes.first()->text());
            writer = std::thread([&] {
                for (int i = 0; i < Flood; ++i)
                    pty.write(bad);
                written = true;
            });
            step = Flooding;
        } else if (step == Flooding && written && handled == Flood) {
            // The first chunk counts only once its box has closed.
            for (QMessageBox* b : boxes)
                b->reject();
            step = NextBox;
        } else if (step == NextBox) {
            boxTexts.append(boxes.first()->text());
            for (QMessageBox* b : boxes)
                b->reject();
            step = Done;
        }
    });
    watch.start(5);
    ASSERT_TRUE(pty.write(bad));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return step == Done && visibleBoxes().isEmpty(); }, 60000));
    watch.stop();
    if (writer.joinable()) writer.join();
    setNotifier(recording);

    EXPECT_EQ(maxBoxes, 1);
    EXPECT_LT(maxPending, 16 * chunk);
    ASSERT_EQ(boxTexts.size(), 2);
    EXPECT_EQ(boxTexts[0], "'0A' is not a valid integer value");
    EXPECT_TRUE(boxTexts[1].startsWith(QString("共 %1 个错误，以下是最近的 10 个：").arg(Flood)))
        << boxTexts[1].toStdString();
}

} // namespace

/*
 * Tests for the main window (TForm1) and for the built program run as a separate process. The
 * in-process tests store a SystemData record, prepare the settings from it, build a TForm1, and
 * then check its controls, its status line panels and the notes shown to the user (notes.shown).
 * Some tests close the window and read back the record saved in the INI store. The process tests
 * start OSTREL_BINARY with its config and state folders inside a temporary directory, send it
 * SIGTERM, and then read the record it stored from Pelmora/Korvane.conf.
 */
#include "app/AboutPage.h"
#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/RecordingNotifier.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

using namespace ostrel;

namespace {
using test::readFile;
using test::writeFile;

// Fixture for tests that build a TForm1 in this process; the store, the notes and the app files
// come from test::WindowTest.
class FoundationWindow : public test::WindowTest {
protected:
    // Stores a record as a previous run would have, then prepares the settings from it.
    void startWith(const SystemData& stored) {
        storeRecord(stored);
        start();
    }
    // With no record of its own, start() prepares whatever the store already holds;
    // EmptyIdentifierAtShutdownKeepsTheStoredOne relies on that giving device identifier 'C'.
    void start() { prepareSettings(); }
    // Reads a fresh QSettings on the store file each time, so it sees what the window wrote at
    // close; the result is empty if the key was never written.
    QByteArray storedRecord() const {
        return QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray();
    }
};

} // namespace

TEST_F(FoundationWindow, WindowShellAsDesigned) {
    start();
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), "Ostrel  （Ver 2.1.0 [2008.4.25]）");
    EXPECT_EQ(form.size(), QSize(692, 466));
    // Equal minimum and maximum sizes fix the window at 692x466, so it cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // The icon the package installs, embedded in each of its sizes.
    QList<QSize> iconSizes;
    // Eight square sizes in ascending order; the list comparison below checks order as well as
    // content.
    for (int side : {16, 22, 24, 32, 48, 64, 128, 256})
        iconSizes.append(QSize(side, side));
    EXPECT_EQ(form.windowIcon().availableSizes(), iconSizes);
    const QStringList captions = {"矩阵控制", "按钮切换", "预案管理", "参数设置", "说明"};
    // ASSERT rather than EXPECT, so that the loop below never asks for a tab that does not exist.
    ASSERT_EQ(form.pageControl().count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(form.pageControl().tabText(i), captions[i]);
    EXPECT_EQ(form.aboutPage().Memo_About->toPlainText(),
              "本程序是用于控制音视频矩阵、VGA/RGB矩阵的程序。");
    EXPECT_EQ(form.aboutPage().Label_AboutVer->text(), "版本：2.1.0 [20080425]");
    // Defaults: network link, model in panel 0, no port name in panel 1.
    EXPECT_TRUE(form.settingsPage().RadioButton_LAN->isChecked());
    EXPECT_EQ(form.statusLine().panelText(0), "VGA-4x2");
    EXPECT_EQ(form.statusLine().panelText(1), "");
    EXPECT_FALSE(form.controlPage().Button_Send->isEnabled());
    EXPECT_TRUE(notes.shown.isEmpty());
    // A model text with a line end keeps it, but the panel shows a single line.
    form.statusLine().setPanelText(0, "AV-8x8\r\n");
    EXPECT_EQ(form.statusLine().panelText(0), "AV-8x8\r\n");
    // The label shows each of the two line-end characters of "\r\n" as one space, giving "AV-8x8"
    // followed by two spaces.
    EXPECT_EQ(form.findChild<QLabel*>("StatusLine_Panel0")->text(), "AV-8x8  ");
}

TEST_F(FoundationWindow, StartupPutsEveryStoredFieldIntoItsControl) {
    SystemData stored;
    stored.setWindowLeft(30);
    stored.setWindowTop(40);
    stored.setBaudRateIndex(2);
    stored.setActivePage(3);
    stored.setOutputPort(100); // becomes 96, then 1 once the model allows 16
    stored.setInputPort(5);
    stored.setSerialLink(false);
    stored.setComPortIndex(2);
    // The surrounding spaces stay in the edit; only the host handed to the link is trimmed.
    stored.setServerName("  host.example  ");
    stored.setUseAsServer(true);
    stored.setDeviceId('B');
    stored.setMtrxKind("AV-16x16");
    stored.setCommandText("*!");
    startWith(stored);
    TForm1 form;
    SettingsPage& s = form.settingsPage();
    ControlPage& c = form.controlPage();

    EXPECT_EQ(form.pos(), QPoint(30, 40));
    EXPECT_EQ(s.RadioGroup_BaudRate->itemIndex(), 2);
    EXPECT_EQ(form.pageControl().currentIndex(), 3);
    EXPECT_EQ(c.SpinEdit_Output->maximum(), 16);
    EXPECT_EQ(c.SpinEdit_Output->value(), 1);
    EXPECT_EQ(c.SpinEdit_Input->value(), 5);
    // A stored serial-link flag of false selects the LAN button, disables the port group and
    // enables the server name field.
    EXPECT_TRUE(s.RadioButton_LAN->isChecked());
    EXPECT_FALSE(s.RadioGroup_ComPort->isEnabled());
    EXPECT_TRUE(s.Edit_ServerName->isEnabled());
    EXPECT_EQ(s.RadioGroup_ComPort->itemIndex(), 2);
    EXPECT_EQ(form.statusLine().panelText(1), ""); // network link: no port opened
    EXPECT_EQ(s.Edit_ServerName->text(), "  host.example  ");
    EXPECT_EQ(form.link().remoteHost(), "host.example");
    EXPECT_TRUE(s.CheckBox_UseAsServer->isChecked());
    // The stored server flag still shows as checked, but the box cannot be changed in this state.
    EXPECT_FALSE(s.CheckBox_UseAsServer->isEnabled());
    EXPECT_EQ(s.ComboBox_ID->currentText(), "B");
    EXPECT_EQ(s.ComboBox_MtrxKind->currentText(), "AV-16x16");
    EXPECT_EQ(form.statusLine().panelText(0), "AV-16x16");
    EXPECT_EQ(form.router().dimensions().inputs, 16);
    EXPECT_EQ(c.Edit_CMD->text(), "*!");
    // Send is enabled here with the stored command "*!", unlike with the defaults in
    // WindowShellAsDesigned.
    EXPECT_TRUE(c.Button_Send->isEnabled());
    EXPECT_TRUE(notes.shown.isEmpty());
}

TEST_F(FoundationWindow, ShutdownStoresTheControlsAndKeepsUnusedBytes) {
    SystemData stored;
    // No setter covers these offsets; they are filled in only to prove that the save at shutdown
    // writes them back unchanged.
    stored.bytes()[202] = 0x5C;
    stored.bytes()[204] = 0x11;
    stored.bytes()[207] = 0x80;
    stored.bytes()[83] = 0x42; // reserved bytes too
    startWith(stored);
    {
        TForm1 form;
        form.move(12, 34);
        form.pageControl().setCurrentIndex(4);
        form.settingsPage().ComboBox_MtrxKind->setEditText("AV-32x32");
        form.controlPage().SpinEdit_Output->setValue(31);
        form.controlPage().SpinEdit_Input->setValue(17);
        form.settingsPage().ComboBox_ID->setEditText("D");
        // The command is 70 characters long, but only the first 64 reach the record.
        form.controlPage().Edit_CMD->setText(QString(70, 'x'));
        form.settingsPage().Edit_ServerName->setText(" srv ");
        form.settingsPage().RadioGroup_BaudRate->setItemIndex(0);
        form.close();
    }
    const QByteArray image = storedRecord();
    // The record is stored as a fixed 208-byte image; any other size would make the memcpy below
    // read the wrong fields.
    ASSERT_EQ(image.size(), 208);
    SystemData saved;
    // The image is copied into a SystemData so that its accessors can decode the fields.
    std::memcpy(saved.bytes(), image.constData(), 208);
    EXPECT_EQ(saved.WindowLeft(), 12);
    EXPECT_EQ(saved.WindowTop(), 34);
    EXPECT_EQ(saved.ActivePage(), 4);
    EXPECT_EQ(saved.MtrxKind(), "AV-32x32");
    // The input count is derived from the model text at save time: "AV-32x32" gives 32.
    EXPECT_EQ(saved.Inputs(), 32);
    EXPECT_EQ(saved.OutputPort(), 31);
    EXPECT_EQ(saved.InputPort(), 17);
    EXPECT_EQ(saved.DeviceId(), 'D');
    EXPECT_EQ(saved.CommandText(), QByteArray(64, 'x'));
    EXPECT_EQ(saved.ServerName(), " srv "); // untrimmed at shutdown
    EXPECT_EQ(saved.BaudRateIndex(), 0);
    EXPECT_EQ(saved.ComPortIndex(), 0);
    EXPECT_EQ(image[202], '\x5C');
    EXPECT_EQ(image[204], '\x11');
    EXPECT_EQ(image[207], '\x80');
    EXPECT_EQ(image[83], '\x42');
    // A memo entry is written beside the record, as the Latin-1 text of MemoText().
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value(".Memo").toString(),
              QString::fromLatin1(MemoText()));
}

TEST_F(FoundationWindow, EmptyIdentifierAtShutdownKeepsTheStoredOne) {
    start();
    {
        TForm1 form;
        form.settingsPage().ComboBox_ID->setEditText("");
        form.close();
    }
    // Byte 92 still holds the identifier from the prepared settings, because an empty edit text is
    // not saved over it.
    EXPECT_EQ(storedRecord()[92], 'C');
}

TEST_F(FoundationWindow, LogsAreWrittenOnlyFromNonEmptyViews) {
    start();
    writeFile(appFile("QZ_send.log"), "old send");
    writeFile(appFile("QZ_recv.log"), "old recv");
    {
        TForm1 form;
        // Closing with both views empty must leave the logs from earlier runs untouched.
        form.close();
    }
    EXPECT_EQ(readFile(appFile("QZ_send.log")), "old send");
    EXPECT_EQ(readFile(appFile("QZ_recv.log")), "old recv");
    {
        TForm1 form;
        // The entries are written byte for byte: GBK text and an embedded NUL each go into the
        // log, and each entry ends with CR LF.
        form.link().sentView().append(ToGbk("预案 1"));
        form.link().sentView().append(QByteArray("a\0b", 3));
        form.close();
    }
    EXPECT_EQ(readFile(appFile("QZ_send.log")),
              ToGbk("预案 1") + "\r\n" + QByteArray("a\0b", 3) + "\r\n");
    EXPECT_EQ(readFile(appFile("QZ_recv.log")), "old recv");
}

TEST_F(FoundationWindow, FailingStartupStepIsReportedAndStartupGoesOn) {
    SystemData stored;
    stored.setMtrxKind("16x8x2");
    stored.setCommandText("hello");
    // The model "16x8x2" fails to convert during start-up; exactly one error note is expected, and
    // the later steps still run.
    startWith(stored);
    TForm1 form;
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].kind, "error");
    EXPECT_EQ(notes.shown[0].text, "'8 2' is not a valid integer value");
    EXPECT_EQ(form.statusLine().panelText(0), "16x8x2");
    // The router keeps the dimensions it had before the failing model, here 4 inputs.
    EXPECT_EQ(form.router().dimensions().inputs, 4); // the dimensions stay
    EXPECT_EQ(form.controlPage().Edit_CMD->text(), "hello");
}

TEST_F(FoundationWindow, TypedModelThatDoesNotConvertIsReportedAndChangesNothing) {
    start();
    TForm1 form;
    QComboBox* model = form.settingsPage().ComboBox_MtrxKind;
    model->setFocus();
    // The whole line is selected first, so the typed text replaces the current model instead of
    // adding to it.
    model->lineEdit()->selectAll();
    // keyClicks types one character at a time, so "1", "16", "16x", "16x8" and "16x8x" are each
    // applied in turn; only the last keystroke fails, which is why just one note appears.
    QTest::keyClicks(model->lineEdit(), "16x8x2");
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].text, "'8 2' is not a valid integer value");
    EXPECT_EQ(form.statusLine().panelText(0), "16x8x2");
    EXPECT_EQ(form.router().dimensions().inputs, 16); // as "16x8x" left them
    EXPECT_EQ(form.router().dimensions().outputs, 8);
    EXPECT_EQ(form.controlPage().SpinEdit_Output->maximum(), 8);
    // The field goes on working.
    QTest::keyClick(model->lineEdit(), Qt::Key_Backspace);
    QTest::keyClick(model->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(model->currentText(), "16x8");
    EXPECT_EQ(notes.shown.size(), 1);
}

TEST_F(FoundationWindow, OptionalFilesBesideTheProgram) {
    start();
    writeFile(appFile("Help.txt"), ToGbk("第一行\r\nsecond line\r\n"));
    writeFile(appFile("Btn_Set.bmp"), "not a picture");
    TForm1 form;
    // Help.txt is decoded from GBK, CR LF becomes "\n", and the last line end is dropped; the
    // unreadable bitmap produces no note.
    EXPECT_EQ(form.aboutPage().Memo_About->toPlainText(), "第一行\nsecond line");
    EXPECT_TRUE(notes.shown.isEmpty());
}

TEST_F(FoundationWindow, InstalledProgramFindsItsDataFilesAndKeepsItsLogsInTheStateFolder) {
    start();
    QTemporaryDir stateHome;
    // The old value is saved so it can be restored later; a null value means the variable was not
    // set at all.
    const QByteArray oldState = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(stateHome.path()));
    Data().AppDirWritable = false; // as in /usr/bin, whatever the rights of whoever runs it
    // The help file is placed in the fixture's data folder rather than beside the program, because
    // the program folder is marked as not writable.
    writeFile(dataDir.path() + "/Help.txt", ToGbk("安装的说明"));
    {
        TForm1 form;
        EXPECT_EQ(form.aboutPage().Memo_About->toPlainText(), "安装的说明");
        form.link().sentView().append("*?!");
        form.link().recvView().append("A:AV-16x16");
        form.close();
    }
    // Restores the variable before the checks, unsetting it when it had not been set, so a failed
    // expectation cannot leak it into later tests.
    oldState.isNull() ? qunsetenv("XDG_STATE_HOME") : qputenv("XDG_STATE_HOME", oldState);
    // With the program folder not writable, both logs go under $XDG_STATE_HOME/ostrel, one entry
    // per line ending in CR LF.
    EXPECT_EQ(readFile(stateHome.path() + "/ostrel/QZ_send.log"), "*?!\r\n");
    EXPECT_EQ(readFile(stateHome.path() + "/ostrel/QZ_recv.log"), "A:AV-16x16\r\n");
    EXPECT_FALSE(QFile::exists(appFile("QZ_send.log")));
    EXPECT_FALSE(QFile::exists(appFile("QZ_recv.log")));
}

TEST_F(FoundationWindow, HintOfTheControlUnderThePointerShowsInPanel2) {
    start();
    TForm1 form;
    form.show();
    // Pointer-move events only reach a window once it has been exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QSpinBox* output = form.controlPage().SpinEdit_Output;
    QTest::mouseMove(output, output->rect().center());
    EXPECT_EQ(form.statusLine().panelText(2), "选择要切换的输出端口");
    // The pointer over a part of the page without a hint clears panel 2.
    QTest::mouseMove(&form.controlPage(), QPoint(200, 135));
    EXPECT_EQ(form.statusLine().panelText(2), "");
    QPushButton* send = form.controlPage().Button_Send;
    QTest::mouseMove(send, send->rect().center());
    EXPECT_EQ(form.statusLine().panelText(2), "向矩阵发送上面的命令");
}

namespace {
// Waits until the process has installed its SIGTERM handler (the caught-signal mask in /proc).
bool waitForTermHandler(qint64 pid, int timeoutMs) {
    // Polls until the timeout runs out; if SIGTERM is never seen in the mask, the function returns
    // false.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The status file is opened again on each round, because /proc gives a snapshot at read
        // time.
        QFile status(QString("/proc/%1/status").arg(pid));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("SigCgt:")) {
                    const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
                    // SigCgt is a hex mask in which signal n sets bit n-1; SIGTERM, signal 15,
                    // sets bit 14, which is 0x4000.
                    if (mask & (1ULL << (SIGTERM - 1))) return true;
                }
            }
        }
        // qWait keeps the test's event loop running between polls.
        QTest::qWait(20);
    }
    return false;
}

// Starts the real program off screen with its settings and its logs in `home`.
void startProgram(QProcess& program, const QTemporaryDir& home, const QStringList& arguments,
                  const QProcessEnvironment& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The extra variables are inserted first, so the fixed ones below override any of the same
    // name.
    env.insert(extra);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", home.path());
    env.insert("XDG_STATE_HOME", home.path() + "/state");
    env.insert("OSTREL_SERVER_PORT", "0");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(home.path());
    // Returns without waiting; each caller checks waitForStarted itself.
    program.start(OSTREL_BINARY, arguments);
}

// Waits for the program to end the normal way, and gives the record it stored.
void recordStoredAtTheEnd(QProcess& program, const QTemporaryDir& home, QByteArray& stored) {
    // The ASSERT here only leaves this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The path is the program's store under XDG_CONFIG_HOME, which startProgram points at home.
    stored = QSettings(home.path() + "/Pelmora/Korvane.conf", QSettings::IniFormat)
                 .value("SystemData")
                 .toByteArray();
}
} // namespace

// Started from the desktop's menu, nobody sees standard error: the window's diagnostics also go
// to $XDG_STATE_HOME/ostrel/ostrel.log, each line with its time and category whatever format
// standard error is given, readable by the user only, and kept across runs.
TEST(ProgramProcess, DiagnosticsAlsoGoToALogFileThatLasts) {
    SystemData record;
    record.setSerialLink(true);
    record.setComPortIndex(0);
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/Pelmora");
    const QString settingsFile = home.path() + "/Pelmora/Korvane.conf";
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue("SystemData", QByteArray(reinterpret_cast<const char*>(record.bytes()),
                                                   SystemData::Size));
        // COM1 is mapped to a path that does not exist, so each run logs that the port cannot be
        // opened.
        settings.setValue("ports/COM1", home.path() + "/no-such-device");
    }
    const QString logFile = home.path() + "/state/ostrel/ostrel.log";
    // One run: the port cannot be opened, which is logged; then a normal end.
    const auto run = [&](QByteArray& err) {
        err.clear();
        QProcessEnvironment pattern;
        // With a message-only pattern, standard error carries no category, which is how it is told
        // apart from the log file below.
        pattern.insert("QT_MESSAGE_PATTERN", "%{message}");
        QProcess program;
        startProgram(program, home, {}, pattern);
        ASSERT_TRUE(program.waitForStarted(10000));
        QDeadlineTimer deadline(30000);
        // Reads standard error until the message appears, the 30 s deadline passes, or the program
        // exits, whichever comes first.
        while (!err.contains("无法打开串口:COM1") && !deadline.hasExpired() &&
               program.state() == QProcess::Running) {
            program.waitForReadyRead(100);
            err += program.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("无法打开串口:COM1")) << err.toStdString();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitCode(), 0);
    };
    // MultilineOption lets ^ match at the start of each line in the file, not only at the start of
    // the text.
    static const QRegularExpression stamped(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ostrel\\.link\\.serial: warning: "
        "cannot open serial port COM1 \\(.*no-such-device\\)",
        QRegularExpression::MultilineOption);
    const auto stampedLines = [&] {
        const QString text = QString::fromUtf8(readFile(logFile));
        int count = 0;
        for (auto it = stamped.globalMatch(text); it.hasNext(); it.next())
            ++count;
        return count;
    };

    // Standard error has the lines as QT_MESSAGE_PATTERN makes them, the file with time and
    // category.
    QByteArray err;
    ASSERT_NO_FATAL_FAILURE(run(err));
    EXPECT_TRUE(err.contains("cannot open serial port COM1")) << err.toStdString();
    EXPECT_FALSE(err.contains("ostrel.link.serial")) << err.toStdString();
    EXPECT_EQ(stampedLines(), 1) << readFile(logFile).toStdString();
    QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
    // The user bits reflect the rights of whoever runs the test, so they are masked out; what
    // remains must be exactly owner read and write, with nothing for group or others.
    EXPECT_EQ(QFile::permissions(logFile) & ~(QFile::ReadUser | QFile::WriteUser), owner);
    ASSERT_NO_FATAL_FAILURE(run(err));
    // The second run appends to the same file instead of replacing it, so the count rises to 2.
    EXPECT_EQ(stampedLines(), 2);

    // [log] Files=0: no file is written.
    QSettings(settingsFile, QSettings::IniFormat).setValue("log/Files", 0);
    ASSERT_NO_FATAL_FAILURE(run(err));
    EXPECT_EQ(stampedLines(), 2);
}

TEST(ProgramProcess, TerminationSignalsStoreTheDefaultSettings) {
    // One round sends a single SIGTERM and the other sends two; both must end normally with the
    // same stored record.
    for (int signalCount : {1, 2}) {
        QTemporaryDir home;
        QProcess program;
        startProgram(program, home, {});
        ASSERT_TRUE(program.waitForStarted(10000));
        // Signalling before the handler is installed would kill the process with the default
        // action and store nothing.
        ASSERT_TRUE(waitForTermHandler(program.processId(), 30000));
        for (int i = 0; i < signalCount; ++i)
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QByteArray stored;
        ASSERT_NO_FATAL_FAILURE(recordStoredAtTheEnd(program, home, stored));
        const auto& defaults = SystemData::DefaultImage();
        // A fresh home has no stored record, so the program saves the 208-byte default image.
        EXPECT_EQ(stored, QByteArray(reinterpret_cast<const char*>(defaults.data()), 208))
            << signalCount << " signal(s)";
    }
}

// Start-up waits in message boxes (a port that cannot be opened, a stored model that does not
// convert). A signal that arrives then, or at any point before the window is up, closes the boxes,
// lets start-up fill every control, and ends the program the normal way with the loaded settings.
TEST(ProgramProcess, TerminationSignalDuringStartupKeepsTheLoadedSettings) {
    SystemData record;
    record.setSerialLink(true);
    record.setComPortIndex(0);
    record.setMtrxKind("16x8x2");
    record.setDeviceId('B');
    record.setOutputPort(5);
    record.setCommandText("*?!");
    record.setServerName("matrix-host");
    const QByteArray recordBytes(reinterpret_cast<const char*>(record.bytes()), SystemData::Size);
    const struct {
        const char* probe;
        QStringList arguments;
        // An empty probe text makes the loop below wait for the SIGTERM handler instead of for a
        // box.
        QByteArray box; // the message box to wait for; empty: signal as early as possible
    } cases[] = {
        {"signal while a box is open", {}, "无法打开串口:COM1"},
        {"in English, chosen on the command line",
         {"--lang", "en"},
         "Cannot open serial port COM1"},
        {"signal as early as possible", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        QTemporaryDir home;
        QDir().mkpath(home.path() + "/Pelmora");
        {
            QSettings settings(home.path() + "/Pelmora/Korvane.conf", QSettings::IniFormat);
            settings.setValue("SystemData", recordBytes);
            settings.setValue("ports/COM1", home.path() + "/no-such-device");
        }
        QProcess program;
        startProgram(program, home, c.arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
        if (!c.box.isEmpty()) {
            QByteArray err;
            QDeadlineTimer deadline(30000);
            while (!err.contains(c.box) && !deadline.hasExpired() &&
                   program.state() == QProcess::Running) {
                program.waitForReadyRead(100);
                err += program.readAllStandardError();
            }
            ASSERT_TRUE(err.contains(c.box)) << err.toStdString();
        } else {
            ASSERT_TRUE(waitForTermHandler(program.processId(), 30000));
        }
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QByteArray stored;
        ASSERT_NO_FATAL_FAILURE(recordStoredAtTheEnd(program, home, stored));
        // Comparing hex strings shows which bytes differ when the check fails.
        EXPECT_EQ(stored.toHex(), recordBytes.toHex());
    }
}

TEST(ProgramProcess, WithoutADisplayItSaysHowToProceed) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every variable that could supply a display or a platform is removed, so the program has
    // neither.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    program.setProcessEnvironment(env);
    program.start(OSTREL_BINARY, {});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_NE(program.exitCode(), 0);
    const QByteArray err = program.readAllStandardError();
    EXPECT_TRUE(err.contains("DISPLAY")) << err.toStdString();
    EXPECT_TRUE(err.contains("QT_QPA_PLATFORM=offscreen")) << err.toStdString();
}

// A window on the network link runs no control server, so --http could never listen: it is
// refused at once, and no token is made (and shown) for a panel nobody can reach.
TEST(ProgramProcess, HttpOnTheNetworkLinkIsRefusedBeforeATokenIsMade) {
    SystemData record;
    record.setSerialLink(false);
    QTemporaryDir home;
    QDir().mkpath(home.path() + "/Pelmora");
    const QString settingsFile = home.path() + "/Pelmora/Korvane.conf";
    QSettings(settingsFile, QSettings::IniFormat)
        .setValue("SystemData",
                  QByteArray(reinterpret_cast<const char*>(record.bytes()), SystemData::Size));
    QProcess program;
    startProgram(program, home, {"--http", "0"});
    ASSERT_TRUE(program.waitForFinished(30000));
    // Exit status 2 is the program's refusal of its command line, reported before a token could be
    // made.
    EXPECT_EQ(program.exitCode(), 2);
    const QByteArray err = program.readAllStandardError();
    EXPECT_TRUE(err.contains("--http needs the window on the serial link")) << err.toStdString();
    EXPECT_FALSE(err.contains("token")) << err.toStdString();
    // No token digest may reach the store, because the refusal comes first.
    EXPECT_FALSE(QSettings(settingsFile, QSettings::IniFormat).contains("web/TokenDigest"));
}

// Settings that cannot be stored at shutdown (here a file stands where the store's folder
// should be, which stops root too) are reported once, naming the file and why, instead of the
// window closing as if all were well.
TEST_F(FoundationWindow, SettingsThatCannotBeStoredAtShutdownAreReportedOnce) {
    startWith(SystemData());
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/Pelmora");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    {
        TForm1 form;
        // The store file is changed only after the window has loaded, so the start-up reads the
        // fixture's store and only the save at close meets the blocked folder.
        RegUtil::SetStoreFile(dir.path() + "/Pelmora/Korvane.conf");
        form.close();
    }
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown.first().kind, "error");
    // The note names the file and the reason; startsWith allows more text after it.
    EXPECT_TRUE(notes.shown.first().text.startsWith("无法保存设置到 " + dir.path() +
                                                    "/Pelmora/Korvane.conf（它的文件夹位置上是一个文件）"))
        << notes.shown.first().text.toStdString();
}

// The link controls of the real window: port and speed selection, link choice, server name, the
// free-text command and the traffic views, with a pseudo-terminal as the matrix.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/RecordingNotifier.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <termios.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Each test gets a fresh pseudo-terminal pair. COM1 is mapped to its slave end and COM5 to a path
// that never exists, so selecting COM5 always fails to open while COM1 reaches the test's own
// terminal.
class LinkWindow : public test::WindowTest {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs without a usable
        // terminal pair.
        ASSERT_TRUE(pty.isValid());
        // The mappings are made before any window exists, because the window is only built later
        // in startWith; tests that remap COM1 do so before starting it.
        test::MapComPort("COM1", pty.slavePath());
        test::MapComPort("COM5", store.dir() + "/no-such-tty");
    }

    // Starts the window from a record stored as a previous run would have left it.
    void startWith(const SystemData& stored) {
        // The window is created last, so its constructor finds both the stored record and the
        // prepared settings already in place.
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
    }
    // The tests show the index meanings: the default 1 opens at B9600, and 2 opens at 19200 baud.
    void startSerialOnCom1(int baudIndex = 1) {
        SystemData stored = serialOnCom1();
        stored.setBaudRateIndex(baudIndex);
        startWith(stored);
    }

    SettingsPage& settings() { return form->settingsPage(); }
    ControlPage& control() { return form->controlPage(); }
    // Buttons are found by object name, e.g. index 4 looks for "Item4". findChild returns null
    // when no child matches, and callers dereference the result directly.
    QRadioButton* item(RadioGroup* group, int index) {
        return group->findChild<QRadioButton*>(QString("Item%1").arg(index));
    }
    // QString::split on an empty string would yield one empty element, so empty text is mapped to
    // an empty list instead; an untouched memo compares equal to QStringList().
    static QStringList lines(QPlainTextEdit* memo) {
        const QString text = memo->toPlainText();
        return text.isEmpty() ? QStringList() : text.split('\n');
    }
    // True only when both flags match at once, e.g. flags(true, false) means ready but not opened.
    bool flags(bool ready, bool opened) const {
        const MatrixLink::PortFlags now = form->link().portFlags();
        return now.ready == ready && now.opened == opened;
    }
    // The field is cleared and then typed into key by key, so the same text-change handling as for
    // an operator runs; other tests use setText where that does not matter.
    void typeCommand(const QString& text) {
        control().Edit_CMD->clear();
        QTest::keyClicks(control().Edit_CMD, text);
    }
    // cfgetospeed returns a termios speed constant, not a baud number, so results are compared
    // with B9600 or B19200. The value is -1 if tcgetattr fails, e.g. after the master was closed.
    int termiosSpeed() {
        termios tio{};
        return ::tcgetattr(pty.masterFd(), &tio) == 0 ? static_cast<int>(cfgetospeed(&tio)) : -1;
    }

    test::PtyPair pty;
};

// Traces the serial send path: the typed text is trimmed, #065 is decoded to the byte 'A', and the
// five bytes *01A! reach the terminal.
TEST_F(LinkWindow, SendButtonWritesTheDecodedCommandAndShowsBothLines) {
    startSerialOnCom1();
    EXPECT_EQ(form->statusLine().panelText(1), "COM1");
    EXPECT_TRUE(flags(true, true));
    EXPECT_TRUE(form->link().isPortOpen());
    EXPECT_TRUE(notes.shown.isEmpty());

    typeCommand("  *01#065! ");
    ASSERT_TRUE(control().Button_Send->isEnabled());
    control().Button_Send->click();
    EXPECT_EQ(pty.readAtLeast(5, 3s), "*01A!");
    // The memo holds the trimmed typed line followed by the decoded bytes, while the edit field
    // keeps the untrimmed text.
    EXPECT_EQ(lines(control().Memo_Send), (QStringList{"*01#065!", "*01A!"}));
    EXPECT_EQ(control().Edit_CMD->text(), "  *01#065! ");
}

// The restored index is checked twice: at the serial port object and at the terminal's own
// settings, so a speed that was set but not applied would fail.
TEST_F(LinkWindow, PortOpensAtTheRestoredSpeed) {
    startSerialOnCom1(2);
    ASSERT_TRUE(form->link().isPortOpen());
    EXPECT_EQ(form->link().comm().device().baudRate(), 19200);
    EXPECT_EQ(termiosSpeed(), B19200);
}

// Send is enabled only when the trimmed text is non-empty; tabs count as whitespace like spaces
// do, and a single non-space character is enough.
TEST_F(LinkWindow, SendButtonFollowsTheTrimmedCommand) {
    startWith(SystemData());
    const struct {
        QString text;
        bool enabled;
    } cases[] = {{"", false}, {"   ", false}, {"\t \t", false}, {" x ", true}, {"*", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        control().Edit_CMD->setText(c.text);
        EXPECT_EQ(control().Button_Send->isEnabled(), c.enabled);
    }
}

// Item4 is COM5, which has no device behind it. The status panel still names COM5, exactly one
// message is shown, and both flags are cleared.
TEST_F(LinkWindow, FailingPortSelectionShowsTheMessageAndClearsBothFlags) {
    startSerialOnCom1();
    item(settings().RadioGroup_ComPort, 4)->click();
    EXPECT_EQ(form->statusLine().panelText(1), "COM5");
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].kind, "message");
    EXPECT_EQ(notes.shown[0].caption, "错误");
    EXPECT_EQ(notes.shown[0].text, "无法打开串口:COM5");
    EXPECT_TRUE(flags(false, false));
    EXPECT_FALSE(form->link().isPortOpen());

    // Commands are dropped quietly but still shown twice.
    typeCommand("*01#065!");
    control().Button_Send->click();
    EXPECT_EQ(lines(control().Memo_Send), (QStringList{"*01#065!", "*01A!"}));
    // The memo echo does not depend on the port being open, but nothing reaches the terminal
    // within 150 ms.
    EXPECT_TRUE(pty.readFor(150ms).isEmpty());

    // Back from the network link, the selected port is tried once more.
    settings().RadioButton_LAN->click();
    settings().RadioButton_RS232->click();
    ASSERT_EQ(notes.shown.size(), 2);
    EXPECT_EQ(notes.shown[1].text, "无法打开串口:COM5");
}

// The aboutToClose spy proves that switching to the network link and back never closes the serial
// port; only the serial-side controls are disabled meanwhile.
TEST_F(LinkWindow, NetworkLinkAndBackLeavesTheOpenPortAlone) {
    startSerialOnCom1();
    QSignalSpy closes(&form->link().comm().device(), &QIODevice::aboutToClose);

    settings().RadioButton_LAN->click();
    EXPECT_FALSE(form->link().serialLink());
    EXPECT_FALSE(settings().Panel_RS232->isEnabled());
    EXPECT_FALSE(settings().RadioGroup_ComPort->isEnabled());
    EXPECT_FALSE(settings().RadioGroup_BaudRate->isEnabled());
    EXPECT_FALSE(settings().CheckBox_UseAsServer->isEnabled());
    EXPECT_TRUE(settings().GroupBox_ServerAddr->isEnabled());
    EXPECT_TRUE(settings().Label_ServerAddr->isEnabled());
    EXPECT_TRUE(settings().Edit_ServerName->isEnabled());
    EXPECT_TRUE(form->link().isPortOpen());

    settings().RadioButton_RS232->click();
    EXPECT_TRUE(form->link().serialLink());
    EXPECT_TRUE(settings().RadioGroup_ComPort->isEnabled());
    EXPECT_FALSE(settings().Edit_ServerName->isEnabled());
    EXPECT_EQ(closes.count(), 0);
    EXPECT_TRUE(notes.shown.isEmpty());
    EXPECT_TRUE(flags(true, true));
    // Sending afterwards checks that the port still works, not just that it reports being open.
    form->link().SubmitCommand("still", false);
    EXPECT_EQ(pty.readAtLeast(5, 3s), "still");
}

// Disabling the server check box with the network link neither unchecks it nor stops the listener.
TEST_F(LinkWindow, ServerKeepsListeningWithTheNetworkLink) {
    startSerialOnCom1();
    settings().CheckBox_UseAsServer->click();
    EXPECT_TRUE(settings().CheckBox_UseAsServer->isChecked());
    ASSERT_TRUE(form->server().isListening());
    settings().RadioButton_LAN->click();
    EXPECT_FALSE(settings().CheckBox_UseAsServer->isEnabled());
    EXPECT_TRUE(settings().CheckBox_UseAsServer->isChecked());
    EXPECT_TRUE(form->server().isListening());
}

// The window's server listens as the command line said: address, port and limits.
TEST_F(LinkWindow, ServerCheckBoxListensWithTheCommandLineSettings) {
    storeRecord(serialOnCom1());
    prepareSettings();
    ServerSettings fromCommandLine;
    // Port 0 lets the system pick a free port, which is why the chosen port must differ from the
    // default.
    fromCommandLine.port = 0;
    fromCommandLine.bind = QHostAddress(QHostAddress::LocalHost);
    fromCommandLine.allow = {{QHostAddress("127.0.0.3"), 32}};
    form = std::make_unique<TForm1>(QStringList(), fromCommandLine);
    settings().CheckBox_UseAsServer->click();
    ASSERT_TRUE(form->server().isListening());
    const quint16 port = form->server().port();
    EXPECT_NE(port, ControlServer::DefaultPort);

    QTcpSocket allowed;
    allowed.bind(QHostAddress("127.0.0.3"));
    allowed.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(allowed.waitForConnected(5000));
    allowed.write("from.3");
    ASSERT_TRUE(allowed.waitForBytesWritten(5000));
    EXPECT_EQ(pty.readAtLeast(6, 5s), "from.3");

    // The TCP connection itself still completes; the check is only that its bytes never reach the
    // terminal within 300 ms.
    QTcpSocket refused; // 127.0.0.1 is not in the list
    refused.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(refused.waitForConnected(5000));
    refused.write("from.1");
    refused.waitForBytesWritten(5000);
    EXPECT_EQ(pty.readFor(300ms), QByteArray());
}

// A speed change closes the port exactly once and reopens it at the new speed; index 2 gives
// B19200 at the terminal.
TEST_F(LinkWindow, SpeedChangeReopensAtTheNewSpeed) {
    startSerialOnCom1();
    ASSERT_EQ(termiosSpeed(), B9600);
    QSignalSpy closes(&form->link().comm().device(), &QIODevice::aboutToClose);
    item(settings().RadioGroup_BaudRate, 2)->click();
    EXPECT_EQ(closes.count(), 1);
    ASSERT_TRUE(form->link().isPortOpen());
    EXPECT_EQ(form->link().comm().device().baudRate(), 19200);
    EXPECT_EQ(termiosSpeed(), B19200);
    EXPECT_TRUE(notes.shown.isEmpty());
    form->link().SubmitCommand("fast", false);
    EXPECT_EQ(pty.readAtLeast(4, 3s), "fast");

    // A speed change that cannot reopen the port: message, port closed, flags as they were.
    pty.closeMaster();
    item(settings().RadioGroup_BaudRate, 0)->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].caption, "错误");
    EXPECT_EQ(notes.shown[0].text, "无法打开串口:COM1");
    EXPECT_FALSE(form->link().isPortOpen());
    EXPECT_TRUE(flags(true, true));
}

// Each received chunk becomes one line in Memo_Recv, and lastReply holds the latest chunk.
TEST_F(LinkWindow, ReceivedChunksReachTheViewAndLastReply) {
    startSerialOnCom1();
    ASSERT_TRUE(pty.write("*A!"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !lines(control().Memo_Recv).isEmpty(); }, 3000));
    EXPECT_EQ(lines(control().Memo_Recv), QStringList{"*A!"});
    EXPECT_EQ(form->link().lastReply(), "*A!");

    // 1500 bytes in one go: one chunk, of which the first 1024 bytes are the reply.
    QByteArray long1500;
    // The loop fills the buffer with a to z repeated: 57 full alphabets are 1482 bytes, plus 18
    // letters gives 1500.
    for (int i = 0; long1500.size() < 1500; ++i)
        long1500.append(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(pty.write(long1500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(control().Memo_Recv).size() == 2; }, 3000));
    EXPECT_EQ(form->link().lastReply(), long1500.left(1024));
}

// For each case remoteHost is read twice, to show that reading it does not change the stored name.
// Whitespace-only input gives an empty host, and 70 characters are cut to 64.
TEST_F(LinkWindow, ServerNameIsTrimmedAndCutTo64Bytes) {
    startWith(SystemData());
    const struct {
        QString typed;
        QByteArray host;
    } cases[] = {
        {"  host-a  ", "host-a"},
        {"\t10.0.0.1 ", "10.0.0.1"},
        {QString(70, 'n'), QByteArray(64, 'n')},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        settings().Edit_ServerName->setText(c.typed);
        EXPECT_EQ(form->link().remoteHost(), c.host);
        EXPECT_EQ(form->link().remoteHost(), c.host);
    }
}

// A default SystemData selects the network link. The remote port is set to the test's listener,
// and the server name is typed with surrounding spaces to check trimming.
TEST_F(LinkWindow, NetworkLinkSendsTheCommandToTheServer) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    startWith(SystemData()); // the network link
    form->link().setRemotePort(server.serverPort());
    QSignalSpy closes(&form->link().comm().device(), &QIODevice::aboutToClose);
    QTest::keyClicks(settings().Edit_ServerName, " 127.0.0.1 ");
    typeCommand("*01#065!");
    control().Button_Send->click();

    ASSERT_TRUE(server.waitForNewConnection(3000));
    QTcpSocket* peer = server.nextPendingConnection();
    QByteArray got;
    // The peer is read until the link closes the connection, so the test also proves that the link
    // disconnects after sending.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            got += peer->readAll();
            return peer->state() == QAbstractSocket::UnconnectedState;
        },
        3000));
    got += peer->readAll();
    EXPECT_EQ(got, "*01A!");
    // Unlike the serial path, only the typed line is echoed. Nothing is received, the serial port
    // is never closed, and the terminal gets no bytes.
    EXPECT_EQ(lines(control().Memo_Send), QStringList{"*01#065!"});
    EXPECT_TRUE(lines(control().Memo_Recv).isEmpty());
    EXPECT_EQ(closes.count(), 0);
    EXPECT_TRUE(pty.readFor(100ms).isEmpty());
}

// A USB adapter pulled out and plugged back: the device vanishes, and a new one appears under the
// same name. The window waits for it without a message per try and carries on with it.
TEST_F(LinkWindow, LostDeviceIsReopenedWhenItComesBackUnderTheSameName) {
    // A symlink is used as the device name, so the name can vanish and later point at a new
    // terminal.
    const QString link = store.dir() + "/matrix";
    const auto pointLinkAt = [&](const QString& target) { return test::RepointLink(link, target); };
    ASSERT_TRUE(pointLinkAt(pty.slavePath()));
    // This overrides the SetUp mapping so that COM1 goes through the symlink.
    test::MapComPort("COM1", link);
    startSerialOnCom1();
    ASSERT_TRUE(form->link().isPortOpen());
    EXPECT_EQ(form->statusLine().panelText(1), "COM1");

    pty.closeMaster();
    QFile::remove(link); // the name is gone while the device is
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->statusLine().panelText(1) == "COM1（等待重连）"; }, 5000));
    // While waiting, the link is still ready but not opened.
    EXPECT_TRUE(flags(true, false));
    // Two tries that found nothing, and not a word to the operator.
    QSignalSpy failures(&form->link().comm().device(), &QSerialPort::errorOccurred);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::count_if(failures.begin(), failures.end(), [](const QList<QVariant>& a) {
                       return a[0].value<QSerialPort::SerialPortError>() ==
                              QSerialPort::DeviceNotFoundError;
                   }) >= 2;
        },
        3 * MatrixLink::ReconnectInterval.count() + 3000));
    EXPECT_TRUE(notes.shown.isEmpty());
    EXPECT_EQ(form->statusLine().panelText(1), "COM1（等待重连）");

    // A new pair gets a different slave path, and repointing the symlink makes it appear under the
    // old name.
    test::PtyPair back;
    ASSERT_TRUE(back.isValid());
    ASSERT_TRUE(pointLinkAt(back.slavePath()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->link().isPortOpen(); },
                                2 * MatrixLink::ReconnectInterval.count() + 3000));
    EXPECT_EQ(form->statusLine().panelText(1), "COM1");
    EXPECT_TRUE(flags(true, true));
    EXPECT_FALSE(form->link().isReconnecting());
    // The routing may have changed while the device was away: it is asked for at once.
    EXPECT_EQ(back.readAtLeast(2, 3000ms), "*!");

    // Output 2 and input 1 produce C02<01!: the two-digit output, then <, then the two-digit
    // input.
    control().SpinEdit_Output->setValue(2);
    control().SpinEdit_Input->setValue(1);
    control().Button_Switch->click();
    EXPECT_EQ(back.readAtLeast(7, 3000ms), "C02<01!");
    EXPECT_TRUE(notes.shown.isEmpty());
    form.reset(); // before the new device goes
}

// Choosing the network link ends the wait; the serial link then tries the port once, as after any
// port that did not open, and says so.
TEST_F(LinkWindow, NetworkLinkEndsTheWaitForALostDevice) {
    // The symlink lets the test remove the device's name after closing the master.
    const QString link = store.dir() + "/matrix";
    ASSERT_TRUE(QFile::link(pty.slavePath(), link));
    test::MapComPort("COM1", link);
    startSerialOnCom1();
    pty.closeMaster();
    QFile::remove(link); // so no later terminal can take the name
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->link().isReconnecting(); }, 5000));
    // The network link ends the wait at once, and the status panel drops the waiting text.
    settings().RadioButton_LAN->click();
    EXPECT_FALSE(form->link().isReconnecting());
    EXPECT_EQ(form->statusLine().panelText(1), "COM1");
    // Returning to the serial link tries COM1 once; the name is gone, so one message appears, as
    // for any port that did not open.
    settings().RadioButton_RS232->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].text, "无法打开串口:COM1");
}

} // namespace

// The one-machine flow of the README: a virtual matrix on a pseudo-terminal, the headless server
// serving it on a port of its own from a profile of its own, and a window in a fresh profile on
// the network link naming that port. A switch made in the window reaches the matrix, and what
// the window learns from the matrix over the network is the matrix's answer to its own question.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "panel/CrosspointPage.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace ostrel;

namespace {

class ServingFlow : public test::WindowTest {
protected:
    void TearDown() override {
        WindowTest::TearDown();
        // The README's last step: stop what was started.
        for (QProcess* p : {&server, &matrix}) {
            p->terminate();
            EXPECT_TRUE(p->waitForFinished(10000));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        }
    }
    // The matrix (AV-16x16, identifier `id`, faults as `options` say) on a pty, the headless
    // server on a free port serving it, and a window in a fresh profile on the network link
    // naming that port.
    void startServingFlow(const QString& id = "C", const QStringList& options = {}) {
        const QString link = dir.filePath("vmatrix");
        matrix.start(OSTREL_VMATRIX,
                     QStringList{"--model", "AV-16x16", "--id", id, "--link", link, "--verbose"} +
                         options);
        ASSERT_TRUE(matrix.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(link).isSymLink(); }, 5000));

        const QString serverProfile = dir.filePath("server-profile");
        QDir().mkpath(serverProfile + "/Pelmora");
        QSettings(serverProfile + "/Pelmora/Korvane.conf", QSettings::IniFormat)
            .setValue("ports/COM1", link);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", serverProfile);
        env.remove("OSTREL_SERVER_PORT");
        server.setProcessEnvironment(env);
        // The server picks its own free port and says which: a port probed free here could be
        // taken by a neighbouring suite's connection before the server binds it.
        server.start(OSTREL_BINARY, {"--server", "--port", "0"});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray serverLog;
        const QRegularExpression announced("TCP port (\\d+)");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                serverLog += server.readAllStandardError();
                const auto match = announced.match(QString::fromUtf8(serverLog));
                if (match.hasMatch()) port = static_cast<quint16>(match.captured(1).toUInt());
                return match.hasMatch();
            },
            20000))
            << serverLog.toStdString();

        // The window in a fresh profile: its identifier is the default "C", like the matrix's.
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->settingsPage().RadioButton_LAN->setChecked(true);
        form->settingsPage().Edit_ServerName->setText("127.0.0.1:" + QString::number(port));
        ASSERT_EQ(form->settingsPage().DeviceIdText(), "C");
    }
    // Collects the matrix's log until it holds `text`.
    bool matrixLogged(const QByteArray& text) {
        return QTest::qWaitFor(
            [&] {
                matrixLog += matrix.readAllStandardError();
                return matrixLog.contains(text);
            },
            10000);
    }
    // What another workstation does: one request to the server, and its answer.
    QByteArray askServer(const QByteArray& request) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(3000)) return {};
        socket.write(request);
        socket.waitForBytesWritten(3000);
        ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
        QByteArray answer;
        (void)QTest::qWaitFor(
            [&] {
                answer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            3000);
        return answer + socket.readAll();
    }
    // Another workstation asks the matrix for its routing; true once the server has the answer.
    bool routingOnTheServer(const QByteArray& expected) {
        askServer("*!");
        return QTest::qWaitFor([&] { return askServer({}) == expected; }, 5000);
    }
    static QByteArray identityRouting(char id) {
        QByteArray text = QByteArray(1, id) + ':';
        for (int o = 1; o <= 16; ++o)
            text += QByteArray::number(o).rightJustified(2, '0');
        return text + "\r\n";
    }

    QTemporaryDir dir;
    QProcess matrix;
    QProcess server;
    QByteArray matrixLog;
    quint16 port = 0;
};

TEST_F(ServingFlow, SwitchInTheWindowReachesTheMatrixThroughTheServer) {
    ASSERT_NO_FATAL_FAILURE(startServingFlow());
    // Within the fresh profile's model, VGA-4x2.
    form->controlPage().SpinEdit_Output->setValue(2);
    form->controlPage().SpinEdit_Input->setValue(4);
    form->controlPage().Button_Switch->click();
    EXPECT_TRUE(matrixLogged("switch C02<04!\n  output 2 <- input 4 (video+audio)"))
        << matrixLog.toStdString();
}

// The two "自动获取" buttons over the network: the server's answer to each query is fetched
// after the command and interpreted as on the serial line.
TEST_F(ServingFlow, ModelQueryOverTheNetworkSetsModelAndDimensions) {
    ASSERT_NO_FATAL_FAILURE(startServingFlow());
    ASSERT_EQ(form->router().dimensions().outputs, 2); // the fresh profile's VGA-4x2
    form->settingsPage().Button_GetMtrxKind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->router().dimensions().outputs == 16; }, 10000));
    EXPECT_EQ(form->router().dimensions().inputs, 16);
    EXPECT_TRUE(form->settingsPage().ComboBox_MtrxKind->currentText().startsWith("AV-16x16"));
    EXPECT_EQ(form->controlPage().SpinEdit_Output->maximum(), 16);
    EXPECT_EQ(form->link().recvView().lines(), QList<QByteArray>{"C:AV-16x16\r\n"});
}

TEST_F(ServingFlow, IdentifierQueryOverTheNetworkBringsIdentifierAndRouting) {
    ASSERT_NO_FATAL_FAILURE(startServingFlow());
    form->settingsPage().ComboBox_MtrxKind->setEditText("AV-16x16");
    // A route the matrix learns from the window, so the routing read back is not its first.
    form->controlPage().SpinEdit_Output->setValue(3);
    form->controlPage().SpinEdit_Input->setValue(7);
    form->controlPage().Button_Switch->click();
    ASSERT_TRUE(matrixLogged("output 3 <- input 7")) << matrixLog.toStdString();

    // Forget what the window recorded itself and the identifier, so both come from the matrix.
    CrosspointState& state = form->crosspointState();
    for (int p = 1; p <= CrosspointState::Positions; ++p)
        state.set(p, 0);
    form->settingsPage().SetDeviceIdText("*");
    form->settingsPage().Button_GetID->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.video(1, 16) != 0; }, 10000));
    EXPECT_EQ(form->settingsPage().ComboBox_ID->currentText(), "C");
    for (int o = 1; o <= 16; ++o) {
        const int input = o == 3 ? 7 : o;
        EXPECT_EQ(state.video(o, 16), input) << o;
        EXPECT_EQ(state.audio(o, 16), input) << o;
    }
}

// The server's last text came from another matrix, asked by someone else. A switch asks for no
// answer, so nothing of it reaches the window: its identifier and its next command stay its own.
TEST_F(ServingFlow, AForeignIdentifierOnTheServerIsNotTakenOverByASwitch) {
    ASSERT_NO_FATAL_FAILURE(startServingFlow("A"));
    ASSERT_TRUE(routingOnTheServer(identityRouting('A')));
    ControlPage& control = form->controlPage();
    control.SpinEdit_Output->setValue(1);
    control.SpinEdit_Input->setValue(2);
    control.Button_Switch->click();
    ASSERT_TRUE(matrixLogged("passed over (for C): C01<02!")) << matrixLog.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->link().isBusy(); }, 10000));

    control.SpinEdit_Input->setValue(3);
    control.Button_Switch->click();
    EXPECT_TRUE(matrixLogged("passed over (for C): C01<03!")) << matrixLog.toStdString();
    EXPECT_EQ(form->settingsPage().ComboBox_ID->currentText(), "C");
    EXPECT_EQ(form->link().recvView().lineCount(), 0);
}

// "刷新" after a switch the matrix dropped: the answer is the routing handled last time, and
// it is handled all the same, so the grid loses the route the matrix does not have.
TEST_F(ServingFlow, RefreshAfterADroppedSwitchShowsTheMatrixsRouting) {
    constexpr int DropWithinMs = 1000;
    ASSERT_NO_FATAL_FAILURE(
        startServingFlow("C", {"--drop-within", QString::number(DropWithinMs)}));
    form->settingsPage().ComboBox_MtrxKind->setEditText("AV-16x16");
    CrosspointState& state = form->crosspointState();
    QPushButton* refresh = form->crosspointPage().SpeedButton_BS_Fresh;
    refresh->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.video(16, 16) == 16; }, 5000));
    ASSERT_EQ(form->link().recvView().lines(), QList<QByteArray>{identityRouting('C')});

    // At once, so the matrix is still busy with the query and drops the switch.
    ControlPage& control = form->controlPage();
    control.SpinEdit_Output->setValue(3);
    control.SpinEdit_Input->setValue(7);
    control.Button_Switch->click();
    ASSERT_TRUE(matrixLogged(QStringLiteral("dropped (within %1 ms of the previous command): "
                                            "C03<07!")
                                 .arg(DropWithinMs)
                                 .toUtf8()))
        << matrixLog.toStdString();
    ASSERT_EQ(state.video(3, 16), 7); // recorded as sent

    // The same routing again (the matrix answers it, or drops the query too and the server
    // still has it): handled, not passed over as old news.
    refresh->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->link().recvView().lineCount() == 2; }, 10000));
    EXPECT_EQ(form->link().recvView().lines().last(), identityRouting('C'));
    EXPECT_EQ(state.video(3, 16), 3);
}

// The matrix answers 450 ms after a query, later than a fixed settling time would wait. The
// read-back after a switch compares the matrix's answer to its own query, not the routing the
// server had from before, and finds nothing amiss.
TEST_F(ServingFlow, ALateMatrixLeavesNoFalseReadBackMark) {
    ASSERT_NO_FATAL_FAILURE(startServingFlow("C", {"--reply-delay", "450"}));
    form->settingsPage().ComboBox_MtrxKind->setEditText("AV-16x16");
    CrosspointPage& page = form->crosspointPage();
    page.CheckBox_Verify->setChecked(true);
    // The routing before the switch, as the server heard it when someone asked.
    ASSERT_TRUE(routingOnTheServer(identityRouting('C')));

    ControlPage& control = form->controlPage();
    control.SpinEdit_Output->setValue(2);
    control.SpinEdit_Input->setValue(4);
    control.Button_Switch->click();
    ASSERT_TRUE(matrixLogged("status query")) << matrixLog.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->link().recvView().lineCount() == 1; }, 10000));
    QByteArray switched = identityRouting('C');
    switched.replace(4, 2, "04");
    EXPECT_EQ(form->link().recvView().lines().last(), switched);
    EXPECT_TRUE(page.Label_Verify->text().isEmpty()) << page.Label_Verify->text().toStdString();
    EXPECT_TRUE(page.verifyMarks().isEmpty());
    EXPECT_EQ(form->crosspointState().video(2, 16), 4);
}

} // namespace

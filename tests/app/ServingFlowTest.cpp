// The one-machine flow of the README: a virtual matrix on a pseudo-terminal, the headless server
// serving it on a port of its own from a profile of its own, and a window in a fresh profile on
// the network link naming that port. A switch made in the window reaches the matrix.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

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
    // The matrix (identifier C, AV-16x16) on a pty, the headless server on a free port serving
    // it, and a window in a fresh profile on the network link naming that port.
    void startServingFlow() {
        const QString link = dir.filePath("vmatrix");
        matrix.start(OSTREL_VMATRIX,
                     {"--model", "AV-16x16", "--id", "C", "--link", link, "--verbose"});
        ASSERT_TRUE(matrix.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(link).isSymLink(); }, 5000));

        const QString serverProfile = dir.filePath("server-profile");
        QDir().mkpath(serverProfile + "/Pelmora");
        QSettings(serverProfile + "/Pelmora/Korvane.conf", QSettings::IniFormat)
            .setValue("ports/COM1", link);
        quint16 port = 0;
        {
            QTcpServer probe; // a port that is free now
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", serverProfile);
        env.remove("OSTREL_SERVER_PORT");
        server.setProcessEnvironment(env);
        server.start(OSTREL_BINARY, {"--server", "--port", QString::number(port)});
        ASSERT_TRUE(server.waitForStarted(5000));
        QByteArray serverLog;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                serverLog += server.readAllStandardError();
                return serverLog.contains("TCP port " + QByteArray::number(port));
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

    QTemporaryDir dir;
    QProcess matrix;
    QProcess server;
    QByteArray matrixLog;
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
    ASSERT_EQ(systemData().Outputs(), 2); // the fresh profile's VGA-4x2
    form->settingsPage().Button_GetMtrxKind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return systemData().Outputs() == 16; }, 10000));
    EXPECT_EQ(systemData().Inputs(), 16);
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

} // namespace

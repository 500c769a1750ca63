// The one-machine flow of the README: a virtual matrix on a pseudo-terminal, the headless server
// serving it on a port of its own from a profile of its own, and a window in a fresh profile on
// the network link naming that port. A switch made in the window reaches the matrix.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "support/WindowTest.h"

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
    // Within the fresh profile's model, VGA-4x2.
    form->controlPage().SpinEdit_Output->setValue(2);
    form->controlPage().SpinEdit_Input->setValue(4);
    form->controlPage().Button_Switch->click();
    EXPECT_TRUE(matrixLogged("switch C02<04!\n  output 2 <- input 4 (video+audio)"))
        << matrixLog.toStdString();
}

} // namespace

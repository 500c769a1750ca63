// The settings record between the two modes: what one stores at its stop, the other starts with.
// The window and the headless server run in this process one after the other, as two runs of
// the program would, with a pseudo-terminal as the matrix on COM2.

#include "app/Form1.h"
#include "app/HeadlessServer.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "support/PtyPair.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QComboBox>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

class SessionRoundTrip : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM2", pty.slavePath());
    }

    static ServerSettings loopback() {
        ServerSettings settings;
        settings.port = 0;
        settings.bind = QHostAddress(QHostAddress::LocalHost);
        return settings;
    }
    static QRadioButton* item(RadioGroup* group, int index) {
        return group->findChild<QRadioButton*>(QString("Item%1").arg(index));
    }

    test::PtyPair pty;
};

TEST_F(SessionRoundTrip, WhatTheWindowStoresTheServerStartsWith) {
    SystemData previous; // a run on the serial link with COM2 at 9600
    previous.setSerialLink(true);
    previous.setComPortIndex(1);
    storeRecord(previous);
    prepareSettings();
    form = std::make_unique<TForm1>();
    ASSERT_TRUE(form->link().isPortOpen());
    SettingsPage& settings = form->settingsPage();
    item(settings.RadioGroup_BaudRate, 2)->click();
    settings.ComboBox_MtrxKind->setEditText("AV-16x8");
    settings.ComboBox_ID->setEditText("B");
    form->close();
    form.reset();

    prepareSettings(); // the server's own start
    HeadlessServer server(loopback(), {}, 0);
    ASSERT_TRUE(server.start());
    const Router& core = server.service().router();
    EXPECT_EQ(core.dimensions(), (MatrixDimensions{16, 8}));
    EXPECT_EQ(core.model(), "AV-16x8");
    EXPECT_EQ(core.deviceIdText(), "B");
    MatrixLink& link = server.service().link();
    EXPECT_TRUE(link.serialLink());
    EXPECT_EQ(link.portName(), "COM2");
    EXPECT_EQ(link.comm().baudRate(), 19200);
    EXPECT_TRUE(link.isPortOpen());
}

TEST_F(SessionRoundTrip, WhatTheServerLearntTheWindowStartsWith) {
    SystemData previous; // the window chose the network link last; COM2 at 19200 stays stored
    previous.setComPortIndex(1);
    previous.setBaudRateIndex(2);
    previous.setDeviceId('C');
    storeRecord(previous);
    prepareSettings();
    {
        HeadlessServer server(loopback(), {}, 0);
        ASSERT_TRUE(server.start());
        const Router& core = server.service().router();
        // The matrix tells its model, then its identifier with a status reply.
        ASSERT_TRUE(pty.write("A:AV-16x8\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return core.dimensions().outputs == 8; }, 5000));
        ASSERT_TRUE(pty.write("B:0102030405060708\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return core.deviceIdText() == "B"; }, 5000));
        EXPECT_TRUE(server.storeSession());
    }

    prepareSettings(); // the window's own start
    form = std::make_unique<TForm1>();
    EXPECT_EQ(form->router().dimensions(), (MatrixDimensions{16, 8}));
    EXPECT_EQ(form->router().model(), "AV-16x8");
    EXPECT_EQ(form->router().deviceIdText(), "B");
    EXPECT_EQ(form->settingsPage().ComboBox_ID->currentText(), "B");
    // A server's serial link is its own run's: the window keeps the network link it chose.
    EXPECT_FALSE(form->link().serialLink());
    EXPECT_TRUE(form->settingsPage().RadioButton_LAN->isChecked());
    EXPECT_FALSE(form->link().isPortOpen());
    EXPECT_EQ(form->settingsPage().SelectedPortName(), "COM2");
    EXPECT_EQ(form->settingsPage().RadioGroup_BaudRate->itemIndex(), 2);
    EXPECT_EQ(form->link().comm().baudRate(), 19200);
}

} // namespace

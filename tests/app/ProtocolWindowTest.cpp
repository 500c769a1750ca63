// The matrix commands and replies through the real window: first against a bare pseudo-terminal,
// where every byte on the line is checked, then against the virtual matrix, which keeps its own
// routing and answers as a matrix does.

#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/SettingsPage.h"
#include "routing/SwitchVerifier.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/RecordingNotifier.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {
using test::bytes;

const QRgb SetColour = qRgb(200, 0, 0);
const QRgb UnsetColour = qRgb(0, 0, 200);

QImage solid(QRgb colour) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The window on a serial link to COM1, started from a stored record.
class ProtocolWindow : public test::WindowTest {
protected:
    void start(const QString& com1Path, const QByteArray& model, char id = '*') {
        test::MapComPort("COM1", com1Path);
        SystemData stored = serialOnCom1();
        stored.setMtrxKind(model);
        stored.setDeviceId(id);
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->crosspointPage().setSetPicture(solid(SetColour));
        form->crosspointPage().setUnsetPicture(solid(UnsetColour));
        form->RebuildCrosspointPanel();
        ASSERT_TRUE(form->link().isPortOpen());
    }

    SettingsPage& settings() { return form->settingsPage(); }
    ControlPage& control() { return form->controlPage(); }
    CrosspointState& state() { return form->crosspointState(); }
    int outputs() const { return form->router().dimensions().outputs; }
    void setId(const QString& text) { settings().ComboBox_ID->setEditText(text); }
    void switchChar(int output, int input) {
        control().SpinEdit_Output->setValue(output);
        control().SpinEdit_Input->setValue(input);
        control().Button_Switch->click();
    }
    // Whether the panel draws the cell of this route as set.
    bool panelShows(int input, int output) {
        const CrosspointPage& page = form->crosspointPage();
        const int col = page.InputsAcross() ? input : output;
        const int row = page.InputsAcross() ? output : input;
        return page.image().pixel(page.geometry().cellX(col), page.geometry().cellY(row)) ==
               SetColour;
    }
};

class ProtocolOnLine : public ProtocolWindow {
protected:
    void SetUp() override {
        ProtocolWindow::SetUp();
        ASSERT_TRUE(pty.isValid());
    }
    void start(const QByteArray& model = "VGA-4x2", char id = '*') {
        ProtocolWindow::start(pty.slavePath(), model, id);
    }
    // Everything the window writes until the line has been quiet for a moment.
    QByteArray line(qsizetype expected) { return pty.readAtLeast(expected, 3s); }
    // Sends a reply as the matrix would and waits until the window has shown it.
    void reply(const QByteArray& text) {
        const qsizetype before = form->link().recvView().lineCount();
        ASSERT_TRUE(pty.write(text));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return form->link().recvView().lineCount() > before; }, 3000));
    }

    test::PtyPair pty;
};

} // namespace

TEST_F(ProtocolOnLine, CharacterCodeSwitchSendsRecordsAndRedraws) {
    start();
    switchChar(1, 3);
    EXPECT_EQ(line(7), "*01<03!");
    EXPECT_EQ(state().video(1, 2), 3);
    EXPECT_EQ(state().audio(1, 2), 3);
    EXPECT_TRUE(panelShows(3, 1));
    EXPECT_FALSE(panelShows(1, 1));
}

TEST_F(ProtocolOnLine, IdentifierTextDecidesTheFirstByte) {
    start();
    const struct {
        QString id;
        QByteArray charSwitch, binarySwitch, setId;
    } cases[] = {
        {"*", "*01<03!", bytes({'*', 1, 3, '#'}), "**!"},
        {"  B ", "B01<03!", bytes({'B', 1, 3, '#'}), "*B!"},
        {"", "01<03!", bytes({1, 3, '#'}), "*!"},
        {" ", "01<03!", bytes({1, 3, '#'}), "*!"},
        // "#01" is an escape by the time the command leaves.
        {"#", bytes({1, '<', '0', '3', '!'}), bytes({'#', 1, 3, '#'}), "*#!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        setId(c.id);
        switchChar(1, 3);
        EXPECT_EQ(line(c.charSwitch.size()), c.charSwitch);
        form->SwitchByPortList("1 3");
        EXPECT_EQ(line(c.binarySwitch.size()), c.binarySwitch);
        settings().Button_SetID->click();
        EXPECT_EQ(line(c.setId.size()), c.setId);
    }
}

TEST_F(ProtocolOnLine, QueriesAndBinarySwitchFromTheControls) {
    start();
    setId("A");
    settings().Button_SetID->click();
    EXPECT_EQ(line(3), "*A!");
    settings().Button_GetID->click();
    EXPECT_EQ(line(2), "*!");
    settings().Button_GetMtrxKind->click();
    EXPECT_EQ(line(3), "*?!");

    setId("*");
    QLineEdit* edit = control().Edit_CMDBin;
    EXPECT_FALSE(control().Button_SwitchBIN->isEnabled());
    QTest::keyClicks(edit, "   ");
    EXPECT_FALSE(control().Button_SwitchBIN->isEnabled());
    edit->setText("abc"); // enabled, yet nothing to send
    ASSERT_TRUE(control().Button_SwitchBIN->isEnabled());
    control().Button_SwitchBIN->click();
    edit->setText(" 1 3< ");
    form->crosspointState().setVideo(1, 2, 2);
    control().Button_SwitchBIN->click();
    EXPECT_EQ(line(5), bytes({0x2A, 0x01, 0x03, 0x3C, 0x23}));
    EXPECT_TRUE(form->link().sentView().lines().contains("$2A$01$03$3C$23"));
    EXPECT_EQ(state().video(1, 2), 2); // the binary switch records no route
}

TEST_F(ProtocolOnLine, StatusReplyRewritesIdentifierAndRouting) {
    start("VGA-4x2");
    reply("A:0301\r\n");
    EXPECT_EQ(form->link().lastReply(), "A:0301\r\n");
    EXPECT_EQ(form->link().recvView().lines().last(), "A:0301\r\n");
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "A");
    EXPECT_EQ((QList<int>{state().at(1), state().at(2), state().at(3), state().at(4)}),
              (QList<int>{3, 1, 3, 1}));
    EXPECT_TRUE(panelShows(3, 1));
    EXPECT_TRUE(panelShows(1, 2));

    // The identifier of the reply goes into the next command.
    switchChar(2, 4);
    EXPECT_EQ(line(7), "A02<04!");
}

TEST_F(ProtocolOnLine, ModelReplyAppliesTheModel) {
    start("VGA-4x2");
    control().SpinEdit_Output->setValue(2);
    reply("A:AV-8x8\r\n");
    EXPECT_EQ(settings().ComboBox_MtrxKind->currentText(), "AV-8x8\r\n");
    EXPECT_EQ(form->statusLine().panelText(0), "AV-8x8\r\n");
    EXPECT_EQ(form->router().dimensions().inputs, 8);
    EXPECT_EQ(form->router().dimensions().outputs, 8);
    EXPECT_EQ(control().SpinEdit_Input->maximum(), 8);
    EXPECT_EQ(control().SpinEdit_Output->maximum(), 8);
    EXPECT_EQ(control().SpinEdit_Output->value(), 2);
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "*"); // a model reply names no identifier
}

// The core is the one home of the dimensions: whoever sets them there, the selectors and the grid
// follow, and the model field is left as it was.
TEST_F(ProtocolOnLine, SelectorsAndGridFollowTheCoresDimensions) {
    start("VGA-4x2");
    control().SpinEdit_Output->setValue(2);
    control().SpinEdit_Input->setValue(3);
    form->router().setMatrixKind("AV-16x8");
    EXPECT_EQ(control().SpinEdit_Input->maximum(), 16);
    EXPECT_EQ(control().SpinEdit_Output->maximum(), 8);
    EXPECT_EQ(control().SpinEdit_Output->value(), 2);
    EXPECT_EQ(control().SpinEdit_Input->value(), 3);
    state().setVideo(8, 8, 16); // a direct write: nothing redraws it yet
    ASSERT_FALSE(panelShows(16, 8));
    form->router().setMatrixKind("16x8"); // the same dimensions, another model: redrawn
    EXPECT_TRUE(panelShows(16, 8));
    EXPECT_EQ(settings().ComboBox_MtrxKind->currentText(), "VGA-4x2");

    form->router().setMatrixKind("AV-2x2");
    EXPECT_EQ(control().SpinEdit_Input->maximum(), 2);
    EXPECT_EQ(control().SpinEdit_Input->value(), 1); // beyond the inputs: back to 1
    EXPECT_EQ(control().SpinEdit_Output->value(), 2);
}

TEST_F(ProtocolOnLine, RepliesThatChangeNothingButTheRecord) {
    start("VGA-4x2");
    state().setVideo(1, 2, 4);
    for (const QByteArray& text : {QByteArray("A:"), QByteArray("02"), QByteArray("AB7\r\n")}) {
        reply(text);
        EXPECT_EQ(form->link().lastReply(), text);
    }
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "*");
    EXPECT_EQ(state().video(1, 2), 4);
    EXPECT_EQ(settings().ComboBox_MtrxKind->currentText(), "VGA-4x2");
}

TEST_F(ProtocolOnLine, LongChunkIsCutTo1024Bytes) {
    start("VGA-4x2");
    QByteArray chunk = "A:0203";
    chunk += QByteArray(1100 - chunk.size(), '0');
    form->HandleReply(chunk);
    EXPECT_EQ(form->link().lastReply().size(), 1024);
    EXPECT_EQ(form->link().recvView().lines().last().size(), 1024);
    EXPECT_EQ(state().video(1, 2), 2);
    EXPECT_EQ(state().video(2, 2), 3);
}

TEST_F(ProtocolOnLine, NonNumericGroupIsReportedAndStopsTheHandling) {
    start("AV-4x2");
    state().setAudio(1, 2, 4);
    form->RebuildCrosspointPanel();
    ASSERT_FALSE(panelShows(3, 1));
    reply("B:030A\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.shown.isEmpty(); }, 3000));
    EXPECT_EQ(notes.shown.first().kind, "error");
    EXPECT_EQ(notes.shown.first().text, "'0A' is not a valid integer value");
    EXPECT_EQ(form->link().lastReply(), "B:030A\r\n");
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "B");
    EXPECT_EQ(state().video(1, 2), 3);
    EXPECT_EQ(state().audio(1, 2), 4); // the audio step did not run
    EXPECT_FALSE(panelShows(3, 1));    // nor the rebuild

    // The window carries on: the next reply is handled in full.
    reply("B:0302\r\n");
    EXPECT_EQ(state().audio(1, 2), 3);
    EXPECT_TRUE(panelShows(3, 1));
}

// While polling, the same bad reply comes back at every poll: it is reported once, and again only
// after a reply that converted or for a different failure. Without polling each one is reported.
TEST_F(ProtocolOnLine, PollingKeepsTheReceivedViewBounded) {
    start("AV-4x2");
    TrafficView& received = form->link().recvView();
    for (int i = 0; i < 250; ++i)
        form->HandleReply("A:0102\r\n");
    EXPECT_EQ(received.lineCount(), 250); // unpolled, every line stays
    form->crosspointPage().SpinEdit_Poll->setValue(60); // no poll due in the test
    form->HandleReply("A:0201\r\n");
    EXPECT_EQ(received.lineCount(), 191);
    EXPECT_EQ(received.lines().last(), "A:0201\r\n");
    for (int i = 0; i < 20; ++i)
        form->HandleReply("A:0102\r\n");
    EXPECT_LE(received.lineCount(), 201);
}

TEST_F(ProtocolOnLine, PollingOnTheNetworkLinkKeepsTheSentViewBounded) {
    start("AV-4x2");
    form->settingsPage().RadioButton_LAN->setChecked(true); // no server named: nothing is sent
    TrafficView& sent = form->link().sentView();
    for (int i = 0; i < 250; ++i)
        sent.append("*01<02!");
    form->crosspointPage().SpinEdit_Poll->setValue(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.lines().last() == "*!"; }, 5000));
    EXPECT_EQ(sent.lineCount(), 191);
}

TEST_F(ProtocolOnLine, PollingReportsARepeatedBadReplyOnce) {
    const struct {
        int pollSeconds;
        QList<QByteArray> replies;
        int reports;
    } cases[] = {
        {0, {"B:030A\r\n", "B:030A\r\n"}, 2},
        {60, {"B:030A\r\n", "B:030A\r\n", "B:030A\r\n"}, 1},
        {60, {"B:030A\r\n", "B:0302\r\n", "B:030A\r\n"}, 2},
        {60, {"B:030A\r\n", "B:03XX\r\n"}, 2},
    };
    start("AV-4x2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pollSeconds);
        notes.shown.clear();
        form->crosspointPage().SpinEdit_Poll->setValue(c.pollSeconds); // no poll due in the test
        for (const QByteArray& text : c.replies)
            form->HandleReply(text);
        EXPECT_EQ(notes.shown.size(), c.reports);
        form->HandleReply("B:0102\r\n"); // a good one between cases
    }
}

// Read-back on a bare line, where the test is the matrix: off by default; on, a burst of switches
// is followed by one routing query and nothing else; a reply that differs marks the output; a
// reply that does not convert is reported once and polling goes on; an agreeing reply clears.
TEST_F(ProtocolOnLine, ReadBackAfterSwitchesAsksOnceAndComparesTheReply) {
    start("AV-4x2");
    CrosspointPage& page = form->crosspointPage();
    EXPECT_FALSE(page.CheckBox_Verify->isChecked());
    switchChar(1, 3);
    EXPECT_EQ(line(7), "*01<03!");
    EXPECT_EQ(pty.readFor(1500ms), ""); // off: the switch is all

    page.CheckBox_Verify->setChecked(true);
    control().Edit_CMDBin->setText("1 3 2 4");
    control().Button_SwitchBIN->click();
    switchChar(1, 2);
    const QByteArray burst = bytes({0x2A, 0x01, 0x03, 0x02, 0x04, 0x23}) + "*01<02!";
    EXPECT_EQ(line(burst.size() + 2), burst + "*!");
    EXPECT_EQ(pty.readFor(1000ms), ""); // one query, after the last switch
    EXPECT_TRUE(page.Label_Verify->text().isEmpty());

    reply("A:0201\r\n"); // output 1 as asked, output 2 not
    EXPECT_EQ(page.Label_Verify->text(), "核对不一致：输出 2");
    EXPECT_EQ(page.Label_Verify->toolTip(), "核对不一致：输出 2");
    EXPECT_EQ(page.Label_Verify->accessibleDescription(), "核对不一致：输出 2");
    EXPECT_EQ(page.verifyMarks(), (QList<RouteMismatch>{{2, 4, 1}}));
    EXPECT_TRUE(panelShows(1, 2)); // the grid shows what the matrix has

    // Polling every second; the bad reply to the next read-back is reported once, and the polls
    // go on asking until a reply converts and agrees.
    page.SpinEdit_Poll->setValue(1);
    switchChar(2, 4);
    EXPECT_EQ(line(9), "A02<04!*!"); // the reply named the identifier
    reply("A:02X4\r\n");
    EXPECT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(page.Label_Verify->text(), "核对不一致：输出 2");
    EXPECT_EQ(line(2), "*!");
    reply("A:02X4\r\n");
    EXPECT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(line(2), "*!");
    reply("A:0204\r\n");
    EXPECT_TRUE(page.Label_Verify->text().isEmpty());
    EXPECT_TRUE(page.Label_Verify->toolTip().isEmpty());
    EXPECT_TRUE(page.verifyMarks().isEmpty());
    page.SpinEdit_Poll->setValue(0);

    // Turning it off forgets the check; the setting is stored at shutdown.
    switchChar(1, 4);
    EXPECT_EQ(line(7), "A01<04!");
    page.CheckBox_Verify->setChecked(false);
    EXPECT_EQ(pty.readFor(1000ms), "");
    page.CheckBox_Verify->setChecked(true);
    form->FormClose();
    EXPECT_TRUE(QSettings(store.file(), QSettings::IniFormat).value("link/Verify").toBool());
}

// The label elides what does not fit and keeps the whole text as its tooltip; another model
// makes what was asked meaningless, and the marks go.
TEST_F(ProtocolOnLine, LongReadBackResultIsElidedAndAModelChangeForgetsIt) {
    start("AV-16x16");
    CrosspointPage& page = form->crosspointPage();
    page.CheckBox_Verify->setChecked(true);
    for (int o = 1; o <= 16; ++o)
        form->verifier().switched(o, o % 16 + 1, '<', 16, 16);
    form->verifier().querySent();
    QByteArray groups;
    for (int o = 1; o <= 16; ++o)
        groups += QByteArray::number(o).rightJustified(2, '0');
    form->HandleReply("A:" + groups + "\r\n");
    const QString full = "核对不一致：输出 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16";
    EXPECT_EQ(page.Label_Verify->toolTip(), full);
    EXPECT_NE(page.Label_Verify->text(), full);
    EXPECT_TRUE(page.Label_Verify->text().startsWith("核对不一致：输出 1, "));
    EXPECT_LE(page.Label_Verify->fontMetrics().horizontalAdvance(page.Label_Verify->text()),
              page.Label_Verify->width());
    EXPECT_EQ(page.verifyMarks().size(), 16);

    form->HandleReply("A:AV-16x16\r\n"); // the same dimensions: kept
    EXPECT_EQ(page.verifyMarks().size(), 16);
    form->HandleReply("A:AV-32x32\r\n");
    EXPECT_TRUE(page.verifyMarks().isEmpty());
    EXPECT_TRUE(page.Label_Verify->text().isEmpty());
    EXPECT_TRUE(form->verifier().mismatches().isEmpty());
}

// The virtual matrix on its own pseudo-terminal, reached through a link in a temporary folder.
class WithVirtualMatrix : public ProtocolWindow {
protected:
    void SetUp() override {
        ProtocolWindow::SetUp();
        linkPath = linkDir.path() + "/vmatrix";
        matrix.setProgram(OSTREL_VMATRIX);
        matrix.setArguments(QStringList{"--model", "AV-16x16", "--id", "A", "--link", linkPath,
                                        "--verbose"} +
                            faults());
        matrix.setProcessChannelMode(QProcess::SeparateChannels);
        matrix.start();
        ASSERT_TRUE(matrix.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return matrix.canReadLine(); }, 5000));
        const QString path = QString::fromLocal8Bit(matrix.readLine()).trimmed();
        ASSERT_TRUE(path.startsWith("/dev/pts/"));
        ASSERT_EQ(QFileInfo(linkPath).symLinkTarget(), path);
    }
    void TearDown() override {
        form.reset();
        matrix.terminate();
        ASSERT_TRUE(matrix.waitForFinished(5000));
        EXPECT_EQ(matrix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(matrix.exitCode(), 0);
        EXPECT_FALSE(QFileInfo::exists(linkPath)) << "the link outlives the matrix";
    }
    // Fault options of the matrix, for fixtures that want a misbehaving one.
    virtual QStringList faults() const { return {}; }
    // Asks the matrix for its routing through the window, after forgetting what the window
    // recorded itself, so that what arrives is the matrix's own word.
    void refreshFromMatrix() {
        for (int p = 1; p <= CrosspointState::Positions; ++p)
            state().set(p, 0);
        settings().Button_GetID->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().video(1, outputs()) != 0; }, 5000));
    }

    QTemporaryDir linkDir;
    QString linkPath;
    QProcess matrix;
};

TEST_F(WithVirtualMatrix, ModelQuerySetsDimensionsAndSelectorMaxima) {
    start(linkPath, "VGA-4x2");
    ASSERT_EQ(control().SpinEdit_Output->maximum(), 2);
    settings().Button_GetMtrxKind->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs() == 16; }, 5000));
    EXPECT_EQ(form->router().dimensions().inputs, 16);
    EXPECT_EQ(control().SpinEdit_Input->maximum(), 16);
    EXPECT_EQ(control().SpinEdit_Output->maximum(), 16);
    EXPECT_TRUE(settings().ComboBox_MtrxKind->currentText().startsWith("AV-16x16"));
    EXPECT_TRUE(form->statusLine().panelText(0).startsWith("AV-16x16"));
}

TEST_F(WithVirtualMatrix, IdentifierQueryBringsIdentifierAndRouting) {
    start(linkPath, "AV-16x16");
    ASSERT_EQ(settings().ComboBox_ID->currentText(), "*");
    refreshFromMatrix();
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "A");
    for (int o = 1; o <= 16; ++o) {
        EXPECT_EQ(state().video(o, 16), o) << o;
        EXPECT_EQ(state().audio(o, 16), o) << o;
    }
    EXPECT_TRUE(panelShows(16, 16));
}

TEST_F(WithVirtualMatrix, SwitchesThroughTheWindowChangeTheMatrixRouting) {
    start(linkPath, "AV-16x16", 'A');
    switchChar(3, 7);
    control().Edit_CMDBin->setText("5 9 12,2 [");
    control().Button_SwitchBIN->click();
    refreshFromMatrix();
    EXPECT_EQ(state().video(3, 16), 7);
    EXPECT_EQ(state().video(5, 16), 9);
    EXPECT_EQ(state().video(12, 16), 2);
    EXPECT_EQ(state().video(4, 16), 4);
    EXPECT_TRUE(panelShows(7, 3));

    // A new identifier takes effect in the matrix; commands for the old one are passed over.
    setId("C");
    settings().Button_SetID->click();
    setId("A");
    switchChar(1, 16);
    setId("*");
    refreshFromMatrix();
    EXPECT_EQ(settings().ComboBox_ID->currentText(), "C");
    EXPECT_EQ(state().video(1, 16), 1);

    QByteArray log;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            log += matrix.readAllStandardError();
            return log.contains("passed over (for A): A01<16!");
        },
        5000))
        << log.toStdString();
    EXPECT_TRUE(log.contains("switch A03<07!\n  output 3 <- input 7 (video+audio)"));
    EXPECT_TRUE(log.contains("set identifier C"));
}

// A matrix that loses commands coming less than 250 ms after the previous one, and the window
// pacing its commands 300 ms apart as its settings say.
class WithDroppingMatrix : public WithVirtualMatrix {
protected:
    QStringList faults() const override { return {"--drop-within", "250"}; }
    // The matrix's description of what it did, collected until it holds `text`.
    bool matrixSaid(const QByteArray& text) {
        return QTest::qWaitFor(
            [&] {
                matrixLog += matrix.readAllStandardError();
                return matrixLog.contains(text);
            },
            10000);
    }
    QByteArray matrixLog;
};

TEST_F(WithDroppingMatrix, PacedBurstReachesTheMatrixWholeAndInOrder) {
    QSettings(store.file(), QSettings::IniFormat).setValue("link/Pacing", 300);
    start(linkPath, "AV-16x16", 'A');
    ASSERT_EQ(form->link().pacing(), 300ms);
    switchChar(3, 7);
    switchChar(4, 9);
    switchChar(3, 8); // the same output again: order matters
    // The views show the burst at once, as ever; the line takes its time.
    EXPECT_EQ(form->link().sentView().lineCount(), 6);
    EXPECT_GT(form->link().pacedWaiting(), 0);
    ASSERT_TRUE(matrixSaid("output 3 <- input 8")) << matrixLog.constData();
    EXPECT_FALSE(matrixLog.contains("dropped")) << matrixLog.constData();
    refreshFromMatrix(); // the query is paced too, or the matrix would drop it
    EXPECT_EQ(state().video(3, 16), 8);
    EXPECT_EQ(state().video(4, 16), 9);

    // Unpaced, the same matrix loses the burst's tail: the fault is real.
    form->link().setPacing(0ms);
    switchChar(5, 1);
    switchChar(6, 1);
    EXPECT_TRUE(matrixSaid("dropped (within 250 ms of the previous command): A06<01!"))
        << matrixLog.constData();
}

// The dropping matrix ignores the second of two quick switches. With read-back on, the query
// after them shows it: the output is marked and named, and the grid lights what the matrix has.
// Repeating the switch, now far enough from the one before, puts it right and clears the mark.
TEST_F(WithDroppingMatrix, ReadBackMarksTheSwitchTheMatrixIgnoredAndARepeatClearsIt) {
    QSettings(store.file(), QSettings::IniFormat).setValue("link/Verify", true);
    start(linkPath, "AV-16x16", 'A');
    CrosspointPage& page = form->crosspointPage();
    ASSERT_TRUE(page.CheckBox_Verify->isChecked());
    const auto markAt = [&](int input, int output) { // outer ring, top-left corner
        return page.image().pixel(page.geometry().cellX(input) - 1,
                                  page.geometry().cellY(output) - 1) ==
               CrosspointPage::VerifyMarkColour;
    };
    switchChar(3, 7);
    switchChar(4, 9);
    ASSERT_TRUE(matrixSaid("dropped (within 250 ms of the previous command): A04<09!"))
        << matrixLog.constData();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.Label_Verify->text().isEmpty(); }, 5000));
    EXPECT_EQ(page.Label_Verify->text(), "核对不一致：输出 4");
    EXPECT_TRUE(markAt(9, 4));
    EXPECT_FALSE(markAt(7, 3));
    EXPECT_EQ(state().video(3, 16), 7);
    EXPECT_EQ(state().video(4, 16), 4); // as the matrix has it
    EXPECT_TRUE(panelShows(4, 4));
    EXPECT_FALSE(panelShows(9, 4));

    // The operator repeats it a moment later, as the matrix needs (250 ms after the query).
    QTest::qWait(300);
    switchChar(4, 9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Label_Verify->text().isEmpty(); }, 5000));
    EXPECT_FALSE(markAt(9, 4));
    EXPECT_TRUE(panelShows(9, 4));
    ASSERT_TRUE(matrixSaid("output 4 <- input 9")) << matrixLog.constData();
    EXPECT_TRUE(notes.shown.isEmpty());

    // Nothing but the switches and one routing query after each burst went on the line.
    EXPECT_EQ(form->link().sentView().lines(),
              (QList<QByteArray>{"A03<07!", "A03<07!", "A04<09!", "A04<09!", "*!", "*!", "A04<09!",
                                 "A04<09!", "*!", "*!"}));
}

// Someone at the front panel changes a route every second; the window, polling every second,
// shows each change within two intervals, without anyone pressing "刷新".
class WithFrontPanelMatrix : public WithVirtualMatrix {
protected:
    QStringList faults() const override { return {"--change-every", "1"}; }
};

TEST_F(WithFrontPanelMatrix, PollingShowsFrontPanelChanges) {
    QSettings(store.file(), QSettings::IniFormat).setValue("link/PollSeconds", 1);
    start(linkPath, "AV-16x16", 'A');
    EXPECT_EQ(form->crosspointPage().SpinEdit_Poll->value(), 1);
    EXPECT_EQ(form->poller().seconds(), 1);
    // The matrix changes output 1 to input 2 at 1 s, output 2 to input 3 at 2 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().video(1, 16) == 2; }, 1000 + 2000 + 1500));
    EXPECT_TRUE(panelShows(2, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().video(2, 16) == 3; }, 1000 + 2000 + 1500));
    EXPECT_TRUE(panelShows(3, 2));
    EXPECT_TRUE(notes.shown.isEmpty());

    // Stored for the next start.
    form->crosspointPage().SpinEdit_Poll->setValue(7);
    form->FormClose();
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("link/PollSeconds").toInt(), 7);
}

// With the option on, a start asks the matrix for its routing by itself: the grid shows the
// matrix's routing without "刷新". Off (the default), nothing goes on the line at start.
TEST_F(WithVirtualMatrix, QueryAtStartAsksForTheRoutingOnceTheLinkIsOpen) {
    start(linkPath, "AV-16x16", 'A');
    EXPECT_FALSE(form->crosspointPage().CheckBox_QueryAtStart->isChecked());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->link().sentView().lines().isEmpty());
    EXPECT_EQ(state().video(1, 16), 0);
    form->crosspointPage().CheckBox_QueryAtStart->setChecked(true);
    form->FormClose(); // stored for the next start
    form.reset();
    ASSERT_TRUE(QSettings(store.file(), QSettings::IniFormat).value("link/QueryAtStart").toBool());

    start(linkPath, "AV-16x16", 'A');
    EXPECT_TRUE(form->crosspointPage().CheckBox_QueryAtStart->isChecked());
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().video(16, 16) == 16; }, 5000));
    for (int o = 1; o <= 16; ++o)
        EXPECT_EQ(state().video(o, 16), o) << o;
    EXPECT_TRUE(panelShows(5, 5));
    EXPECT_EQ(form->link().sentView().lines(), (QList<QByteArray>{"*!", "*!"}));
    EXPECT_TRUE(notes.shown.isEmpty());
}

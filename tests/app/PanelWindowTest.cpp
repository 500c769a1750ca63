// The crosspoint page of the real window, with a pseudo-terminal as the matrix line: pointer
// presses become bytes on the line, and status replies from a simulated matrix redraw the grid.

#include "VirtualMatrix.h"
#include "app/Form1.h"
#include "app/HistoryDialog.h"
#include "app/SettingsPage.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/RecordingNotifier.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

const QRgb SetColour = qRgb(220, 0, 0);
const QRgb UnsetColour = qRgb(0, 0, 220);

class PanelWindow : public test::WindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        // Cell pictures beside the program replace the built-in ones; solid ones make every
        // cell's state readable from one pixel.
        for (auto [name, colour] :
             {std::pair{"Btn_Set.bmp", SetColour}, {"Btn_Unset.bmp", UnsetColour}}) {
            QImage picture(38, 38, QImage::Format_RGB888);
            picture.fill(colour);
            ASSERT_TRUE(picture.save(appDir.path() + "/" + name, "BMP"));
        }
    }

    // Starts the window on the serial link at COM1 with the given model and identifier "A",
    // on the crosspoint page.
    void start(const QByteArray& model) {
        SystemData stored = serialOnCom1();
        stored.setDeviceId('A');
        stored.setMtrxKind(model);
        stored.setActivePage(1);
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_EQ(form->pageControl().currentWidget(), &panel());
        ASSERT_TRUE(notes.shown.isEmpty()) << notes.shown.first().text.toStdString();
    }

    CrosspointPage& panel() { return form->crosspointPage(); }
    const PanelGeometry& g() { return panel().geometry(); }
    QRgb cell(int col, int row) { return panel().image().pixel(g().cellX(col), g().cellY(row)); }
    void hover(int col, int row) {
        QWidget* image = panel().findChild<QWidget*>("Image_BS");
        QTest::mouseMove(image, {0, 0}); // off the grid first, so the pointer really moves
        QTest::mouseMove(image, {g().cellX(col) + 1, g().cellY(row) + 1});
    }
    void press(Qt::MouseButton button = Qt::LeftButton) {
        QWidget* image = panel().findChild<QWidget*>("Image_BS");
        const QPoint at(g().cellX(g().HoverCol) + 1, g().cellY(g().HoverRow) + 1);
        QTest::mousePress(image, button, {}, at);
        QTest::mouseRelease(image, button, {}, at);
    }

    // Answers what the program sends with the simulated matrix until `reply` holds something.
    QByteArray serveMatrix(vmatrix::VirtualMatrix& matrix, qsizetype expectedRequest) {
        const QByteArray request = pty.readAtLeast(expectedRequest, 3s);
        const QByteArray reply = matrix.feed(request);
        if (!reply.isEmpty()) pty.write(reply);
        return request;
    }

    test::PtyPair pty;
};

// Take mode: presses only preselect (one per output, a second press lets go), marked in a colour
// of its own; Take sends them all as one switch, by button, by Enter on the grid or by F9, and
// preselections outlive a change of page. Nothing reaches the line before a take: the first
// bytes read are the take's own.
TEST_F(PanelWindow, TakeSendsPreselectedCellsAsOneSwitch) {
    start("AV-16x8");
    CrosspointPage& page = panel();
    QWidget* image = page.Image_BS;
    const auto preselectedAt = [&](int col, int row) {
        return page.image().pixel(g().cellX(col) + (g().CellWidth - 1) / 2,
                                  g().cellY(row) + (g().CellHeight - 1) / 2) ==
               CrosspointPage::PreselectColour;
    };
    EXPECT_FALSE(page.SpeedButton_BS_Take->isVisible());
    QTest::mouseClick(page.SpeedButton_BS_Options, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Panel_BS_Options->isVisible(); }, 2000));
    QTest::mouseClick(page.CheckBox_Take, Qt::LeftButton);
    ASSERT_TRUE(page.CheckBox_Take->isChecked());
    page.Panel_BS_Options->hide();
    form->activateWindow(); // the offscreen platform leaves the closed popup active
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }, 2000));
    // The take buttons stand in the free corner: inside the page, over no other control.
    for (QWidget* control : {static_cast<QWidget*>(page.SpeedButton_BS_Take),
                             static_cast<QWidget*>(page.SpeedButton_BS_Clear)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_TRUE(control->isVisible());
        EXPECT_TRUE(page.rect().contains(control->geometry()));
        for (QWidget* other : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other != control && !other->isWindow())
                EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                    << "overlaps " << other->objectName().toStdString();
    }

    hover(5, 3);
    press();
    hover(6, 3); // replaces output 3's choice
    press();
    hover(2, 1);
    press();
    hover(7, 2); // chosen and let go
    press();
    press();
    EXPECT_FALSE(preselectedAt(5, 3));
    EXPECT_TRUE(preselectedAt(6, 3));
    EXPECT_TRUE(preselectedAt(2, 1));
    EXPECT_FALSE(preselectedAt(7, 2));
    EXPECT_NE(cell(6, 3), SetColour); // not lit yet
    QTest::mouseClick(page.SpeedButton_BS_Take, Qt::LeftButton);
    const QByteArray list = test::bytes({'A', 3, 6, 1, 2, '<', '#'});
    EXPECT_EQ(pty.readAtLeast(list.size(), 3s), list);
    EXPECT_EQ(form->crosspointState().video(3, 8), 6);
    EXPECT_EQ(form->crosspointState().video(1, 8), 2);
    EXPECT_EQ(cell(6, 3), SetColour);
    EXPECT_FALSE(preselectedAt(6, 3));
    EXPECT_TRUE(page.preselected().isEmpty());

    // The keyboard: arrows and Space preselect, Enter takes; one route is the character command.
    image->setFocus();
    hover(9, 4);
    QTest::keyClick(image, Qt::Key_Right);
    QTest::keyClick(image, Qt::Key_Space);
    EXPECT_TRUE(preselectedAt(10, 4));
    QTest::keyClick(image, Qt::Key_Return);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A04<10!");

    // F9 after a visit to another page; Clear before it drops what was chosen.
    hover(11, 5);
    press();
    form->pageControl().setCurrentIndex(0);
    form->pageControl().setCurrentIndex(1);
    EXPECT_TRUE(preselectedAt(11, 5));
    hover(12, 6);
    press();
    QTest::mouseClick(page.SpeedButton_BS_Clear, Qt::LeftButton);
    EXPECT_FALSE(preselectedAt(11, 5));
    EXPECT_FALSE(preselectedAt(12, 6));
    EXPECT_EQ(cell(11, 5), UnsetColour);
    QTest::keyClick(image, Qt::Key_Return); // nothing to take: said, nothing sent
    EXPECT_EQ(form->statusLine().panelText(2), "没有预选的切换，未发送命令");
    hover(13, 7);
    press();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F9);
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A07<13!");

    // Leaving take mode drops the choices; presses switch at once again.
    hover(14, 8);
    press();
    page.CheckBox_Take->setChecked(false);
    EXPECT_FALSE(page.SpeedButton_BS_Take->isVisible());
    EXPECT_FALSE(preselectedAt(14, 8));
    hover(15, 8);
    press();
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A08<15!");
    EXPECT_TRUE(notes.shown.isEmpty());
}

// "历史记录…" in the options panel: every switch of the grid is in the table with its origin
// and bytes, the output filter narrows it, and the export writes what the table shows.
TEST_F(PanelWindow, HistoryDialogShowsFiltersAndExportsSwitches) {
    start("AV-16x8");
    CrosspointPage& page = panel();
    for (const auto [col, row] : {std::pair{5, 3}, {6, 2}, {7, 3}}) {
        hover(col, row);
        press();
    }
    EXPECT_EQ(pty.readAtLeast(21, 3s), "A03<05!A02<06!A03<07!");
    QTest::mouseClick(page.SpeedButton_BS_Options, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Panel_BS_Options->isVisible(); }, 2000));
    QTest::mouseClick(page.Button_History, Qt::LeftButton);
    HistoryDialog* dialog = form->historyDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Table_History->rowCount() == 3; }, 5000));
    const auto cellText = [&](int r, int c) { return dialog->Table_History->item(r, c)->text(); };
    EXPECT_EQ(cellText(0, 1), "grid");
    EXPECT_EQ(cellText(0, 4), "3←7");
    EXPECT_EQ(cellText(0, 5), "41 30 33 3c 30 37 21");

    dialog->SpinEdit_Output->setFocus();
    QTest::keyClick(dialog->SpinEdit_Output, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->SpinEdit_Output, "2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->Table_History->rowCount() == 1; }, 2000));
    EXPECT_EQ(cellText(0, 4), "2←6");

    const QString csv = workDir.filePath("history.csv");
    dialog->chooseExportFile = [&] { return csv; };
    QTest::mouseClick(dialog->Button_Export, Qt::LeftButton);
    const QList<QByteArray> lines = test::readFile(csv).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one row, the end of the last line
    EXPECT_EQ(lines[0], "time,origin,actor,mode,routes,bytes,verdict\r");
    // Read-back is off: the history says the switch was not checked.
    EXPECT_TRUE(lines[1].endsWith(",grid,,all,2:6,41 30 32 3c 30 36 21,unchecked\r"))
        << lines[1].data();
    EXPECT_TRUE(notes.shown.isEmpty());
}

// With read-back on, the history keeps its word on each switch: a press the matrix lost is a
// mismatch, the same press carried out is ok.
TEST_F(PanelWindow, HistoryKeepsTheReadBacksVerdict) {
    QSettings(store.file(), QSettings::IniFormat).setValue("link/Verify", true);
    start("AV-16x8");
    vmatrix::VirtualMatrix matrix("AV-16x8", 'A'); // output o shows input o
    SwitchHistory& history = *form->service().history();
    const auto newestVerdict = [&] {
        const QList<HistoryRow> rows = history.query({0, 3, 0, 1});
        return rows.isEmpty() ? QString("<none>") : rows[0].verdict;
    };
    hover(5, 3);
    press();
    EXPECT_EQ(pty.readAtLeast(7, 3s), "A03<05!"); // lost on its way
    EXPECT_EQ(serveMatrix(matrix, 2), "*!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return newestVerdict() == "mismatch"; }, 5000))
        << newestVerdict().toStdString();
    hover(5, 3); // the reply redrew the grid without a highlight
    press();
    matrix.feed(pty.readAtLeast(7, 3s));
    EXPECT_EQ(serveMatrix(matrix, 2), "*!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return newestVerdict() == "ok"; }, 5000))
        << newestVerdict().toStdString();
    EXPECT_EQ(history.query({0, 3, 0, 2})[1].verdict, "mismatch");
}

// From 100 inputs the matrix's status group "05" may be input 5 or 105: the history says the
// read-back could not tell, rather than calling the switch confirmed.
TEST_F(PanelWindow, HistoryCallsAReadBackThatCannotTellAmbiguous) {
    QSettings(store.file(), QSettings::IniFormat).setValue("link/Verify", true);
    start("AV-128x8");
    vmatrix::VirtualMatrix matrix("AV-128x8", 'A');
    SwitchHistory& history = *form->service().history();
    const auto newestVerdict = [&] {
        const QList<HistoryRow> rows = history.query({0, 3, 0, 1});
        return rows.isEmpty() ? QString("<none>") : rows[0].verdict;
    };
    hover(5, 3);
    press();
    matrix.feed(pty.readAtLeast(7, 3s));
    EXPECT_EQ(serveMatrix(matrix, 2), "*!");
    ASSERT_TRUE(QTest::qWaitFor([&] { return newestVerdict() == "ambiguous"; }, 5000))
        << newestVerdict().toStdString();
}

TEST_F(PanelWindow, PressSendsTheSwitchOnTheLine) {
    struct Case {
        QByteArray model;
        int mode, col, row;
        Qt::MouseButton button;
        QString status;
        QByteArray bytes;
        int output, video, audio;
    };
    const Case cases[] = {
        {"AV-16x8", 0, 5, 3, Qt::LeftButton, "输入端口号=5, 输出端口号=3", "A03<05!", 3, 5, 5},
        {"AV-16x8", 1, 5, 3, Qt::RightButton, "输入端口号=5, 输出端口号=3", "A03[05!", 3, 5, 0},
        {"AV-16x8", 2, 6, 2, Qt::MiddleButton, "输入端口号=6, 输出端口号=2", "A02(06!", 2, 6, 0},
        {"AV-16x8", 3, 5, 3, Qt::LeftButton, "输入端口号=5, 输出端口号=3", "A03{05!", 3, 0, 5},
        // More outputs than inputs: the columns are the outputs.
        {"AV-4x8", 0, 5, 3, Qt::LeftButton, "输入端口号=3, 输出端口号=5", "A05<03!", 5, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.constData());
        start(c.model);
        panel().ComboBox_BS_SwitchMode->setCurrentIndex(c.mode);

        press(); // nothing is highlighted yet: no command
        hover(c.col, c.row);
        EXPECT_EQ(form->statusLine().panelText(2), c.status);
        press(c.button);

        EXPECT_EQ(pty.readAtLeast(c.bytes.size(), 3s), c.bytes);
        ASSERT_FALSE(form->link().sentView().lines().isEmpty());
        EXPECT_EQ(form->link().sentView().lines().last(), c.bytes);
        const int m = form->router().dimensions().outputs;
        EXPECT_EQ(form->crosspointState().video(c.output, m), c.video);
        EXPECT_EQ(form->crosspointState().audio(c.output, m), c.audio);
        panel().HighlightCell(c.col, c.row);
        EXPECT_EQ(cell(c.col, c.row), SetColour);
        form.reset();
    }
}

TEST_F(PanelWindow, StatusReplyRedrawsTheRouting) {
    struct Case {
        QByteArray model;
        int inputs, outputs;
        const char* screenshot;
    };
    const Case cases[] = {{"VGA-4x2", 4, 2, "panel-4x2.png"},
                          {"AV-16x8", 16, 8, "panel-16x8.png"},
                          {"AV-32x32", 32, 32, "panel-32x32.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.constData());
        start(c.model);
        vmatrix::VirtualMatrix matrix(c.model, 'B');
        // The matrix was routed elsewhere: output o takes input (3o mod N) + 1, output 1 none.
        for (int o = 2; o <= c.outputs; ++o)
            matrix.feed(QByteArray("B") + QByteArray::number(o).rightJustified(2, '0') + "<" +
                        QByteArray::number((3 * o) % c.inputs + 1).rightJustified(2, '0') + "!");
        hover(1, 1); // a highlight that the rebuild must drop

        QTest::mouseClick(panel().SpeedButton_BS_Fresh, Qt::LeftButton);
        EXPECT_EQ(serveMatrix(matrix, 2), "*!");
        const int m = c.outputs;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return form->crosspointState().video(m, m) == matrix.video(m); }, 3000));

        EXPECT_EQ(form->settingsPage().ComboBox_ID->currentText(), "B");
        EXPECT_EQ(g().HoverCol, 0);
        for (int o = 1; o <= m; ++o) {
            ASSERT_EQ(form->crosspointState().video(o, m), matrix.video(o)) << o;
            ASSERT_EQ(form->crosspointState().audio(o, m), matrix.video(o)) << o;
            for (int i = 1; i <= c.inputs; ++i) // inputs across in every case here
                ASSERT_EQ(cell(i, o), matrix.video(o) == i ? SetColour : UnsetColour)
                    << "input " << i << " output " << o;
        }

        // A press afterwards goes to the identifier the reply named.
        hover(2, 1);
        press();
        EXPECT_EQ(pty.readAtLeast(7, 3s), "B01<02!");

        const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
        if (!dir.isEmpty()) { // with the built-in pictures, as the operator sees the page
            panel().setSetPicture(CrosspointPage::builtInPicture(true));
            panel().setUnsetPicture(CrosspointPage::builtInPicture(false));
            panel().RebuildCrosspointPanel();
            hover(c.inputs / 2, c.outputs / 2);
            QDir().mkpath(QString::fromLocal8Bit(dir));
            form->grab().save(QString::fromLocal8Bit(dir) + "/" + c.screenshot);
        }
        form.reset();
    }
}

// Read-back after a press: the matrix loses the switch, the routing query after it shows the
// matrix's own routing, lit on the grid, with an amber frame round the cell that was asked for;
// the press repeated and carried out clears both.
TEST_F(PanelWindow, ReadBackMarksAPressTheMatrixLost) {
    struct Case {
        QByteArray model;
        int input, output;
        const char* screenshot;
    };
    const Case cases[] = {{"AV-16x8", 5, 3, "verify-16x8.png"},
                          {"AV-32x32", 20, 7, "verify-32x32.png"}};
    QSettings(store.file(), QSettings::IniFormat).setValue("link/Verify", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.constData());
        start(c.model);
        ASSERT_TRUE(panel().CheckBox_Verify->isChecked());
        vmatrix::VirtualMatrix matrix(c.model, 'A'); // output o shows input o
        const QByteArray command = "A" + QByteArray::number(c.output).rightJustified(2, '0') + "<" +
                                   QByteArray::number(c.input).rightJustified(2, '0') + "!";
        hover(c.input, c.output);
        press();
        EXPECT_EQ(pty.readAtLeast(command.size(), 3s), command); // lost on its way
        EXPECT_EQ(serveMatrix(matrix, 2), "*!");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel().Label_Verify->text().isEmpty(); }, 3000));
        EXPECT_EQ(panel().Label_Verify->text(), QString("核对不一致：输出 %1").arg(c.output));
        const QPoint ring(g().cellX(c.input) - 1, g().cellY(c.output) - 1);
        EXPECT_EQ(panel().image().pixel(ring), CrosspointPage::VerifyMarkColour);
        EXPECT_EQ(cell(c.input, c.output), CrosspointPage::VerifyMarkColour); // inner ring
        EXPECT_EQ(panel().image().pixel(g().cellX(c.input) + 2, g().cellY(c.output) + 2),
                  UnsetColour);
        EXPECT_EQ(cell(c.output, c.output), SetColour); // what the matrix has

        const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
        if (!dir.isEmpty()) { // with the built-in pictures, a highlight beside the mark
            panel().setSetPicture(CrosspointPage::builtInPicture(true));
            panel().setUnsetPicture(CrosspointPage::builtInPicture(false));
            panel().RebuildCrosspointPanel();
            hover(c.input + 1, c.output + 1);
            QDir().mkpath(QString::fromLocal8Bit(dir));
            form->grab().save(QString::fromLocal8Bit(dir) + "/" + c.screenshot);
            panel().setSetPicture(QImage(appFile("Btn_Set.bmp")));
            panel().setUnsetPicture(QImage(appFile("Btn_Unset.bmp")));
            panel().RebuildCrosspointPanel();
        }

        hover(c.input, c.output);
        press();
        matrix.feed(pty.readAtLeast(command.size(), 3s));
        EXPECT_EQ(serveMatrix(matrix, 2), "*!");
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel().Label_Verify->text().isEmpty(); }, 3000));
        EXPECT_NE(panel().image().pixel(ring), CrosspointPage::VerifyMarkColour);
        EXPECT_EQ(cell(c.input, c.output), SetColour);
        EXPECT_TRUE(notes.shown.isEmpty());
        form.reset();
    }
}

// The added controls take the free stretches of the top row and the corner left of the column
// numbers: inside the page, over no other control (hidden ones included), with room for their
// text. The options panel opens under its button with the zoom, read-back and polling settings.
TEST_F(PanelWindow, AddedControlsOverlapNoOtherControl) {
    start("AV-16x16");
    CrosspointPage& page = panel();
    const QList<QWidget*> added = {page.SpeedButton_BS_Undo, page.Label_Verify,
                                   page.SpeedButton_BS_Options};
    for (QWidget* control : added) {
        SCOPED_TRACE(control->objectName().toStdString());
        EXPECT_EQ(control->parentWidget(), &page);
        EXPECT_TRUE(page.rect().contains(control->geometry()));
        EXPECT_TRUE(control->isVisible());
        for (QWidget* other : page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == control || other->isWindow()) continue;
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << "overlaps " << other->objectName().toStdString() << " "
                << other->metaObject()->className();
        }
    }
    for (QPushButton* button : {page.SpeedButton_BS_Undo, page.SpeedButton_BS_Options})
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 4, button->width());

    EXPECT_FALSE(page.Panel_BS_Options->isVisible());
    QTest::mouseClick(page.SpeedButton_BS_Options, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Panel_BS_Options->isVisible(); }, 2000));
    for (QWidget* w : {static_cast<QWidget*>(page.CheckBox_Zoom),
                       static_cast<QWidget*>(page.CheckBox_Verify),
                       static_cast<QWidget*>(page.SpinEdit_Poll),
                       static_cast<QWidget*>(page.CheckBox_QueryAtStart)})
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(page.CheckBox_QueryAtStart->text(), "启动时查询");
    EXPECT_EQ(page.CheckBox_Zoom->text(), "放大显示");
    EXPECT_EQ(page.CheckBox_Verify->text(), "切换后核对");
    page.SpinEdit_Poll->setValue(3600);
    EXPECT_LE(page.SpinEdit_Poll->sizeHint().width(), page.SpinEdit_Poll->width());
    EXPECT_EQ(page.SpinEdit_Poll->text(), "3600 秒");
    page.SpinEdit_Poll->setValue(0);
    EXPECT_EQ(page.SpinEdit_Poll->text(), "不轮询");

    const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        page.SpinEdit_Poll->setValue(5);
        QDir().mkpath(QString::fromLocal8Bit(dir));
        form->grab().save(QString::fromLocal8Bit(dir) + "/crosspoint-added-controls.png");
        page.Panel_BS_Options->grab().save(QString::fromLocal8Bit(dir) +
                                           "/crosspoint-options.png");
    }
    page.Panel_BS_Options->hide();
}

// Zoom is the operator's choice for the next start too, kept in the settings file apart from the
// record; with it on, a pointer press sends what it sends on the designed grid.
TEST_F(PanelWindow, ZoomIsRememberedAndSwitchesTheSameBytes) {
    struct Case {
        QByteArray model;
        int inputs, outputs;
        const char* screenshot;
    };
    const Case cases[] = {{"AV-32x32", 32, 32, "panel-32x32-zoomed.png"},
                          {"AV-128x128", 128, 128, "panel-128x128-zoomed.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.constData());
        start(c.model);
        EXPECT_FALSE(panel().CheckBox_Zoom->isChecked());
        panel().CheckBox_Zoom->setChecked(true);
        form->close();
        form.reset();
        {
            QSettings file(RegUtil::StoreFile(), QSettings::IniFormat);
            EXPECT_EQ(file.value("ui/zoom").toString(), "true");
        }

        start(c.model);
        ASSERT_TRUE(panel().CheckBox_Zoom->isChecked());
        ASSERT_TRUE(panel().zoomed());
        EXPECT_GE(g().CellWidth, CrosspointPage::ZoomCell);
        // A cell far in: scrolled into view, then pointed at as the operator would.
        const int col = c.inputs - 2, row = c.outputs - 3;
        panel().ScrollBox_BS->ensureVisible(g().cellX(col) + 1, g().cellY(row) + 1, 40, 40);
        hover(col, row);
        EXPECT_EQ(form->statusLine().panelText(2),
                  QString("输入端口号=%1, 输出端口号=%2").arg(col).arg(row));
        press();
        // Ports from 100 have no two-digit form: that route goes as the binary switch.
        const QByteArray bytes =
            c.inputs < 100 ? "A" + FormatNumber(row, Fill::Zeros, 2) + "<" +
                                 FormatNumber(col, Fill::Zeros, 2) + "!"
                           : test::bytes({'A', row, col, '<', '#'});
        EXPECT_EQ(pty.readAtLeast(bytes.size(), 3s), bytes);

        const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
        if (!dir.isEmpty()) { // with names, the built-in pictures and a few routes
            PortNames names;
            for (int i = 1; i <= c.inputs; i += 3)
                names.inputs[i] = QString("Camera %1").arg(i);
            names.outputs[1] = "Projector left";
            names.outputs[2] = "Projector right";
            names.outputs[4] = "监视器 4";
            panel().setPortNames(names);
            panel().setSetPicture(CrosspointPage::builtInPicture(true));
            panel().setUnsetPicture(CrosspointPage::builtInPicture(false));
            for (int o = 1; o <= c.outputs; ++o)
                form->crosspointState().setVideo(o, c.outputs, static_cast<std::uint8_t>(o));
            panel().RebuildCrosspointPanel();
            panel().ScrollBox_BS->horizontalScrollBar()->setValue(0);
            panel().ScrollBox_BS->verticalScrollBar()->setValue(0);
            panel().Image_BS->setFocus();
            // Near the top left of 32 x 32; deep in the grid of 128 x 128, so it scrolls there.
            if (c.inputs > 32) QTest::keyClick(panel().Image_BS, Qt::Key_End, Qt::ControlModifier);
            const Qt::Key across = c.inputs > 32 ? Qt::Key_Left : Qt::Key_Right;
            const Qt::Key down = c.inputs > 32 ? Qt::Key_Up : Qt::Key_Down;
            for (int k = 0; k < 3; ++k) {
                QTest::keyClick(panel().Image_BS, across);
                QTest::keyClick(panel().Image_BS, down);
            }
            QDir().mkpath(QString::fromLocal8Bit(dir));
            form->grab().save(QString::fromLocal8Bit(dir) + "/" + c.screenshot);
        }
        panel().CheckBox_Zoom->setChecked(false);
        form->close();
        form.reset();
        QSettings file(RegUtil::StoreFile(), QSettings::IniFormat);
        EXPECT_FALSE(file.contains("ui/zoom")); // off is the default: no key
    }
}

// Zoomed, the window may grow and the zoomed view takes the room: a 128 x 128 grid shows more
// cells in a bigger window. Off again, the window has its designed size and every control its
// designed place. The zoomed size is kept for the next start, outside the record.
TEST_F(PanelWindow, ZoomedWindowGrowsAndTheDesignedOneStaysAsItWas) {
    start("AV-128x128");
    ASSERT_EQ(form->size(), QSize(692, 466));
    EXPECT_EQ(form->minimumSize(), form->maximumSize()); // fixed while zoom is off
    QHash<QWidget*, QRect> designed;
    for (QWidget* w : form->findChildren<QWidget*>())
        designed.insert(w, w->geometry());

    panel().CheckBox_Zoom->setChecked(true);
    ASSERT_TRUE(form->isVisible());
    EXPECT_GT(form->maximumWidth(), 692);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QSize view = panel().ScrollBox_BS->size();
    const auto cellsShown = [&] {
        const QSize inView = panel().ScrollBox_BS->viewport()->size();
        return (inView.width() / g().pitchX()) * (inView.height() / g().pitchY());
    };
    const int smallCells = cellsShown();
    form->resize(1200, 900);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(1200, 900); }, 2000));
    EXPECT_EQ(panel().ScrollBox_BS->size(), view + QSize(508, 434));
    EXPECT_GT(cellsShown(), 3 * smallCells);
    EXPECT_EQ(form->statusLine().geometry(), QRect(0, 881, 1200, 19));
    // A press far in still sends that cell's switch.
    panel().ScrollBox_BS->ensureVisible(g().cellX(120) + 1, g().cellY(110) + 1, 40, 40);
    hover(120, 110);
    press();
    EXPECT_EQ(pty.readAtLeast(5, 3s), test::bytes({'A', 110, 120, '<', '#'}));

    panel().CheckBox_Zoom->setChecked(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->size() == QSize(692, 466); }, 2000));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    for (auto it = designed.begin(); it != designed.end(); ++it) {
        if (it.key()->isWindow() || !it.key()->isVisible()) continue;
        EXPECT_EQ(it.key()->geometry(), it.value()) << it.key()->objectName().toStdString();
    }
    {
        QSettings file(RegUtil::StoreFile(), QSettings::IniFormat);
        EXPECT_EQ(file.value("ui/zoomedSize").toString(), "1200x900");
    }

    // Zoomed at the next start, the window comes back at its zoomed size; the record keeps its
    // 208 bytes.
    panel().CheckBox_Zoom->setChecked(true);
    form->close();
    form.reset();
    start("AV-128x128");
    ASSERT_TRUE(panel().zoomed());
    EXPECT_EQ(form->size(), QSize(1200, 900));
    EXPECT_EQ(panel().extraRoom(), QSize(508, 434));
    const QByteArray stored = QSettings(RegUtil::StoreFile(), QSettings::IniFormat)
                                  .value("SystemData")
                                  .toByteArray();
    EXPECT_EQ(stored.size(), SystemData::Size);

    const QByteArray dir = qgetenv("OSTREL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(dir));
        form->grab().save(QString::fromLocal8Bit(dir) + "/panel-128x128-zoomed-grown.png");
    }
}

} // namespace

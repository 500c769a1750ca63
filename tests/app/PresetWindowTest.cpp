// The preset page through the real window: the list and its item editor, the preset file
// buttons, and auto-scheduling with the window's own timers switching the matrix on a
// pseudo-terminal.

#include "app/Form1.h"
#include "app/PresetPage.h"
#include "presets/PresetFile.h"
#include "presets/PresetFileWatch.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "support/PtyPair.h"
#include "support/RecordingNotifier.h"
#include "support/TestFiles.h"
#include "support/TestStore.h"
#include "support/WindowTest.h"

#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace ostrel {
// Lets googletest print a PresetEntry in failure messages as {name | routing | schedule}, turning
// each GBK field back into readable text.
void PrintTo(const PresetEntry& e, std::ostream* os) {
    *os << '{' << FromGbk(e.name).toStdString() << " | " << FromGbk(e.routing).toStdString()
        << " | " << FromGbk(e.schedule).toStdString() << '}';
}
} // namespace ostrel

namespace {
using test::readFile;
using test::writeFile;

// Entries hold GBK bytes, while the literals in this file are UTF-8, so test data goes through
// this conversion before it is compared with what the page stores.
QByteArray gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8));
}

// Builds an entry from UTF-8 literals, with all three fields converted to GBK.
PresetEntry entry(const char* name, const char* routing, const char* schedule) {
    return {gbk(name), gbk(routing), gbk(schedule)};
}

// One fixed time is used both for the files the tests write and for the page's save clock, so a
// file the page saves can be compared byte for byte with PresetFileBytes(list, SavedAt).
const QDateTime SavedAt(QDate(2008, 4, 25), QTime(10, 30, 5));

// The window on a serial link to a pseudo-terminal, showing its preset page.
class PresetWindow : public test::WindowTest {
protected:
    // Maps COM1 to the pseudo-terminal's slave side and stores settings for a serial link on COM1
    // with device id '*'. That '*' is the first byte of every frame the switch tests read back
    // from the terminal.
    void SetUp() override {
        ASSERT_TRUE(pty.isValid());
        test::MapComPort("COM1", pty.slavePath());
        SystemData stored = serialOnCom1();
        stored.setDeviceId('*');
        storeRecord(stored);
    }
    // Destroys any earlier window before preparing settings and building a new one, so tests that
    // call startWith more than once always work on a fresh window. The window is shown on the
    // preset page and must be exposed before the test clicks anything.
    void start(const QStringList& arguments = {}) {
        form.reset();
        prepareSettings();
        form = std::make_unique<TForm1>(arguments);
        form->pageControl().setCurrentWidget(&page());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // Replaces the page's clock for saving with the fixed time, so saved bytes do not depend
        // on when the test runs.
        page().saveClock = [] { return SavedAt; };
    }
    // Starts with a preset file of these entries given on the command line.
    void startWith(const QList<PresetEntry>& entries) {
        // The file is named on the command line, so the page loads it at start-up in place of the
        // default file.
        writeFile(path("start.vxp"), PresetFileBytes(entries, SavedAt));
        start({path("start.vxp")});
    }
    QString path(const QString& name) const { return workDir.filePath(name); }

    PresetPage& page() { return form->presetPage(); }
    QTableView* grid() { return page().StringGrid1; }
    int rows() { return grid()->model()->rowCount(); }
    // Rows are counted from 1, as the page's currentRow() counts them; the model index is row - 1.
    QString cell(int row, int column) {
        return grid()->model()->index(row - 1, column).data().toString();
    }
    QList<PresetEntry> entries() { return page().presetList().entries(); }
    // Clicks the centre of the cell, scrolling to it first so its rectangle lies inside the
    // viewport. Column 1 is the name column; column 0 is the fixed number column.
    void clickRow(int row, int column = 1) {
        const QModelIndex index = grid()->model()->index(row - 1, column);
        grid()->scrollTo(index);
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                          grid()->visualRect(index).center());
    }
    // The editor is open when the name edit and the update button are enabled and the modify
    // button is not. A mixed state makes both editing() and showing() false.
    bool editing() {
        return page().Edit_ModelName->isEnabled() && page().Button_Model_Update->isEnabled() &&
               !page().Button_Model_Modify->isEnabled();
    }
    // The opposite of editing(): the entry is only shown, and only the modify button is enabled.
    bool showing() {
        return !page().Edit_ModelName->isEnabled() && !page().Button_Model_Update->isEnabled() &&
               page().Button_Model_Modify->isEnabled();
    }
    // Collects the text of the number column for every row, for example "   1" and "   2" for two
    // rows.
    QList<QString> numbers() {
        QList<QString> out;
        for (int r = 1; r <= rows(); ++r)
            out.append(cell(r, 0));
        return out;
    }

    // The serial link writes here; readAtLeast on the master side returns what the window sent to
    // the matrix.
    test::PtyPair pty;
};

} // namespace

// Checks the page's layout and its state at start-up: column headers and widths, the caption and
// status tip of each control, spin box ranges and start values, and both timers.
TEST_F(PresetWindow, PageAsDesigned) {
    start();
    PresetPage& p = page();
    ASSERT_EQ(grid(), form->findChild<QTableView*>("StringGrid1"));
    EXPECT_EQ(grid()->statusTip(), "预案列表");
    ASSERT_EQ(grid()->model()->columnCount(), 4);
    const QStringList headers = {"", "预案名称", "矩阵切换", "自动调度"};
    // Expected widths of the four columns, the first being the fixed number column.
    const int widths[] = {29, 211, 281, 139};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(grid()->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        EXPECT_EQ(grid()->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(grid()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid()->horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);

    struct Control {
        const char* name;
        QString caption;
        QString hint;
    };
    const Control controls[] = {
        {"Label_ModelName", "预案名称：", ""},
        {"Edit_ModelName", "", "当前预案项的名称"},
        {"Label_ModelMtrx", "矩阵切换：", ""},
        {"Edit_ModelMtrx", "",
         "当前预案项对应的矩阵切换方式，可指定多对输出、输入端口，用空格隔开；在行末可指定切换类型"
         "：<[{"},
        {"Label_ModelTimer", "自动调度：", ""},
        {"CheckBox_ModelTimer", "定时切换:", "定时切换，只在指定的时刻才进行切换"},
        {"Label_ModelTimer_Hour", "时", ""},
        {"Label_ModelTimer_Minute", "分", ""},
        {"CheckBox_ModelLastTime",
         "持续时间(秒):", "当前预案项的持续时间，到时后会自动进行下一预案项的切换"},
        {"Label_ModelTimer_Sec", "秒", ""},
        {"Button_Model_Up", "↑", "把当前预案项向上移动一行"},
        {"Button_Model_Down", "↓", "把当前预案项向下移动一行"},
        {"Button_Model_Modify", "编辑", "编辑、修改当前的预案项，修改完毕请按[更新]按钮"},
        {"Button_Model_Update", "更新", "完成预案项的修改，并在预案列表中更新当前项"},
        {"Button_Model_Ins", "追加", "在预案列表的末尾追加一个空的预案项，并允许编辑此项"},
        {"Button_Model_Del", "删除", "从预案列表中删除当前的预案项"},
        {"Button_ModelSwitch", "预案切换", "立即用当前的预案项制定的方式切换矩阵"},
        {"CheckBox_AutoSchedule", "开始预案的自动调度", "指定或取消预案的自动调度"},
        {"Button_OpenModel", "打开预案文件", "打开某个已存在的预案文件"},
        {"Button_SaveModel", "保存预案文件", "把当前在上面预案列表中的文件保存到磁盘"},
        {"Label_FileNameModel", "Tavrix.QPL", "预案文件所在的目录及名称"},
    };
    // A control may be a button or a label; for any other widget the caption stays empty, so the
    // expected caption must be "".
    for (const Control& c : controls) {
        QWidget* w = p.findChild<QWidget*>(c.name);
        ASSERT_TRUE(w) << c.name;
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            caption = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            caption = l->text();
        EXPECT_EQ(caption, c.caption) << c.name;
        EXPECT_EQ(w->statusTip(), c.hint) << c.name;
    }
    // This label has no object name, so it is found by its text.
    bool captionFound = false;
    for (QLabel* l : p.findChildren<QLabel*>())
        captionFound = captionFound || l->text() == "预案文件名：";
    EXPECT_TRUE(captionFound);
    // Each spin box's range and the value it holds before any entry is read: 10:30 for the timed
    // switch and 300 seconds of duration.
    const struct {
        QSpinBox* box;
        int low, high, value;
    } spins[] = {{p.SpinEdit_ModelTimer_Hour, 0, 23, 10},
                 {p.SpinEdit_ModelTimer_Minute, 0, 59, 30},
                 {p.SpinEdit_ModelTimer_Sec, 1, 7200, 300}};
    for (const auto& s : spins) {
        EXPECT_EQ(s.box->minimum(), s.low) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->maximum(), s.high) << s.box->objectName().toStdString();
        EXPECT_EQ(s.box->value(), s.value) << s.box->objectName().toStdString();
    }

    // Start-up without a preset file: one empty, numbered entry, shown but not editable.
    EXPECT_EQ(p.PresetFileName(), "Tavrix.QPL");
    // With no file given and no default file present, the list holds one empty entry.
    EXPECT_EQ(entries(), QList<PresetEntry>{PresetEntry{}});
    EXPECT_EQ(cell(1, 0), "   1");
    EXPECT_TRUE(showing());
    EXPECT_FALSE(p.Button_Model_Up->isEnabled());
    EXPECT_FALSE(p.Button_Model_Down->isEnabled());
    EXPECT_FALSE(p.CheckBox_AutoSchedule->isChecked());
    // The minute timer drives timed switching and the one-second timer drives durations; neither
    // runs until auto-scheduling is switched on.
    auto* minute = p.findChild<QTimer*>("Timer_ModelSchedule");
    auto* duration = p.findChild<QTimer*>("Timer_ModelLast");
    ASSERT_TRUE(minute && duration);
    EXPECT_FALSE(minute->isActive());
    EXPECT_FALSE(duration->isActive());
    EXPECT_EQ(minute->interval(), 60000);
    EXPECT_EQ(duration->interval(), 1000);
    EXPECT_TRUE(notes.shown.isEmpty());
}

// The default file name is looked for in the working directory, which the test fixture appears to
// provide.
TEST_F(PresetWindow, StartLoadsTheDefaultFileOfTheWorkingDirectory) {
    const QList<PresetEntry> list = {entry("Morning", "1 1 2 2<", "定时:8:30 持续时间:300"),
                                     entry("Loop A", "3 1 4 2[", "持续时间:60")};
    writeFile(path("Tavrix.QPL"), PresetFileBytes(list, SavedAt));
    start();
    EXPECT_EQ(entries(), list);
    // Numbers are right-aligned to four characters.
    EXPECT_EQ(numbers(), (QList<QString>{"   1", "   2"}));
    EXPECT_EQ(cell(1, 1), "Morning");
    EXPECT_EQ(cell(2, 3), "持续时间:60");
    // After a load, row 1 is current and its fields fill the editor; the hour spin box shows 8
    // from the schedule "定时:8:30 ...".
    EXPECT_EQ(page().currentRow(), 1);
    EXPECT_EQ(page().Edit_ModelName->text(), "Morning");
    EXPECT_EQ(page().Edit_ModelMtrx->text(), "1 1 2 2<");
    EXPECT_TRUE(page().CheckBox_ModelTimer->isChecked());
    EXPECT_EQ(page().SpinEdit_ModelTimer_Hour->value(), 8);
    EXPECT_TRUE(showing());
    EXPECT_EQ(page().Label_FileNameModel->text(), "Tavrix.QPL");
}

TEST_F(PresetWindow, UpdateWritesTheScheduleText) {
    start();
    // Each case sets the two check boxes and three spin boxes and gives the schedule text that
    // Update must write. The timed part is hour:minute with the minute padded to two digits (8, 5
    // gives "8:05"). When only the timed part is present it keeps a trailing space ("定时:0:00 ").
    // When neither box is checked the text is empty, whatever the spin boxes hold.
    const struct {
        bool timed;
        int hour, minute;
        bool lasting;
        int seconds;
        const char* schedule;
    } cases[] = {
        {false, 8, 5, false, 300, ""},
        {true, 8, 5, true, 300, "定时:8:05 持续时间:300"},
        {true, 0, 0, false, 300, "定时:0:00 "},
        {false, 23, 59, true, 7200, "持续时间:7200"},
    };
    PresetPage& p = page();
    for (const auto& c : cases) {
        p.Button_Model_Modify->click();
        ASSERT_TRUE(editing());
        // Leading and trailing spaces in the name are kept as typed, and the name is stored as
        // GBK.
        p.Edit_ModelName->setText(" 名称 ");
        p.Edit_ModelMtrx->setText("1 3<");
        p.CheckBox_ModelTimer->setChecked(c.timed);
        p.SpinEdit_ModelTimer_Hour->setValue(c.hour);
        p.SpinEdit_ModelTimer_Minute->setValue(c.minute);
        p.CheckBox_ModelLastTime->setChecked(c.lasting);
        p.SpinEdit_ModelTimer_Sec->setValue(c.seconds);
        p.Button_Model_Update->click();
        // The routing "1 3<" is plain ASCII, so its GBK bytes equal the literal.
        EXPECT_EQ(entries().value(0), (PresetEntry{gbk(" 名称 "), "1 3<", gbk(c.schedule)}))
            << c.schedule;
        EXPECT_EQ(cell(1, 3), QString::fromUtf8(c.schedule));
        EXPECT_TRUE(showing());
    }
}

TEST_F(PresetWindow, SelectingARowReadsTheScheduleBack) {
    // Each case gives a schedule text and what the editor shows after the row is selected. A part
    // that cannot be read leaves its spin box at 11, 22 or 333. Values out of range are limited to
    // the spin boxes' range: "25:70" gives 23:59 and 99999 seconds gives 7200. "定时:8:x" sets only
    // the hour. When the duration part comes first, as in "持续时间:300 定时:8:05", the timed box stays
    // unchecked and the seconds stay 333.
    const struct {
        const char* schedule;
        bool timed;
        int hour, minute;
        bool lasting;
        int seconds;
    } cases[] = {
        // The spin edits hold 11, 22 and 333 before each row is selected.
        {"定时:18:30 持续时间:45", true, 18, 30, true, 45},
        {"持续时间:abc", false, 11, 22, true, 333},
        {"持续时间:99999", false, 11, 22, true, 7200},
        {"定时:25:70 ", true, 23, 59, false, 333},
        {"定时:8 ", true, 11, 22, false, 333},
        {"定时:x:05", true, 11, 22, false, 333},
        {"定时:8:x", true, 8, 22, false, 333},
        {"定时:08:05", true, 8, 5, false, 333},
        {"持续时间:300 定时:8:05", false, 11, 22, true, 333},
        {"", false, 11, 22, false, 333},
    };
    QList<PresetEntry> list;
    for (const auto& c : cases)
        list.append({QByteArray::number(list.size() + 1), "1 2", gbk(c.schedule)});
    startWith(list);
    PresetPage& p = page();
    const int n = static_cast<int>(list.size());
    for (int row = n; row >= 1; --row) { // every click lands on a row that is not current
        const auto& c = cases[row - 1];
        // The spin boxes are set to values that no case parses to, and each check box is set
        // opposite to its expected state, so every expectation below proves the click set it.
        p.SpinEdit_ModelTimer_Hour->setValue(11);
        p.SpinEdit_ModelTimer_Minute->setValue(22);
        p.SpinEdit_ModelTimer_Sec->setValue(333);
        p.CheckBox_ModelTimer->setChecked(!c.timed);
        p.CheckBox_ModelLastTime->setChecked(!c.lasting);
        clickRow(row);
        ASSERT_EQ(p.currentRow(), row);
        EXPECT_EQ(p.Edit_ModelName->text(), QString::number(row));
        EXPECT_EQ(p.CheckBox_ModelTimer->isChecked(), c.timed) << c.schedule;
        EXPECT_EQ(p.SpinEdit_ModelTimer_Hour->value(), c.hour) << c.schedule;
        EXPECT_EQ(p.SpinEdit_ModelTimer_Minute->value(), c.minute) << c.schedule;
        EXPECT_EQ(p.CheckBox_ModelLastTime->isChecked(), c.lasting) << c.schedule;
        EXPECT_EQ(p.SpinEdit_ModelTimer_Sec->value(), c.seconds) << c.schedule;
        // Up is enabled everywhere but row 1 and Down everywhere but the last row.
        EXPECT_EQ(p.Button_Model_Up->isEnabled(), row > 1);
        EXPECT_EQ(p.Button_Model_Down->isEnabled(), row < n);
        EXPECT_TRUE(showing());
    }
}

// Clicking the row that is already current reloads that row and discards typed text, but the
// editor stays open. Clicking the number column changes nothing. The Down key moves the current
// row just as a click does.
TEST_F(PresetWindow, CurrentRowFollowsClicksAndKeys) {
    startWith({entry("A", "1 1", ""), entry("B", "2 2", ""), entry("C", "3 3", "")});
    PresetPage& p = page();
    p.Button_Model_Modify->click();
    p.Edit_ModelName->setText("typed");
    clickRow(1); // the current row again: the typed text is dropped
    EXPECT_EQ(p.Edit_ModelName->text(), "A");
    // Reloading the current row leaves the editor open.
    EXPECT_TRUE(editing());

    clickRow(3, 0); // the fixed column selects nothing
    EXPECT_EQ(p.currentRow(), 1);

    // The grid needs focus so that the key press reaches it.
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Down);
    EXPECT_EQ(p.currentRow(), 2);
    EXPECT_EQ(p.Edit_ModelName->text(), "B");
    p.Edit_ModelMtrx->setText("9 9");
    p.Button_Model_Update->click(); // writes into the row now current
    EXPECT_EQ(entries().value(1), (PresetEntry{"B", "9 9", ""}));
    // Only row 2 changed; row 1, current when editing began, is untouched.
    EXPECT_EQ(entries().value(0), (PresetEntry{"A", "1 1", ""}));
}

// Append adds an empty entry at the end and opens it for editing. The check boxes are cleared, but
// the spin boxes keep values from the row that was current (7:15 and 60 from the loaded schedule).
TEST_F(PresetWindow, AppendGivesANewEditableRow) {
    QList<PresetEntry> list;
    for (int i = 1; i <= 9; ++i)
        list.append({QByteArray::number(i), "1 2", gbk("定时:7:15 持续时间:60")});
    startWith(list);
    PresetPage& p = page();
    p.Button_Model_Ins->click();
    EXPECT_EQ(rows(), 10);
    EXPECT_EQ(p.currentRow(), 10);
    EXPECT_EQ(cell(10, 0), "  10");
    EXPECT_EQ(entries().value(9), PresetEntry{});
    EXPECT_TRUE(editing());
    EXPECT_TRUE(p.Edit_ModelName->text().isEmpty());
    EXPECT_FALSE(p.CheckBox_ModelTimer->isChecked());
    EXPECT_FALSE(p.CheckBox_ModelLastTime->isChecked());
    EXPECT_EQ(p.SpinEdit_ModelTimer_Hour->value(), 7); // the spin edits are not reset
    EXPECT_EQ(p.SpinEdit_ModelTimer_Sec->value(), 60);
    EXPECT_TRUE(p.Button_Model_Up->isEnabled());
    EXPECT_FALSE(p.Button_Model_Down->isEnabled());
    // The grid selects the new row, at model index 9.
    const QModelIndexList selected = grid()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 9);
}

TEST_F(PresetWindow, DeleteKeepsRowsNumbersAndCurrentRow) {
    const QList<PresetEntry> three = {entry("A", "1", ""), entry("B", "2", ""),
                                      entry("C", "3", "")};
    // Deleting the only entry leaves one empty entry, never an empty list. Deleting the last row
    // makes the row above it current. Deleting another row keeps the same number current, which
    // then shows the next entry.
    const struct {
        QList<PresetEntry> list;
        int row;
        QList<PresetEntry> left;
        int current;
    } cases[] = {
        {{entry("A", "1 2", "持续时间:5")}, 1, {PresetEntry{}}, 1},
        {three, 3, {three[0], three[1]}, 2},
        {three, 1, {three[1], three[2]}, 1},
        {three, 2, {three[0], three[2]}, 2},
    };
    // Each case starts a new window, since startWith destroys the previous one.
    for (const auto& c : cases) {
        startWith(c.list);
        PresetPage& p = page();
        clickRow(c.row);
        p.Button_Model_Modify->click();
        p.Button_Model_Del->click();
        EXPECT_EQ(entries(), c.left);
        EXPECT_EQ(p.currentRow(), c.current);
        // The editor shows the entry now current and is closed again, even though Modify was
        // clicked before the delete.
        EXPECT_EQ(p.Edit_ModelName->text(), FromGbk(c.left[c.current - 1].name));
        EXPECT_EQ(grid()->selectionModel()->selectedRows().value(0).row(), c.current - 1);
        QList<QString> expectedNumbers;
        // Numbers are renumbered from 1 and padded to four characters.
        for (int k = 1; k <= c.left.size(); ++k)
            expectedNumbers.append(QString("%1").arg(k, 4));
        EXPECT_EQ(numbers(), expectedNumbers);
        EXPECT_TRUE(showing());
    }
}

// Up and Down swap the current entry with its neighbour, and the current row and selection move
// with it. The handlers are also called directly because a disabled button does not react to
// click().
TEST_F(PresetWindow, MovingSwapsEntriesAndTheSelectionFollows) {
    const QList<PresetEntry> list = {entry("A", "1", ""), entry("B", "2", ""), entry("C", "3", "")};
    startWith(list);
    PresetPage& p = page();
    clickRow(2);
    p.Button_Model_Up->click();
    EXPECT_EQ(entries(), (QList<PresetEntry>{list[1], list[0], list[2]}));
    EXPECT_EQ(p.currentRow(), 1);
    EXPECT_EQ(p.Edit_ModelName->text(), "B");
    EXPECT_FALSE(p.Button_Model_Up->isEnabled());
    EXPECT_EQ(numbers(), (QList<QString>{"   1", "   2", "   3"}));
    p.Button_Model_UpClick(); // on row 1: nothing
    EXPECT_EQ(p.currentRow(), 1);

    p.Button_Model_Modify->click();
    // Two moves down take B from row 1 to row 3, so the list order becomes A, C, B.
    p.Button_Model_Down->click();
    p.Button_Model_Down->click();
    EXPECT_EQ(entries(), (QList<PresetEntry>{list[0], list[2], list[1]}));
    EXPECT_EQ(p.currentRow(), 3);
    EXPECT_EQ(p.Edit_ModelName->text(), "B");
    EXPECT_FALSE(p.Button_Model_Down->isEnabled());
    EXPECT_TRUE(editing());     // moving leaves the editor's state alone
    p.Button_Model_DownClick(); // on the last row: nothing
    EXPECT_EQ(entries(), (QList<PresetEntry>{list[0], list[2], list[1]}));
    // The selection follows the moved entry to model row 2.
    EXPECT_EQ(grid()->selectionModel()->selectedRows().value(0).row(), 2);
}

// Switch sends the routing stored in the current entry, not the text in an open editor. "1 3<"
// with device id '*' gives the five bytes read back from the terminal. An entry with empty routing
// sends nothing.
TEST_F(PresetWindow, SwitchButtonSendsTheStoredRouting) {
    startWith({entry("A", "1 3<", ""), entry("empty", "", "")});
    PresetPage& p = page();
    p.Button_Model_Modify->click();
    p.Edit_ModelMtrx->setText("4 4"); // not written back: not used
    p.Button_ModelSwitch->click();
    // The sent view is expected to record the same frame as one text line.
    EXPECT_EQ(pty.readAtLeast(5, 3s), QByteArray("*\x01\x03<#"));
    EXPECT_TRUE(form->link().sentView().lines().contains("$2A$01$03$3C$23"));

    clickRow(2);
    // The sent view's line count measures whether a second frame went out.
    const qsizetype before = form->link().sentView().lineCount();
    p.Button_ModelSwitch->click();
    EXPECT_EQ(form->link().sentView().lineCount(), before);
}

// The file dialogs are replaced by lambdas that return a path; an empty string stands for a
// cancelled dialog. A saved file becomes the page's current file and is shown in the label.
TEST_F(PresetWindow, SaveAndOpenThroughTheButtons) {
    const QList<PresetEntry> list = {entry("早间", "1 1 2 2<", "定时:8:30 持续时间:300"),
                                     PresetEntry{}, entry("Loop A", "3 1 4 2[", "持续时间:60")};
    startWith(list);
    PresetPage& p = page();
    const QString target = path("saved.vxp");
    // The returned path does not exist yet, so saving asks nothing.
    p.SaveDialog1 = [&] { return target; };
    p.Button_SaveModel->click();
    // The saved bytes match the list as written with the fixed save time, including the empty
    // middle entry.
    EXPECT_EQ(readFile(target), PresetFileBytes(list, SavedAt));
    EXPECT_EQ(p.PresetFileName(), target);
    EXPECT_EQ(p.Label_FileNameModel->text(), target);
    EXPECT_TRUE(notes.shown.isEmpty()); // a new file: no question

    // Opening replaces the list; a shorter file leaves fewer rows.
    writeFile(path("two.vxp"), PresetFileBytes({list[2], list[0]}, SavedAt));
    p.OpenDialog1 = [&] { return path("two.vxp"); };
    p.Button_OpenModel->click();
    // Opening a two-entry file after a three-entry list leaves exactly two rows.
    EXPECT_EQ(entries(), (QList<PresetEntry>{list[2], list[0]}));
    EXPECT_EQ(p.PresetFileName(), path("two.vxp"));
    p.OpenDialog1 = [&] { return target; };
    p.Button_OpenModel->click();
    EXPECT_EQ(entries(), list);

    // A name that does not exist: one empty entry, no message.
    p.OpenDialog1 = [&] { return path("none.vxp"); };
    p.Button_OpenModel->click();
    // A missing file is not an error: the list becomes one empty entry, and the missing name
    // becomes the current file name.
    EXPECT_EQ(entries(), QList<PresetEntry>{PresetEntry{}});
    EXPECT_EQ(p.Label_FileNameModel->text(), path("none.vxp"));

    // Cancelled dialogs do nothing.
    p.OpenDialog1 = [] { return QString(); };
    p.SaveDialog1 = [] { return QString(); };
    p.Button_OpenModel->click();
    p.Button_SaveModel->click();
    // Neither cancelled dialog changes the file name or shows a message.
    EXPECT_EQ(p.PresetFileName(), path("none.vxp"));
    EXPECT_TRUE(notes.shown.isEmpty());
}

// Saving over an existing file asks a question through the recording notifier first. Answering no
// leaves the file and the current name unchanged; yes writes the file and takes its name.
TEST_F(PresetWindow, ReplacingAFileIsAskedFirst) {
    startWith({entry("A", "1 2", "")});
    PresetPage& p = page();
    const QString target = path("old.vxp");
    writeFile(target, "old contents");
    p.SaveDialog1 = [&] { return target; };

    // The recording notifier returns this answer to the question.
    notes.answer = false;
    p.Button_SaveModel->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].kind, "question");
    EXPECT_EQ(notes.shown[0].caption, "警告");
    EXPECT_EQ(notes.shown[0].text, "文件已存在，是否覆盖？");
    // The old contents remain after "no".
    EXPECT_EQ(readFile(target), "old contents");
    EXPECT_EQ(p.PresetFileName(), path("start.vxp"));
    EXPECT_EQ(p.Label_FileNameModel->text(), path("start.vxp"));

    notes.answer = true;
    p.Button_SaveModel->click();
    // One more question was shown before the file was written.
    EXPECT_EQ(notes.shown.size(), 2);
    EXPECT_EQ(readFile(target), PresetFileBytes({entry("A", "1 2", "")}, SavedAt));
    EXPECT_EQ(p.PresetFileName(), target);
}

// A save into a directory that does not exist, and an open of a directory, each show one error and
// leave the list and the file name as they were.
TEST_F(PresetWindow, FileErrorsAreShownAndChangeNothing) {
    const QList<PresetEntry> list = {entry("A", "1 2", ""), entry("B", "3 4", "")};
    startWith(list);
    PresetPage& p = page();

    // The missing folders are not created, so the write fails.
    p.SaveDialog1 = [&] { return path("missing/folder/x.vxp"); };
    p.Button_SaveModel->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].kind, "error");
    EXPECT_TRUE(notes.shown[0].text.contains(path("missing/folder/x.vxp")));
    EXPECT_EQ(p.PresetFileName(), path("start.vxp"));
    EXPECT_EQ(entries(), list);

    QDir(workDir.path()).mkdir("folder.vxp"); // exists, but cannot be read as a file
    p.OpenDialog1 = [&] { return path("folder.vxp"); };
    // The error replaces nothing: the list keeps both entries.
    p.Button_OpenModel->click();
    ASSERT_EQ(notes.shown.size(), 2);
    EXPECT_EQ(notes.shown[1].kind, "error");
    EXPECT_EQ(entries(), list);
    EXPECT_EQ(p.PresetFileName(), path("start.vxp"));
    EXPECT_EQ(p.Label_FileNameModel->text(), path("start.vxp"));
}

// With auto-scheduling on, both timers run. The one-second tick passes over row 1 because it has a
// timed part, and switches row 2 at once. Row 2 has no duration, so the duration timer stops and
// the schedule cursor rests past the end at 3. Switching auto-scheduling off stops both timers and
// puts the cursor back to 1.
TEST_F(PresetWindow, TimersSwitchAnUntimedEntryOnTheLine) {
    startWith({entry("never", "2 2", "定时:08:05 "), entry("now", "1 3<", "")});
    PresetPage& p = page();
    auto* minute = p.findChild<QTimer*>("Timer_ModelSchedule");
    auto* duration = p.findChild<QTimer*>("Timer_ModelLast");
    // click() rather than setChecked, so the check box's click handler runs.
    p.CheckBox_AutoSchedule->click();
    EXPECT_TRUE(minute->isActive());
    EXPECT_TRUE(duration->isActive());
    // The first duration tick, a second later, passes over the timed row and switches row 2;
    // having no duration, it stops the cycle.
    EXPECT_EQ(pty.readAtLeast(5, 5s), QByteArray("*\x01\x03<#"));
    EXPECT_TRUE(form->link().sentView().lines().contains("$2A$01$03$3C$23"));
    // The duration timer stops on its own within three seconds; the minute timer keeps running.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !duration->isActive(); }, 3000));
    EXPECT_TRUE(minute->isActive());
    EXPECT_EQ(p.scheduler().ScheduleCursor(), 3);

    p.CheckBox_AutoSchedule->click();
    EXPECT_FALSE(minute->isActive());
    EXPECT_FALSE(duration->isActive());
    // Turning auto-scheduling off resets the cursor to row 1.
    EXPECT_EQ(p.scheduler().ScheduleCursor(), 1);
    EXPECT_TRUE(notes.shown.isEmpty());
}

// The file shown, changed on disk by someone else: read again without a question when nothing is
// edited (panel 2 says so, the current row stays), asked about when an edit is pending ("no"
// keeps the edits and the same change is not asked about again, "yes" reads the file). The
// window's own save and a file that disappears change nothing.
TEST_F(PresetWindow, FileChangedOnDiskIsReadAgainOrAskedAbout) {
    startWith({entry("A", "1 2", ""), entry("B", "3 4", "")});
    const QString file = path("start.vxp");
    // The page's watcher of the shown file. check() asks it to look at the file again, and
    // lookPending() stays true until that look has finished.
    auto* watch = page().findChild<PresetFileWatch*>();
    ASSERT_NE(watch, nullptr);
    // Has the file looked at once more, as a repeated signal would.
    const auto lookAgain = [&] {
        watch->check();
        return QTest::qWaitFor([&] { return !watch->lookPending(); }, 5000);
    };
    clickRow(2);

    const QList<PresetEntry> second = {entry("A", "1 2", ""), entry("B2", "3 4", ""),
                                       entry("C", "2 2", "")};
    // The save time one second later makes the file's bytes differ from what was loaded.
    WritePresetFileBytes(file, PresetFileBytes(second, SavedAt.addSecs(1)));
    // With nothing edited, the changed file is read again without a question.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries() == second; }, 5000));
    EXPECT_TRUE(notes.shown.isEmpty());
    EXPECT_EQ(form->statusLine().panelText(2), "已重新读取在磁盘上被修改的预案文件 start.vxp");
    EXPECT_EQ(page().currentRow(), 2);
    EXPECT_EQ(page().Edit_ModelName->text(), "B2");
    // A reload clears the unsaved-edit state.
    EXPECT_FALSE(page().hasUnsavedEdit());

    // Each button that changes the list leaves an unsaved edit, as does the editor left open.
    const struct {
        const char* button;
        bool editorOpen;
    } edits[] = {{"Button_Model_Up", false}, {"Button_Model_Down", false},
                 {"Button_Model_Ins", true}, {"Button_Model_Modify", true},
                 {"Button_Model_Del", false}};
    for (const auto& e : edits) {
        // Reloading the file clears any unsaved edit left by the previous case before the next
        // button is tried.
        page().LoadPresetFile(file);
        ASSERT_FALSE(page().hasUnsavedEdit());
        clickRow(2);
        page().findChild<QPushButton*>(e.button)->click();
        EXPECT_TRUE(page().hasUnsavedEdit()) << e.button;
        // Closing the editor with Update does not clear the unsaved edit.
        if (e.editorOpen) page().Button_Model_Update->click();
        EXPECT_TRUE(page().hasUnsavedEdit()) << e.button;
    }

    // An edit pending, "no": the edits stay, and the same change is not asked about again.
    const QList<PresetEntry> edited = entries();
    // The loop left the list changed, so a reload would be visible in the entries.
    ASSERT_NE(edited, second);
    notes.answer = false;
    const QList<PresetEntry> third = {entry("D", "4 4", "")};
    test::writeFile(file, PresetFileBytes(third, SavedAt.addSecs(2))); // in place, as an editor
    // The question comes from the watcher without any call from the test, so the test waits for
    // it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notes.shown.isEmpty(); }, 5000));
    EXPECT_EQ(notes.shown[0].kind, "question");
    EXPECT_EQ(notes.shown[0].caption, "警告");
    EXPECT_EQ(notes.shown[0].text,
              "预案文件 start.vxp 已在磁盘上被修改。放弃未保存的修改并重新读取吗？");
    ASSERT_TRUE(lookAgain());
    // Looking at the same change again asks nothing more.
    EXPECT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(entries(), edited);
    EXPECT_TRUE(page().hasUnsavedEdit());

    // The next change, "yes": the file is read.
    notes.answer = true;
    const QList<PresetEntry> fourth = {entry("E", "1 1", ""), entry("F", "2 1", "")};
    // A different save time gives new bytes, so this change is new and is asked about again.
    WritePresetFileBytes(file, PresetFileBytes(fourth, SavedAt.addSecs(3)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries() == fourth; }, 5000));
    EXPECT_EQ(notes.shown.size(), 2);
    EXPECT_FALSE(page().hasUnsavedEdit());

    // The window's own save is no change by someone else; nor is a file that goes away.
    form->showStatus(QString());
    page().Button_Model_Del->click(); // row 2, still current across the reading
    page().SavePresetFile(file);
    // Saving to the shown file clears the unsaved edit.
    EXPECT_FALSE(page().hasUnsavedEdit());
    // The page's own save is not taken as a change by someone else: no question, and the list
    // stays.
    ASSERT_TRUE(lookAgain());
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(lookAgain());
    // Removing the file keeps the list and the status panel empty and shows no message.
    EXPECT_EQ(entries(), QList<PresetEntry>{fourth[0]});
    EXPECT_EQ(form->statusLine().panelText(2), "");
    EXPECT_EQ(notes.shown.size(), 2);
}

namespace {
// A file of many small entries, more than the page reads in one go.
QList<PresetEntry> manyEntries(int count) {
    // Names are numbered from 0. The second routing number cycles from 1 to 128, and odd entries
    // get a 60-second duration, so the file is large enough for the page to read it in the
    // background.
    QList<PresetEntry> list;
    for (int i = 0; i < count; ++i)
        list.append({gbk("预案 ") + QByteArray::number(i), "1 " + QByteArray::number(i % 128 + 1),
                     i % 2 ? gbk("持续时间:60") : QByteArray()});
    return list;
}
} // namespace

// A large file is read while the window goes on: the load returns at once, panel 2 tells the
// progress, the list stays as it was until the whole file is read and then becomes the file's
// at once, as after any load.
TEST_F(PresetWindow, LargeFileLoadsWhileTheWindowGoesOn) {
    const QList<PresetEntry> before = {entry("A", "1 2", "")};
    startWith(before);
    // 60000 entries are needed so that the file reaches the page's threshold for background
    // loading; the next assert checks that it does.
    const QList<PresetEntry> large = manyEntries(60000);
    const QByteArray bytes = PresetFileBytes(large, SavedAt);
    ASSERT_GE(bytes.size(), PresetPage::BackgroundLoadBytes);
    writeFile(path("large.vxp"), bytes);

    page().OpenDialog1 = [&] { return path("large.vxp"); };
    page().Button_OpenModel->click();
    // The click returns before the file has been read.
    ASSERT_TRUE(page().isLoading());
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(page().PresetFileName(), path("start.vxp"));
    EXPECT_TRUE(form->statusLine().panelText(2).startsWith("正在读取预案文件 " + path("large.vxp")))
        << form->statusLine().panelText(2).toStdString();
    // The page works meanwhile, on the list it has.
    page().Button_Model_Modify->click();
    EXPECT_TRUE(editing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page().isLoading(); }, 60000));
    // The whole list arrives at once, and the grid has one row per entry.
    EXPECT_EQ(entries(), large);
    EXPECT_EQ(rows(), 60000);
    // A four-digit number fills the padded width, so no leading spaces remain.
    EXPECT_EQ(cell(9999, 0), "9999");
    EXPECT_EQ(page().PresetFileName(), path("large.vxp"));
    EXPECT_EQ(page().Label_FileNameModel->text(), path("large.vxp"));
    // As after any load, row 1 is current and the editor is closed, even though Modify was clicked
    // while the file was loading.
    EXPECT_EQ(page().currentRow(), 1);
    EXPECT_EQ(page().Edit_ModelName->text(), "预案 0");
    EXPECT_TRUE(showing());
    EXPECT_EQ(form->statusLine().panelText(2), "");
    EXPECT_TRUE(notes.shown.isEmpty());

    // Saved again, the list gives the same file.
    page().SavePresetFile(path("again.vxp"));
    // Saving with the same fixed time reproduces the original bytes, so nothing was lost in the
    // background read.
    EXPECT_EQ(readFile(path("again.vxp")), bytes);
}

// A load given up for a later one never comes back; nor does one the window closed on.
TEST_F(PresetWindow, ALaterLoadWinsAndClosingGivesUpALoad) {
    // A second load gives up a background load that is still running, and destroying the window
    // gives up a load as well; neither load later delivers its entries or shows a message.
    startWith({entry("A", "1 2", "")});
    writeFile(path("large.vxp"), PresetFileBytes(manyEntries(60000), SavedAt));
    const QList<PresetEntry> small = {entry("B", "3 4", "")};
    writeFile(path("small.vxp"), PresetFileBytes(small, SavedAt));

    // The large file is read in the background.
    page().LoadPresetFile(path("large.vxp"));
    ASSERT_TRUE(page().isLoading());
    // The small file is below the threshold and is read before this call returns.
    page().LoadPresetFile(path("small.vxp")); // read at once, giving up the large one
    EXPECT_FALSE(page().isLoading());
    // Runs queued events so that any result already posted by the large load would arrive now and
    // show up in the checks below.
    QCoreApplication::processEvents(); // whatever the large load had sent on its way
    EXPECT_EQ(entries(), small);
    EXPECT_EQ(page().PresetFileName(), path("small.vxp"));
    EXPECT_EQ(form->statusLine().panelText(2), "");

    page().LoadPresetFile(path("large.vxp"));
    ASSERT_TRUE(page().isLoading());
    // Closing and destroying the window while the large file is loading must not leave a result or
    // a message behind.
    form->close();
    form.reset(); // the reading thread is given up and waited for
    QCoreApplication::processEvents();
    EXPECT_TRUE(notes.shown.isEmpty());
}

// A preset file saved as UTF-8 by an editor is read as the format says, and the window says once,
// in panel 2 and the log, that it looks like UTF-8 and wants saving as GBK. A GBK file says nothing.
TEST_F(PresetWindow, FileThatLooksLikeUtf8IsReadAndNamed) {
    // Log messages are captured only for the "ostrel.presets" category. After a UTF-8 file is
    // loaded, one line names the file and UTF-8; a GBK file adds nothing.
    startWith({entry("A", "1 2", "")});
    QStringList logged;
    // A function pointer handler cannot capture locals, so the list is reached through a static
    // pointer.
    static QStringList* sink = nullptr;
    sink = &logged;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (QByteArray(context.category) == "ostrel.presets") sink->append(message);
        });
    // The same text in UTF-8 and in GBK; only the UTF-8 file should produce the notice.
    const QByteArray utf8 = "预案: 早间\r\n1 1 2 2<\r\n定时:8:30\r\n";
    writeFile(path("utf8.vxp"), utf8);
    writeFile(path("gbk.vxp"), gbk("预案: 早间\r\n1 1 2 2<\r\n定时:8:30\r\n"));

    page().LoadPresetFile(path("utf8.vxp"));
    // The UTF-8 bytes are kept as parsed, not converted, so the entries equal ParsePresetFile on
    // the raw bytes.
    EXPECT_EQ(entries(), ParsePresetFile(utf8));
    EXPECT_EQ(form->statusLine().panelText(2),
              "预案文件 " + path("utf8.vxp") + " 看起来是 UTF-8 文本，预案名称无法识别；请另存为 GBK 编码");
    page().LoadPresetFile(path("gbk.vxp"));
    EXPECT_EQ(entries(), (QList<PresetEntry>{entry("早间", "1 1 2 2<", "定时:8:30")}));
    // The previous handler is restored before any assert that could end the test early.
    qInstallMessageHandler(previous);
    // Exactly one log line means the GBK load logged nothing.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].contains(path("utf8.vxp")) && logged[0].contains("UTF-8"))
        << logged[0].toStdString();
    EXPECT_TRUE(notes.shown.isEmpty());
}

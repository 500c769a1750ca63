// The window in each interface language: every text people read follows the language, while the
// bytes sent to the matrix and written to preset files stay the same in all of them.

#include "app/AboutPage.h"
#include "app/Application.h"
#include "app/ControlPage.h"
#include "app/Form1.h"
#include "app/PresetPage.h"
#include "app/SettingsPage.h"
#include "routing/SwitchVerifier.h"
#include "app/Widgets.h"
#include "panel/CrosspointPage.h"
#include "presets/PresetFile.h"
#include "protocol/TextUtils.h"
#include "support/PtyPair.h"
#include "support/TestFiles.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

class LanguageWindow : public test::WindowTest {
protected:
    // Back to the language the other suites expect, whatever a test chose.
    void TearDown() override {
        test::WindowTest::TearDown();
        InstallInterfaceLanguage("zh");
    }
    // The window in `lang` on the serial link, COM1 being `com1Path`.
    void start(const QString& lang, const QString& com1Path, char id = '*') {
        ASSERT_EQ(InstallInterfaceLanguage(lang), lang);
        test::MapComPort("COM1", com1Path);
        SystemData stored = serialOnCom1();
        stored.setDeviceId(id);
        stored.setMtrxKind("VGA-4x2");
        storeRecord(stored);
        prepareSettings();
        form = std::make_unique<TForm1>();
    }
};

class InterfaceTexts : public LanguageWindow, public ::testing::WithParamInterface<const char*> {
protected:
    bool english() const { return QString(GetParam()) == "en"; }
    QString pick(const QString& zh, const QString& en) const { return english() ? en : zh; }
};

TEST_P(InterfaceTexts, CaptionsHintsAndMessagesFollowTheLanguage) {
    // COM1 names no device: the port fails to open at start and says so in a box.
    start(GetParam(), workDir.path() + "/no-such-tty");

    const struct {
        const char* object;
        const char* property; // "text", "title" or "statusTip"
        QString zh, en;
    } texts[] = {
        {"GroupBox_CharSwitch", "title", "字符码方式切换", "Switch by text command"},
        {"Button_Switch", "text", "切换  ", "Switch"},
        {"SpinEdit_Input", "statusTip", "选择要切换的输入端口", "Choose the input port to switch"},
        {"GroupBox_Command", "title", "发送命令", "Send command"},
        {"Button_ClearRecv", "text", "清除", "Clear"},
        {"Memo_Send", "statusTip", "已发送的命令", "Commands sent"},
        {"Label11", "text", "切换方式：", "Switch:"},
        {"Label_CBtn_Port_X", "text", "输　入　端　口　号", "Input ports"},
        {"SpeedButton_BS_Fresh", "text", "刷新", "Refresh"},
        {"ComboBox_BS_SwitchMode", "statusTip",
         "指定切换方式，可以为全部切换、仅视频/VGA、仅音频方式",
         "What a click switches: all, video/VGA only or audio only"},
        {"Label_ModelName", "text", "预案名称：", "Name:"},
        {"CheckBox_ModelTimer", "text", "定时切换:", "At time:"},
        {"CheckBox_ModelLastTime", "text", "持续时间(秒):", "Duration (s):"},
        {"Label_ModelTimer_Sec", "text", "秒", "s"},
        {"Button_ModelSwitch", "text", "预案切换", "Apply"},
        {"CheckBox_AutoSchedule", "text", "开始预案的自动调度", "Run the preset schedule"},
        {"Button_SaveModel", "statusTip", "把当前在上面预案列表中的文件保存到磁盘",
         "Save the preset list above to a file"},
        {"GroupBox_Link", "title", "控制方式", "Connection"},
        {"RadioButton_RS232", "text", "直接通过串口", "Serial port"},
        {"RadioGroup_BaudRate", "title", "波特率", "Baud rate"},
        {"CheckBox_UseAsServer", "text", "作为矩阵控制服务器", "Act as matrix control server"},
        {"Label_ServerAddr", "text", "名称或IP地址：", "Host or IP:"},
        {"Button_GetMtrxKind", "text", "自动获取", "Detect"},
        {"ComboBox_ID", "statusTip", "设备为一个字符，指示要控制的矩阵；*为设备广播号",
         "One character naming the matrix; * addresses all"},
        {"Label_AboutVer", "text", "版本：2.1.0 [20080425]", "Version 2.1.0 [20080425]"},
        {"Memo_About", "statusTip", "软件说明及公司信息", "About the program and its maker"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.object);
        QObject* control = form->findChild<QObject*>(t.object);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->property(t.property).toString(), pick(t.zh, t.en));
    }

    const QStringList tabs =
        english() ? QStringList{"Control", "Crosspoints", "Presets", "Settings", "About"}
                  : QStringList{"矩阵控制", "按钮切换", "预案管理", "参数设置", "说明"};
    for (int i = 0; i < tabs.size(); ++i)
        EXPECT_EQ(form->pageControl().tabText(i), tabs[i]);
    const QAbstractItemModel* grid = form->presetPage().StringGrid1->model();
    EXPECT_EQ(grid->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              pick("自动调度", "Schedule"));
    EXPECT_EQ(form->crosspointPage().ComboBox_BS_SwitchMode->itemText(3),
              pick("仅音频", "Audio only"));
    EXPECT_EQ(form->settingsPage().RadioGroup_BaudRate->itemText(2), "19200");
    // The read-back result; one output of three digits fits its label unelided.
    EXPECT_EQ(SwitchVerifier::ResultText({{3, 1, 3}, {7, 2, 7}}),
              pick("核对不一致：输出 3, 7", "Mismatch at output 3, 7"));
    const QLabel* verify = form->crosspointPage().Label_Verify;
    EXPECT_LE(verify->fontMetrics().horizontalAdvance(SwitchVerifier::ResultText({{128, 1, 0}})),
              verify->width());

    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_EQ(notes.shown[0].caption, pick("错误", "Error"));
    EXPECT_EQ(notes.shown[0].text, pick("无法打开串口:COM1", "Cannot open serial port COM1"));

    // The status bar: the hint of the control under the pointer, and the ports of a panel cell.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // With OSTREL_SCREENSHOT_DIR set, each page is saved there, to look for clipped texts.
    if (const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR"); !dir.isEmpty())
        for (int page = 0; page < form->pageControl().count(); ++page) {
            form->pageControl().setCurrentIndex(page);
            const QString file = QString("%1/%2-page%3.png").arg(dir, GetParam()).arg(page);
            EXPECT_TRUE(form->grab().save(file)) << file.toStdString();
        }
    form->pageControl().setCurrentIndex(0);
    QWidget* send = form->controlPage().Button_Send;
    QTest::mouseMove(send, send->rect().center());
    EXPECT_EQ(form->statusLine().panelText(2),
              pick("向矩阵发送上面的命令", "Send the command above to the matrix"));
    CrosspointPage& panel = form->crosspointPage();
    panel.Image_BSMouseMove({}, panel.geometry().cellX(3) + 1, panel.geometry().cellY(2) + 1);
    EXPECT_EQ(form->statusLine().panelText(2),
              pick("输入端口号=3, 输出端口号=2", "Input=3, Output=2"));

    // Both axis captions, as the panel turns (VGA-4x2: inputs across; 2x8: outputs across).
    form->router().setDimensions({2, 8}, {});
    form->RebuildCrosspointPanel();
    EXPECT_EQ(panel.Label_CBtn_Port_X->text(), pick("输　出　端　口　号", "Output ports"));
    QString down;
    for (QLabel* l :
         {panel.Label10, panel.Label_CBtn_Port_Y, panel.Label12, panel.Label13, panel.Label14})
        down += l->text();
    EXPECT_EQ(down, pick("输入端口号", "IN"));

    // Qt's own texts speak the same language.
    QMessageBox box(QMessageBox::NoIcon, "?", "?", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().contains("是"), !english());
    EXPECT_EQ(QFileDialog::tr("Open"), pick("打开", "Open"));
}

// Every text the window shows people at this moment: captions, titles, hints, accessible names,
// list headers and cells, the text views, the status panels and the window's caption.
QStringList shownTexts(TForm1& form) {
    QStringList texts{form.windowTitle()};
    for (int panel = 0; panel < 3; ++panel)
        texts << form.statusLine().panelText(panel);
    for (QWidget* w : form.findChildren<QWidget*>()) {
        texts << w->statusTip() << w->toolTip() << w->accessibleName()
              << w->accessibleDescription();
        if (w->isWindow()) texts << w->windowTitle();
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
        if (auto* group = qobject_cast<QGroupBox*>(w)) texts << group->title();
        if (auto* edit = qobject_cast<QLineEdit*>(w)) texts << edit->placeholderText();
        if (auto* view = qobject_cast<QPlainTextEdit*>(w)) texts << view->toPlainText();
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i) << tabs->tabToolTip(i);
        if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
            const QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(); ++c)
                texts << model->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < std::min(model->rowCount(), 50); ++r)
                for (int c = 0; c < model->columnCount(); ++c)
                    texts << model->index(r, c).data().toString();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// Texts of preset files and schedules, the same in every language (they are bytes of the file).
const QStringList LanguageIndependent = {"预案:", "定时:", "持续时间:"};

// Chinese characters and the full-width punctuation that goes with them.
bool hasChinese(const QString& text) {
    QString rest = text;
    for (const QString& keyword : LanguageIndependent)
        rest.remove(keyword);
    return std::any_of(rest.begin(), rest.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 0x3000 && u <= 0x303F) || (u >= 0x3400 && u <= 0x9FFF) ||
               (u >= 0xFF00 && u <= 0xFFEF);
    });
}

// The help of each language: the one the window is in, naming the window's own controls in its
// quotes, and covering what a new operator needs.
TEST_P(InterfaceTexts, HelpInTheLanguageOfTheWindowNamesItsOwnControls) {
    // Installed as the package installs them: in the data folder, none beside the program.
    for (const char* name : {"Help.txt", "Help_en.txt"})
        ASSERT_TRUE(QFile::copy(QString(OSTREL_HELP_DIR "/") + name, dataDir.path() + "/" + name))
            << name;
    start(GetParam(), workDir.path() + "/no-such-tty");
    const QString help = form->aboutPage().Memo_About->toPlainText();
    EXPECT_TRUE(help.startsWith(pick("Ostrel 使用说明", "Using Ostrel"))) << help.left(80).toStdString();
    EXPECT_GT(help.count('\n'), 40);
    EXPECT_EQ(hasChinese(help), !english());

    // The links, switching, the grid, presets and the schedule, the server, the browser panel
    // and where the logs are; take, the history, salvos, the serial device and the language,
    // and the other ways in: the router protocols and MQTT.
    const QStringList topics =
        english() ? QStringList{"\"Settings\"", "\"Control\"", "\"Crosspoints\"", "\"Presets\"",
                                "schedule", "ostrel --server", "ostrel --http", "ostrel.log",
                                "QZ_send.log", "\"Take\"", "\"History…\"", "salvo",
                                "\"Web panel…\"", "\"Serial device:\"", "\"Language:\"",
                                "--videohub", "--mqtt"}
                  : QStringList{"“参数设置”", "“矩阵控制”", "“按钮切换”", "“预案管理”", "自动调度",
                                "ostrel --server", "ostrel --http", "ostrel.log", "QZ_send.log",
                                "“执行”", "“历史记录…”", "一组一起发出的切换", "“网页面板…”",
                                "“串口设备：”", "“界面语言：”", "--videohub", "--mqtt"};
    for (const QString& topic : topics)
        EXPECT_TRUE(help.contains(topic)) << topic.toStdString();

    // Whatever it quotes is a caption, title or page of the window in that language.
    QSet<QString> captions;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        if (auto* label = qobject_cast<QLabel*>(w)) captions << label->text().trimmed();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) captions << button->text().trimmed();
        if (auto* group = qobject_cast<QGroupBox*>(w)) captions << group->title().trimmed();
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                captions << combo->itemText(i).trimmed();
    }
    for (int i = 0; i < form->pageControl().count(); ++i)
        captions << form->pageControl().tabText(i);
    static const QRegularExpression quoted[] = {QRegularExpression("“([^”]+)”"),
                                                QRegularExpression("\"([^\"]+)\"")};
    int quotes = 0;
    for (auto it = quoted[english() ? 1 : 0].globalMatch(help); it.hasNext(); ++quotes) {
        const QString caption = it.next().captured(1);
        EXPECT_TRUE(captions.contains(caption)) << "quoted: " << caption.toStdString();
    }
    EXPECT_GT(quotes, 30);

    // With OSTREL_SCREENSHOT_DIR set, the page is saved there, to be looked at.
    if (const QString dir = qEnvironmentVariable("OSTREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        form->show();
        form->pageControl().setCurrentWidget(&form->aboutPage());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        const QString file = QString("%1/help-%2.png").arg(dir, GetParam());
        EXPECT_TRUE(form->grab().save(file)) << file.toStdString();
    }
}

// Driven through what an operator meets in the first hour (a device that goes away, a preset
// file that is a folder, a cell under the pointer, the port names), the window shows no text of
// the other language anywhere: in English no Chinese source text is left, and the status panels
// are wide enough for what they say.
TEST_P(InterfaceTexts, NothingIsLeftInTheOtherLanguage) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.isValid());
    const QString link = workDir.path() + "/matrix";
    ASSERT_TRUE(test::RepointLink(link, pty.slavePath()));
    start(GetParam(), link);
    ASSERT_TRUE(form->link().isPortOpen());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QStringList texts;

    // The device goes away: the port is waited for, and panel 1 says so.
    pty.closeMaster();
    QFile::remove(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->link().isReconnecting(); }, 5000));
    QTest::qWait(0);
    const QLabel* panel1 = form->findChild<QLabel*>("StatusLine_Panel1");
    ASSERT_NE(panel1, nullptr);
    EXPECT_EQ(panel1->text(), pick("COM1（等待重连）", "COM1 (reconnecting)"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return panel1->fontMetrics().horizontalAdvance(panel1->text()) <=
               panel1->contentsRect().width();
    }, 1000)) << "panel 1 cuts off " << panel1->text().toStdString();
    texts << shownTexts(*form);

    // A preset file that is a folder: an error box.
    form->presetPage().OpenDialog1 = [&] { return workDir.path(); };
    form->presetPage().Button_OpenModel->click();
    ASSERT_EQ(notes.shown.size(), 1);
    EXPECT_TRUE(notes.shown[0].text.startsWith(
        pick("无法读取预案文件 \"", "Cannot read the preset file \"")))
        << notes.shown[0].text.toStdString();

    // A large preset file reading, then one that looks like UTF-8: panel 2 says so.
    QList<PresetEntry> many;
    for (int i = 0; i < 60000; ++i)
        many.append({"P" + QByteArray::number(i), "1 2", {}});
    test::writeFile(workDir.path() + "/large.vxp", PresetFileBytes(many, QDateTime::currentDateTime()));
    form->presetPage().LoadPresetFile(workDir.path() + "/large.vxp");
    ASSERT_TRUE(form->presetPage().isLoading());
    texts << shownTexts(*form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->presetPage().isLoading(); }, 60000));
    test::writeFile(workDir.path() + "/utf8.vxp", "预案: 早间\r\n1 1\r\n\r\n");
    form->presetPage().LoadPresetFile(workDir.path() + "/utf8.vxp");
    EXPECT_TRUE(form->statusLine().panelText(2).contains("UTF-8"));
    texts << shownTexts(*form);

    // That file changed on disk while an edit is pending: a question, then panel 2.
    form->presetPage().Button_Model_Modify->click();
    test::writeFile(workDir.path() + "/utf8.vxp",
                    PresetFileBytes(QList<PresetEntry>{{"P", "1 2", {}}}, QDateTime::currentDateTime()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return form->presetPage().presetList().entry(1).name == "P"; }, 5000));
    ASSERT_EQ(notes.shown.size(), 2);
    EXPECT_TRUE(form->statusLine().panelText(2).contains("utf8.vxp") &&
                !form->statusLine().panelText(2).contains("UTF-8"))
        << form->statusLine().panelText(2).toStdString();
    texts << shownTexts(*form);

    // The crosspoint hover text, and the port names dialog.
    CrosspointPage& panel = form->crosspointPage();
    panel.Image_BSMouseMove({}, panel.geometry().cellX(2) + 1, panel.geometry().cellY(1) + 1);
    texts << shownTexts(*form);
    form->settingsPage().Button_PortNames->click();
    texts << shownTexts(*form);

    for (const auto& box : std::as_const(notes.shown))
        texts << box.caption << box.text;
    texts.removeAll(QString());
    ASSERT_GT(texts.size(), 300);
    for (const QString& text : std::as_const(texts)) {
        if (english())
            EXPECT_FALSE(hasChinese(text)) << "untranslated: " << text.toStdString();
        else
            EXPECT_FALSE(text.contains(QRegularExpression("\\b[A-Za-z]{3,}(?: [a-z]{2,}){2,}")))
                << "English in the Chinese window: " << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, InterfaceTexts, ::testing::Values("zh", "en"));

class LanguageBytes : public LanguageWindow {
protected:
    struct Session {
        QByteArray line;   // everything the window sent to the matrix
        QByteArray preset; // the preset file it saved
        int baud = 0;      // the speed after choosing the third item
    };

    // The same operator session in `lang`: every kind of command, a preset edited with a
    // schedule and saved, and a change of speed.
    Session run(const QString& lang) {
        test::PtyPair pty;
        EXPECT_TRUE(pty.isValid());
        start(lang, pty.slavePath(), 'A');
        Session s;
        if (!form) return s;
        ControlPage& control = form->controlPage();
        SettingsPage& settings = form->settingsPage();
        PresetPage& presets = form->presetPage();
        CrosspointPage& panel = form->crosspointPage();

        const struct {
            std::function<void()> act;
            QByteArray expected;
        } commands[] = {
            {[&] {
                 control.SpinEdit_Output->setValue(2);
                 control.SpinEdit_Input->setValue(3);
                 control.Button_Switch->click();
             },
             "A02<03!"},
            {[&] {
                 control.Edit_CMDBin->setText("1 2 [");
                 control.Button_SwitchBIN->click();
             },
             test::bytes({'A', 1, 2, '[', '#'})},
            {[&] {
                 control.Edit_CMD->setText("A01<04!");
                 control.Button_Send->click();
             },
             "A01<04!"},
            {[&] { settings.Button_SetID->click(); }, "*A!"},
            {[&] { settings.Button_GetID->click(); }, "*!"},
            {[&] { settings.Button_GetMtrxKind->click(); }, "*?!"},
            {[&] { // video only, then a click on input 3, output 1
                 panel.ComboBox_BS_SwitchMode->setCurrentIndex(1);
                 panel.Image_BSMouseMove({}, panel.geometry().cellX(3) + 1,
                                         panel.geometry().cellY(1) + 1);
                 panel.Image_BSMouseDown(Qt::LeftButton, {}, 0, 0);
             },
             "A01[03!"},
            {[&] {
                 presets.Button_Model_Modify->click();
                 presets.Edit_ModelName->setText("演播室 A");
                 presets.Edit_ModelMtrx->setText("1 2 3 4 {");
                 presets.CheckBox_ModelTimer->setChecked(true);
                 presets.SpinEdit_ModelTimer_Hour->setValue(8);
                 presets.SpinEdit_ModelTimer_Minute->setValue(5);
                 presets.CheckBox_ModelLastTime->setChecked(true);
                 presets.SpinEdit_ModelTimer_Sec->setValue(90);
                 presets.Button_Model_Update->click();
                 presets.Button_ModelSwitch->click();
             },
             test::bytes({'A', 1, 2, 3, 4, '{', '#'})},
        };
        for (const auto& c : commands) {
            c.act();
            const QByteArray sent = pty.readAtLeast(c.expected.size(), 3s);
            EXPECT_EQ(sent, c.expected) << lang.toStdString();
            s.line += sent;
        }

        presets.Button_Model_Ins->click();
        presets.Edit_ModelName->setText("Night");
        presets.Edit_ModelMtrx->setText("2 1");
        presets.CheckBox_ModelLastTime->setChecked(true);
        presets.Button_Model_Update->click();
        presets.saveClock = [] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)); };
        const QString path = workDir.path() + "/presets-" + lang + ".vxp";
        presets.SavePresetFile(path);
        s.preset = test::readFile(path);

        settings.RadioGroup_BaudRate->setItemIndex(2);
        s.baud = form->link().comm().device().baudRate();
        form.reset(); // before the pseudo-terminal goes
        return s;
    }
};

TEST_F(LanguageBytes, CommandsAndPresetFilesAreTheSameInEveryLanguage) {
    const Session zh = run("zh");
    const Session en = run("en");
    EXPECT_EQ(en.line, zh.line);
    EXPECT_EQ(en.preset, zh.preset);
    // The schedule the editor wrote keeps its markers in English too.
    EXPECT_TRUE(en.preset.contains(ToGbk("定时:8:05 持续时间:90\r\n")))
        << FromGbk(en.preset).toStdString();
    EXPECT_EQ(zh.baud, 19200);
    EXPECT_EQ(en.baud, 19200);
}

// The language comes from the argument, else from the [ui] group of the settings file.
TEST_F(LanguageWindow, SettingsFileChoosesTheLanguageWhenTheArgumentIsEmpty) {
    const struct {
        const char* stored; // nullptr: no entry
        const char* argument;
        const char* installed;
    } cases[] = {
        {nullptr, "", "zh"}, {"en", "", "en"},   {"EN", "", "en"},      {"zh", "", "zh"},
        {"fr", "", "zh"},    {"en", "zh", "zh"}, {nullptr, "en", "en"},
    };
    test::MapComPort("COM1", workDir.path() + "/no-such-tty");
    storeRecord(serialOnCom1());
    prepareSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + "/" + c.argument);
        {
            QSettings file(store.file(), QSettings::IniFormat);
            file.remove("ui");
            if (c.stored) file.setValue("ui/language", c.stored);
        }
        EXPECT_EQ(InstallInterfaceLanguage(c.argument), c.installed);
        TForm1 window;
        EXPECT_EQ(window.pageControl().tabText(2),
                  QString(c.installed) == "en" ? "Presets" : "预案管理");
    }
}

} // namespace

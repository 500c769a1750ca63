#pragma once

#include "presets/PresetFile.h"
#include "presets/PresetList.h"
#include "presets/Scheduler.h"
#include "Widgets.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace ostrel {

class PresetFileWatch;
class TForm1;

// The page "预案管理": the preset list, its item editor, the preset files and the scheduler.
// The list follows its file on disk: changed by someone else (this window's browser panel, a
// server on the same machine, an editor), the file is read again, after asking when the operator
// has an unsaved edit.
class PresetPage : public QWidget {
    Q_OBJECT
public:
    PresetPage(TForm1& form, QWidget* parent = nullptr);
    ~PresetPage() override;

    // Start-up: the list headers, then the preset file.
    void WritePresetHeaders();
    // Replaces the list with the entries of the file (one empty entry when there is no file).
    // A file that cannot be opened raises std::runtime_error and changes nothing. A file of
    // BackgroundLoadBytes or more is read on a thread of its own while the window stays usable,
    // its progress in panel 2; the list is replaced at once when it is read (the timers never see
    // half of it), and a file that fails on the way is reported then. A later load, or the page
    // going away, gives up one that is still reading.
    void LoadPresetFile(const QString& path);
    static constexpr qint64 BackgroundLoadBytes = 1024 * 1024;
    bool isLoading() const { return load_ != nullptr; }
    // Writes the list to the file, replacing it in one step. A failure raises
    // std::runtime_error and keeps PresetFileName.
    void SavePresetFile(const QString& path);
    QString PresetFileName() const { return presetFileName_; }
    // The operator changed the list since the file was last loaded or saved, or has the item
    // editor open (what it holds is in no list yet).
    bool hasUnsavedEdit() const;

    PresetList& presetList() { return *list_; }
    Scheduler& scheduler() { return *scheduler_; }
    // The current row of the list, 1 to its count.
    int currentRow() const { return currentRow_; }

    // The file dialogs: each returns the confirmed path, or an empty text when the operator
    // cancels. Replaceable, so the file buttons can run without a desktop.
    std::function<QString()> OpenDialog1;
    std::function<QString()> SaveDialog1;
    // The moment a save records in the file.
    std::function<QDateTime()> saveClock;

    void NumberPresetRows();
    void SetPresetEditorEnabled(bool enabled);
    void StringGrid1Click();
    void Button_Model_ModifyClick();
    void Button_Model_UpdateClick();
    void Button_Model_InsClick();
    void Button_Model_DelClick();
    void Button_Model_UpClick();
    void Button_Model_DownClick();
    void Button_ModelSwitchClick();
    void Button_OpenModelClick();
    void Button_SaveModelClick();
    void CheckBox_AutoScheduleClick();
    void Timer_ModelScheduleTimer();
    void Timer_ModelLastTimer();

    QTableView* StringGrid1 = nullptr;
    QLabel* Label_ModelName = nullptr;
    QLineEdit* Edit_ModelName = nullptr;
    QLabel* Label_ModelMtrx = nullptr;
    QLineEdit* Edit_ModelMtrx = nullptr;
    QLabel* Label_ModelTimer = nullptr;
    QCheckBox* CheckBox_ModelTimer = nullptr;
    SpinEdit* SpinEdit_ModelTimer_Hour = nullptr;
    QLabel* Label_ModelTimer_Hour = nullptr;
    SpinEdit* SpinEdit_ModelTimer_Minute = nullptr;
    QLabel* Label_ModelTimer_Minute = nullptr;
    QCheckBox* CheckBox_ModelLastTime = nullptr;
    SpinEdit* SpinEdit_ModelTimer_Sec = nullptr;
    QLabel* Label_ModelTimer_Sec = nullptr;
    QPushButton* Button_Model_Up = nullptr;
    QPushButton* Button_Model_Down = nullptr;
    QPushButton* Button_Model_Modify = nullptr;
    QPushButton* Button_Model_Update = nullptr;
    QPushButton* Button_Model_Ins = nullptr;
    QPushButton* Button_Model_Del = nullptr;
    QPushButton* Button_ModelSwitch = nullptr;
    QCheckBox* CheckBox_AutoSchedule = nullptr;
    QLabel* Label_FileNameModel = nullptr;
    QPushButton* Button_OpenModel = nullptr;
    QPushButton* Button_SaveModel = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct BackgroundLoad;

    void buildPage();
    // LoadPresetFile; `reload`: the file shown, changed on disk, which keeps the current row, and
    // a file that is gone by then leaves the list as it is.
    void loadFile(const QString& path, bool reload);
    void startBackgroundLoad(const QString& path, qint64 size, bool reload);
    void backgroundLoadEnded(quint64 generation);
    void showLoadProgress();
    void cancelLoad();
    // The list becomes the file's entries (none: no file), as a load ends.
    void takeLoaded(const QString& path, std::optional<PresetFileContents> contents, bool reload);
    // The file shown holds other contents than the list was loaded from or saved as.
    void presetFileChanged();
    void reloadPresetFile();
    // Makes `row` current; the selection handler runs only when the row changes.
    void makeCurrent(int row);
    // Sets the current row and the grid's selection without running the selection handler.
    void selectRow(int row);
    void onGridCurrentChanged(int row);
    void setPresetFileName(const QString& path);

    TForm1& form_;
    PresetList* list_;
    std::unique_ptr<QtScheduleTimer> Timer_ModelSchedule;
    std::unique_ptr<QtScheduleTimer> Timer_ModelLast;
    SystemScheduleClock clock_;
    std::unique_ptr<Scheduler> scheduler_;
    QString presetFileName_;
    PresetFileWatch* watch_;
    bool edited_ = false;             // the list changed since it was loaded or saved
    bool asking_ = false;             // the question about a changed file is open
    bool changedWhileAsking_ = false; // and the file changed again meanwhile
    RawText modelName_;    // Edit_ModelName as loaded from the list
    RawText modelRouting_; // Edit_ModelMtrx as loaded from the list
    int currentRow_ = 1;
    bool selecting_ = false;      // the grid follows a row set by the program
    bool pressOnCurrent_ = false; // the last mouse press hit the row that was already current
    std::unique_ptr<BackgroundLoad> load_;
    quint64 loads_ = 0; // background loads started, to know an ended one from its successor
    QTimer* loadProgress_ = nullptr;
};

} // namespace ostrel

/*
 * Builds and runs the preset page: a table view over a PresetList, an item editor below it, file
 * open and save buttons, and a Scheduler whose two timers switch the router. Rows are numbered
 * from 1 in currentRow_ and the list's entry calls, while model indexes count from 0, so each
 * crossing adds or subtracts one. Rows chosen by the program set selecting_ so the grid's
 * currentRowChanged does not run StringGrid1Click again; rows chosen by the operator come in
 * through onGridCurrentChanged. Small files are read on the page's thread, and larger ones on a
 * worker whose result is taken back on the page's thread by generation number. The PresetFileWatch
 * reports outside changes, which lead to a reload after asking about unsaved edits.
 */
#include "PresetPage.h"

#include "ErrorReport.h"
#include "Form1.h"
#include "Notifier.h"
#include "Widgets.h"
#include "presets/Logging.h"
#include "presets/PresetFile.h"
#include "presets/PresetFileEdit.h"
#include "presets/PresetFileName.h"
#include "presets/PresetFileWatch.h"
#include "presets/ScheduleText.h"
#include "protocol/TextUtils.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <atomic>
#include <thread>
#include <utility>

namespace ostrel {

namespace {
// Column 0 is the grid's fixed column: drawn like a header and never highlighted.
class FixedColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Only installed on column 0. Works on a copy of the option with the selected and focus states
    // removed, then paints the button brush under the default text painting, so the cell never
    // shows the row highlight or the focus frame.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem plain(option);
        plain.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        painter->fillRect(plain.rect, plain.palette.button());
        QStyledItemDelegate::paint(painter, plain, index);
    }
};

// Used for the hour (0 to 23, starting at 10), minute (0 to 59, starting at 30) and duration (1 to
// 7200, starting at 300) fields.
SpinEdit* spinEdit(const char* name, int low, int high, int value, QWidget* parent,
                   QRect geometry) {
    auto* s = new SpinEdit(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    s->setValue(value);
    s->setGeometry(geometry);
    return s;
}

// The hint goes into the status tip, which buildPage also reuses as the accessible description of
// the spin edits that follow the box.
QCheckBox* checkBox(const char* name, const QString& caption, const QString& hint, QWidget* parent,
                    QRect geometry) {
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    c->setStatusTip(hint);
    c->setGeometry(geometry);
    return c;
}

// Serves both file buttons, chosen by mode; the result is empty on cancel, otherwise the first
// selected path with the preset extension ensured.
QString runFileDialog(QWidget* parent, QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(QFileDialog::AnyFile); // a name that does not exist is accepted
    dialog.setNameFilter(PresetPage::tr("矩阵切换预案(*.vxp)"));
    // The extension is added below rather than by the dialog, which would add it in upper case
    // whatever the case of the file the operator meant.
    // Replacing a file is asked by the save button itself.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // An accepted dialog with no selected file counts as a cancel, so callers only test isEmpty().
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return WithPresetExtension(dialog.selectedFiles().first());
}

// Ticks have no caller to hand an error to: it is shown, and both timers run on.
template <typename F> void reportErrors(F&& work) {
    // Only exceptions derived from std::exception are caught and shown through notifier().
    try {
        work();
    } catch (const std::exception& e) {
        notifier().showError(ErrorText(e));
    }
}
} // namespace

// list_ and watch_ are created in the initializer list because buildPage gives list_ to the grid
// as its model, and the later connections and selectRow need the controls buildPage makes.
PresetPage::PresetPage(TForm1& form, QWidget* parent)
    : QWidget(parent), form_(form), list_(new PresetList(this)), watch_(new PresetFileWatch(this)) {
    setObjectName("TabSheet_Presets");
    buildPage();

    OpenDialog1 = [this] { return runFileDialog(this, QFileDialog::AcceptOpen); };
    SaveDialog1 = [this] { return runFileDialog(this, QFileDialog::AcceptSave); };
    saveClock = [] { return QDateTime::currentDateTime(); };

    // Both timers exist before the scheduler, which is handed references to them, to clock_ and to
    // *list_.
    Timer_ModelSchedule = std::make_unique<QtScheduleTimer>("Timer_ModelSchedule", this);
    Timer_ModelLast = std::make_unique<QtScheduleTimer>("Timer_ModelLast", this);
    scheduler_ = std::make_unique<Scheduler>(
        *Timer_ModelSchedule, *Timer_ModelLast, clock_, *list_,
        [this](const QByteArray& routing) {
            // The scheduler's switches are marked Origin::Scheduler, while the switch button uses
            // Origin::Preset.
            form_.router().switchPortList(routing, Origin::Scheduler);
        });
    connect(&Timer_ModelSchedule->timer(), &QTimer::timeout, this,
            &PresetPage::Timer_ModelScheduleTimer);
    connect(&Timer_ModelLast->timer(), &QTimer::timeout, this, &PresetPage::Timer_ModelLastTimer);
    loadProgress_ = new QTimer(this);
    loadProgress_->setInterval(100);
    connect(loadProgress_, &QTimer::timeout, this, &PresetPage::showLoadProgress);
    connect(watch_, &PresetFileWatch::changed, this, &PresetPage::presetFileChanged);
    // A browser's salvo is written while its request is answered: the file is looked at from
    // the event loop afterwards, never inside the request.
    connect(&form_.service().webPanel(), &WebPanel::presetFileWritten, this,
            [this] { watch_->check(); });

    // selectRow sets row 1 without calling StringGrid1Click, so the editor fields are not filled
    // from the list here.
    selectRow(1);
    NumberPresetRows();
    SetPresetEditorEnabled(false);
}

PresetPage::~PresetPage() {
    load_.reset(); // before the list it would have filled
}

void PresetPage::buildPage() {
    StringGrid1 = new QTableView(this);
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->setStatusTip(tr("预案列表"));
    StringGrid1->setAccessibleName(tr("预案列表"));
    StringGrid1->setTabKeyNavigation(false); // Tab goes on to the next control, as in the page's order
    StringGrid1->setGeometry(6, 6, 676, 196);
    StringGrid1->setModel(list_);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setItemDelegateForColumn(0, new FixedColumnDelegate(StringGrid1));
    StringGrid1->verticalHeader()->hide();
    StringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    StringGrid1->verticalHeader()->setDefaultSectionSize(20);
    StringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid1->horizontalHeader()->setHighlightSections(false);
    StringGrid1->horizontalHeader()->setSectionsClickable(false);
    StringGrid1->horizontalHeader()->setStretchLastSection(false);
    // Widths for the number, name, routing and schedule columns, 660 pixels in all inside the
    // 676-pixel view.
    const int widths[PresetList::ColumnCount] = {29, 211, 281, 139};
    for (int c = 0; c < PresetList::ColumnCount; ++c)
        StringGrid1->setColumnWidth(c, widths[c]);
    StringGrid1->setWordWrap(false);
    StringGrid1->setTextElideMode(Qt::ElideNone); // long texts are clipped by the cell
    // Presses land on the viewport rather than on the view, so the filter goes there to see them
    // before the view changes the selection.
    StringGrid1->viewport()->installEventFilter(this);
    // Model row 0 becomes page row 1; an invalid current index, as when the selection is cleared,
    // is ignored.
    connect(StringGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) onGridCurrentChanged(current.row() + 1);
            });
    // A click on a different row already ran StringGrid1Click through currentRowChanged. This path
    // only refreshes the editor when the press began on the row that was already current, and the
    // flag is cleared after each click so it never carries over.
    connect(StringGrid1, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (pressOnCurrent_ && index.isValid() && index.row() + 1 == currentRow_)
            StringGrid1Click();
        pressOnCurrent_ = false;
    });

    Label_ModelName = MakeLabel("Label_ModelName", tr("预案名称："), this, {8, 212, 70, 20});
    Edit_ModelName = new QLineEdit(this);
    Edit_ModelName->setObjectName("Edit_ModelName");
    Edit_ModelName->setStatusTip(tr("当前预案项的名称"));
    Edit_ModelName->setGeometry(78, 210, 200, 22);
    Label_ModelMtrx = MakeLabel("Label_ModelMtrx", tr("矩阵切换："), this, {290, 212, 70, 20});
    Edit_ModelMtrx = new QLineEdit(this);
    Edit_ModelMtrx->setObjectName("Edit_ModelMtrx");
    Edit_ModelMtrx->setStatusTip(tr("当前预案项对应的矩阵切换方式，可指定多对输出、输入端口，"
                                    "用空格隔开；在行末可指定切换类型：<[{"));
    Edit_ModelMtrx->setGeometry(360, 210, 322, 22);
    Label_ModelName->setBuddy(Edit_ModelName);
    Label_ModelMtrx->setBuddy(Edit_ModelMtrx);
    // textEdited fires only for the operator's typing, not for setText in StringGrid1Click, so
    // filling the editor does not call forget().
    connect(Edit_ModelName, &QLineEdit::textEdited, this, [this] { modelName_.forget(); });
    connect(Edit_ModelMtrx, &QLineEdit::textEdited, this, [this] { modelRouting_.forget(); });

    Label_ModelTimer = MakeLabel("Label_ModelTimer", tr("自动调度："), this, {8, 244, 70, 20});
    CheckBox_ModelTimer =
        checkBox("CheckBox_ModelTimer", tr("定时切换:"), tr("定时切换，只在指定的时刻才进行切换"),
                 this, {78, 242, 84, 22});
    SpinEdit_ModelTimer_Hour =
        spinEdit("SpinEdit_ModelTimer_Hour", 0, 23, 10, this, {164, 242, 48, 22});
    Label_ModelTimer_Hour = MakeLabel("Label_ModelTimer_Hour", tr("时"), this, {214, 244, 18, 20});
    SpinEdit_ModelTimer_Minute =
        spinEdit("SpinEdit_ModelTimer_Minute", 0, 59, 30, this, {234, 242, 48, 22});
    Label_ModelTimer_Minute =
        MakeLabel("Label_ModelTimer_Minute", tr("分"), this, {284, 244, 18, 20});
    CheckBox_ModelLastTime = checkBox("CheckBox_ModelLastTime", tr("持续时间(秒):"),
                                      tr("当前预案项的持续时间，到时后会自动进行下一预案项的切换"),
                                      this, {320, 242, 110, 22});
    SpinEdit_ModelTimer_Sec =
        spinEdit("SpinEdit_ModelTimer_Sec", 1, 7200, 300, this, {432, 242, 64, 22});
    Label_ModelTimer_Sec = MakeLabel("Label_ModelTimer_Sec", tr("秒"), this, {498, 244, 18, 20});
    // Each spin edit is named by the unit after it and described by the check box before it.
    Label_ModelTimer_Hour->setBuddy(SpinEdit_ModelTimer_Hour);
    Label_ModelTimer_Minute->setBuddy(SpinEdit_ModelTimer_Minute);
    Label_ModelTimer_Sec->setBuddy(SpinEdit_ModelTimer_Sec);
    // A spin edit has no text of its own to describe it, so it borrows the status tip of its check
    // box.
    SpinEdit_ModelTimer_Hour->setAccessibleDescription(CheckBox_ModelTimer->statusTip());
    SpinEdit_ModelTimer_Minute->setAccessibleDescription(CheckBox_ModelTimer->statusTip());
    SpinEdit_ModelTimer_Sec->setAccessibleDescription(CheckBox_ModelLastTime->statusTip());

    // The arrow captions say nothing to a screen reader, hence the separate accessible names.
    Button_Model_Up =
        MakeButton("Button_Model_Up", "↑", tr("把当前预案项向上移动一行"), this, {8, 276, 40, 28});
    Button_Model_Up->setAccessibleName(tr("上移"));
    Button_Model_Down = MakeButton("Button_Model_Down", "↓", tr("把当前预案项向下移动一行"), this,
                                   {52, 276, 40, 28});
    Button_Model_Down->setAccessibleName(tr("下移"));
    Button_Model_Modify =
        MakeButton("Button_Model_Modify", tr("编辑"),
                   tr("编辑、修改当前的预案项，修改完毕请按[更新]按钮"), this, {110, 276, 70, 28});
    Button_Model_Update =
        MakeButton("Button_Model_Update", tr("更新"),
                   tr("完成预案项的修改，并在预案列表中更新当前项"), this, {184, 276, 70, 28});
    Button_Model_Ins = MakeButton("Button_Model_Ins", tr("追加"),
                                  tr("在预案列表的末尾追加一个空的预案项，并允许编辑此项"), this,
                                  {272, 276, 70, 28});
    Button_Model_Del = MakeButton("Button_Model_Del", tr("删除"),
                                  tr("从预案列表中删除当前的预案项"), this, {346, 276, 70, 28});
    Button_ModelSwitch =
        MakeButton("Button_ModelSwitch", tr("预案切换"), tr("立即用当前的预案项制定的方式切换矩阵"),
                   this, {590, 276, 92, 28});

    CheckBox_AutoSchedule = checkBox("CheckBox_AutoSchedule", tr("开始预案的自动调度"),
                                     tr("指定或取消预案的自动调度"), this, {8, 320, 200, 22});

    MakeLabel(nullptr, tr("预案文件名："), this, {8, 358, 84, 20});
    Label_FileNameModel = MakeLabel("Label_FileNameModel", QString(), this, {92, 358, 590, 20});
    Label_FileNameModel->setStatusTip(tr("预案文件所在的目录及名称"));
    Button_OpenModel = MakeButton("Button_OpenModel", tr("打开预案文件"),
                                  tr("打开某个已存在的预案文件"), this, {8, 384, 120, 28});
    Button_SaveModel =
        MakeButton("Button_SaveModel", tr("保存预案文件"),
                   tr("把当前在上面预案列表中的文件保存到磁盘"), this, {136, 384, 120, 28});

    connect(Button_Model_Up, &QPushButton::clicked, this, &PresetPage::Button_Model_UpClick);
    connect(Button_Model_Down, &QPushButton::clicked, this, &PresetPage::Button_Model_DownClick);
    connect(Button_Model_Modify, &QPushButton::clicked, this,
            &PresetPage::Button_Model_ModifyClick);
    connect(Button_Model_Update, &QPushButton::clicked, this,
            &PresetPage::Button_Model_UpdateClick);
    connect(Button_Model_Ins, &QPushButton::clicked, this, &PresetPage::Button_Model_InsClick);
    connect(Button_Model_Del, &QPushButton::clicked, this, &PresetPage::Button_Model_DelClick);
    connect(Button_ModelSwitch, &QPushButton::clicked, this, &PresetPage::Button_ModelSwitchClick);
    connect(Button_OpenModel, &QPushButton::clicked, this, &PresetPage::Button_OpenModelClick);
    connect(Button_SaveModel, &QPushButton::clicked, this, &PresetPage::Button_SaveModelClick);
    connect(CheckBox_AutoSchedule, &QCheckBox::toggled, this,
            &PresetPage::CheckBox_AutoScheduleClick);
}

// Returning true swallows presses and double clicks on column 0 or below the last row, so the view
// neither changes the selection nor emits clicked. Any other press records whether it hit the row
// current before the press. For example, with row 3 current, a press on row 3 sets the flag and
// the click refreshes the editor; a press on row 5 clears it, and onGridCurrentChanged(5) does the
// work instead.
bool PresetPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGrid1->viewport() && (event->type() == QEvent::MouseButtonPress ||
                                               event->type() == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = StringGrid1->indexAt(mouse->position().toPoint());
        // The fixed column and the empty space below the rows select nothing.
        if (!index.isValid() || index.column() == 0) return true;
        pressOnCurrent_ = index.row() + 1 == currentRow_;
    }
    return QWidget::eventFilter(watched, event);
}

void PresetPage::WritePresetHeaders() {
    list_->setHeaders({"", tr("预案名称"), tr("矩阵切换"), tr("自动调度")});
}

// currentRow_ is set before the selection moves, and selecting_ is raised around it, so the
// currentRowChanged signal this causes is ignored. The previous value of selecting_ is restored
// rather than cleared. Column 1 is targeted because column 0 is the fixed column.
void PresetPage::selectRow(int row) {
    currentRow_ = row;
    const bool was = selecting_;
    selecting_ = true;
    const QModelIndex index = list_->index(row - 1, 1);
    StringGrid1->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
    StringGrid1->scrollTo(index);
    selecting_ = was;
}

// In Button_Model_UpClick and Button_Model_DownClick the target row always differs from the
// current one, so the editor is refilled there.
void PresetPage::makeCurrent(int row) {
    if (row == currentRow_) return;
    selectRow(row);
    StringGrid1Click();
}

// Ignores changes made by the program and repeats of the current row; only a row newly chosen in
// the grid refills the editor.
void PresetPage::onGridCurrentChanged(int row) {
    if (selecting_ || row == currentRow_) return;
    currentRow_ = row;
    StringGrid1Click();
}

void PresetPage::NumberPresetRows() {
    list_->NumberPresetRows();
}

// The editor fields and Update are enabled together and Modify the other way round, so exactly one
// of Modify and Update is usable at a time. hasUnsavedEdit reads Update's state as "the editor is
// open".
void PresetPage::SetPresetEditorEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{
             Label_ModelName, Edit_ModelName, Label_ModelMtrx, Edit_ModelMtrx, Label_ModelTimer,
             CheckBox_ModelTimer, SpinEdit_ModelTimer_Hour, Label_ModelTimer_Hour,
             SpinEdit_ModelTimer_Minute, Label_ModelTimer_Minute, CheckBox_ModelLastTime,
             SpinEdit_ModelTimer_Sec, Label_ModelTimer_Sec, Button_Model_Update})
        w->setEnabled(enabled);
    Button_Model_Modify->setEnabled(!enabled);
}

// Fills the editor from the entry at currentRow_. With three entries and row 3 current, Up is
// enabled and Down is not. Both check boxes are always set from the schedule text, but each spin
// edit changes only when the text holds its number, so an absent number keeps what the field
// showed before.
void PresetPage::StringGrid1Click() {
    const int r = currentRow_;
    const PresetEntry& e = list_->entry(r);
    Button_Model_Up->setEnabled(r > 1);
    Button_Model_Down->setEnabled(r < list_->count());
    Edit_ModelName->setText(modelName_.fill(e.name));
    Edit_ModelMtrx->setText(modelRouting_.fill(e.routing));
    const ScheduleReading reading = ReadScheduleText(e.schedule);
    CheckBox_ModelLastTime->setChecked(reading.lasting);
    if (reading.seconds)
        SpinEdit_ModelTimer_Sec->setValue(*reading.seconds); // brought into range by the spin edit
    CheckBox_ModelTimer->setChecked(reading.timed);
    if (reading.hour) SpinEdit_ModelTimer_Hour->setValue(*reading.hour);
    if (reading.minute) SpinEdit_ModelTimer_Minute->setValue(*reading.minute);
}

void PresetPage::Button_Model_ModifyClick() {
    SetPresetEditorEnabled(true);
}

// Name and routing go through the same RawText objects that filled the editor. The entry replaces
// the one at currentRow_, edited_ is set and the editor closes, which together keep hasUnsavedEdit
// true through the close.
void PresetPage::Button_Model_UpdateClick() {
    PresetEntry e;
    e.name = modelName_.bytes(Edit_ModelName->text());
    e.routing = modelRouting_.bytes(Edit_ModelMtrx->text());
    ScheduleFields fields;
    fields.timed = CheckBox_ModelTimer->isChecked();
    fields.hour = SpinEdit_ModelTimer_Hour->currentValue();
    fields.minute = SpinEdit_ModelTimer_Minute->currentValue();
    fields.lasting = CheckBox_ModelLastTime->isChecked();
    fields.seconds = SpinEdit_ModelTimer_Sec->currentValue();
    e.schedule = BuildScheduleText(fields);
    list_->setEntry(currentRow_, e);
    edited_ = true;
    SetPresetEditorEnabled(false);
}

// The append runs with selecting_ raised, so any selection movement inside the model does not
// refill the editor. The new last row is then selected, the editor filled from its empty entry and
// opened.
void PresetPage::Button_Model_InsClick() {
    {
        const bool was = selecting_;
        selecting_ = true;
        list_->appendEmpty();
        selecting_ = was;
    }
    edited_ = true;
    selectRow(list_->count());
    StringGrid1Click();
    SetPresetEditorEnabled(true);
    NumberPresetRows();
}

// The row after removal is qMin(r, count). Deleting row 5 of 5 leaves row 4 current; deleting row
// 2 of 5 keeps row 2, which now holds the old row 3.
void PresetPage::Button_Model_DelClick() {
    const int r = currentRow_;
    {
        const bool was = selecting_;
        selecting_ = true;
        list_->removeEntry(r);
        selecting_ = was;
    }
    edited_ = true;
    selectRow(qMin(r, list_->count()));
    StringGrid1Click();
    SetPresetEditorEnabled(false);
    NumberPresetRows();
}

// Row 1 cannot move up. Otherwise the entry is swapped with the one above, the current row follows
// it, and makeCurrent refreshes the Up and Down buttons for the new position.
void PresetPage::Button_Model_UpClick() {
    const int r = currentRow_;
    if (r <= 1) return;
    list_->swapEntries(r - 1, r);
    edited_ = true;
    makeCurrent(r - 1);
}

void PresetPage::Button_Model_DownClick() {
    const int r = currentRow_;
    if (r >= list_->count()) return;
    list_->swapEntries(r, r + 1);
    edited_ = true;
    makeCurrent(r + 1);
}

// Uses the routing stored in the list, not the text in the editor, so an edit not yet confirmed
// with Update is not switched.
void PresetPage::Button_ModelSwitchClick() {
    form_.router().switchPortList(list_->entry(currentRow_).routing, Origin::Preset);
}

bool PresetPage::hasUnsavedEdit() const {
    return edited_ || Button_Model_Update->isEnabled();
}

// The watch, the label and the browser panel are pointed at the same path together, so they never
// name different files.
void PresetPage::setPresetFileName(const QString& path) {
    presetFileName_ = path;
    watch_->setFile(path);
    Label_FileNameModel->setText(path);
    // Salvos saved from a browser go to the file the window shows.
    form_.service().webPanel().setPresetFile(path);
}

// A file read on a thread of its own. The thread only reads and parses into `contents` (or
// `error`); everything it hands over is taken on the page's thread once it has ended.
struct PresetPage::BackgroundLoad {
    QString path;
    // The file size when the load began; the divisor for the progress percentage.
    qint64 size = 0;
    // Compared in backgroundLoadEnded against load_ to discard a post from a load that has since
    // been replaced.
    quint64 generation = 0;
    // Bytes read so far, written by the worker and read by the progress timer while the worker
    // runs, hence atomic.
    std::atomic<qint64> done{0};
    // Set on the page's thread and read by the worker's progress callback, which stops reading
    // once it is set.
    std::atomic<bool> giveUp{false};
    bool reload = false;
    std::optional<PresetFileContents> contents;
    QString error;
    std::thread thread;

    // Setting giveUp first makes the worker stop after its current piece and return without
    // posting, so join does not wait for the whole file.
    ~BackgroundLoad() {
        giveUp = true;
        if (thread.joinable()) thread.join();
    }
};

void PresetPage::LoadPresetFile(const QString& path) {
    loadFile(path, false);
}

// A path that is not a regular file, or a file under BackgroundLoadBytes, is read here at once. A
// file of 1048575 bytes is read on this thread; one of 1048576 bytes goes to a worker.
void PresetPage::loadFile(const QString& path, bool reload) {
    cancelLoad(); // the later load is the one the operator wants
    // May throw: nothing has changed then.
    CheckPresetFile(path);
    const QFileInfo info(path);
    if (info.isFile() && info.size() >= BackgroundLoadBytes) {
        startBackgroundLoad(path, info.size(), reload);
        return;
    }
    takeLoaded(path, ReadPresetTexts(path), reload);
}

// generation is ++loads_, so the first load is 1 and each later one is distinct. The worker only
// touches the BackgroundLoad through `reading`, which load_ owns and which joins the thread in its
// destructor. A read error is kept as text for the page's thread. A worker that was given up
// returns without posting; otherwise backgroundLoadEnded is queued onto the page's thread. The
// first progress text is shown at once rather than after the first 100 ms tick.
void PresetPage::startBackgroundLoad(const QString& path, qint64 size, bool reload) {
    auto load = std::make_unique<BackgroundLoad>();
    load->path = path;
    load->size = size;
    load->reload = reload;
    load->generation = ++loads_;
    BackgroundLoad* reading = load.get();
    load->thread = std::thread([this, reading] {
        try {
            reading->contents = ReadPresetTexts(reading->path, [reading](qint64 done) {
                reading->done = done;
                return !reading->giveUp;
            });
        } catch (const std::exception& e) {
            reading->error = ErrorText(e);
        }
        if (reading->giveUp) return;
        const quint64 generation = reading->generation;
        QMetaObject::invokeMethod(
            this, [this, generation] { backgroundLoadEnded(generation); }, Qt::QueuedConnection);
    });
    load_ = std::move(load);
    showLoadProgress();
    loadProgress_->start();
}

void PresetPage::showLoadProgress() {
    if (!load_) return;
    // Integer percentage: 524288 bytes done of 2097152 gives 25. A size of 0 shows 0 rather than
    // dividing by zero.
    const qint64 percent = load_->size > 0 ? load_->done * 100 / load_->size : 0;
    form_.showStatus(tr("正在读取预案文件 %1：%2%").arg(load_->path).arg(percent));
}

// The worker posts as its last step, so the join here waits only for the thread to finish
// returning. load_ is moved out before takeLoaded runs, so isLoading() already reports false while
// the list is replaced.
void PresetPage::backgroundLoadEnded(quint64 generation) {
    // One given up meanwhile has been replaced by a later load, or by none.
    if (!load_ || load_->generation != generation) return;
    loadProgress_->stop();
    load_->thread.join();
    const std::unique_ptr<BackgroundLoad> load = std::move(load_);
    form_.showStatus(QString());
    if (!load->error.isEmpty()) {
        // Nobody asked for a reload: it says why it failed where it would have said it was done.
        if (load->reload)
            form_.showStatus(tr("无法重新读取在磁盘上被修改的预案文件：%1").arg(load->error));
        else
            notifier().showError(load->error);
        return;
    }
    if (load->giveUp) return;
    takeLoaded(load->path, std::move(load->contents), load->reload);
}

// Does nothing when no load runs; otherwise the progress text is cleared along with the load.
void PresetPage::cancelLoad() {
    if (!load_) return;
    loadProgress_->stop();
    load_.reset(); // gives up and waits for the thread, which stops after the piece it reads
    form_.showStatus(QString());
}

// A reload keeps the current row, clamped to the new count: with row 7 current and 4 entries in
// the file, row 4 becomes current, while a first load starts at row 1. The list is replaced with
// selecting_ raised. The watch is given the loaded digest after its file is set, so only later
// changes count as outside ones.
void PresetPage::takeLoaded(const QString& path, std::optional<PresetFileContents> contents,
                            bool reload) {
    if (reload && !contents) return; // gone meanwhile: the list stays
    const bool looksLikeUtf8 = contents && contents->looksLikeUtf8;
    const QByteArray digest = contents ? contents->digest : QByteArray();
    const int row = reload ? currentRow_ : 1;
    {
        const bool was = selecting_;
        selecting_ = true;
        list_->replaceAll(contents ? std::move(contents->texts) : PresetTexts{});
        selecting_ = was;
    }
    NumberPresetRows();
    setPresetFileName(path);
    watch_->setKnown(digest);
    edited_ = false;
    selectRow(qMin(row, list_->count()));
    StringGrid1Click();
    SetPresetEditorEnabled(false);
    form_.service().webPanel().setPresetsLookLikeUtf8(looksLikeUtf8);
    if (reload)
        form_.showStatus(
            tr("已重新读取在磁盘上被修改的预案文件 %1").arg(QFileInfo(path).fileName()));
    if (looksLikeUtf8) {
        // Said once, where the operator looks and where a later reader of the log does.
        form_.showStatus(tr("预案文件 %1 看起来是 UTF-8 文本，预案名称无法识别；请另存为 GBK 编码")
                             .arg(path));
        LogUtf8PresetFile(path);
    }
}

// The lock is acquired before the bytes are built and written. saveClock supplies the recorded
// moment. If the write throws, the file name, the known digest and edited_ all stay as they were.
void PresetPage::SavePresetFile(const QString& path) {
    // The browser panel may be writing the same file: never at the same moment.
    PresetFileLock lock(path);
    lock.acquire();
    const QByteArray bytes = PresetFileBytes(list_->texts(), saveClock());
    WritePresetFileBytes(path, bytes);
    setPresetFileName(path);
    // What this save wrote is no change by someone else.
    watch_->setKnown(PresetFileDigest(bytes));
    edited_ = false;
}

// Walkthrough: with no unsaved edit, the file is reloaded at once. With one, a yes reloads. A no
// keeps the edits unless another change arrived while the question was open, in which case the
// question is asked again. A load of this same file under way skips the question and is restarted
// by the reload.
void PresetPage::presetFileChanged() {
    // The open question is answered first; a change meanwhile is asked about after a "no".
    if (asking_) {
        changedWhileAsking_ = true;
        return;
    }
    // Another file being opened is about to replace the list anyway.
    if (load_ && load_->path != presetFileName_) return;
    // A load of this file under way would replace the edits anyway: it starts again instead.
    while (hasUnsavedEdit() && !load_) {
        asking_ = true;
        const bool drop = notifier().askYesNo(
            tr("警告"), tr("预案文件 %1 已在磁盘上被修改。放弃未保存的修改并重新读取吗？")
                            .arg(QFileInfo(presetFileName_).fileName()));
        asking_ = false;
        if (drop) break;
        // Kept: this change is not asked about again, a later one is.
        if (!std::exchange(changedWhileAsking_, false)) return;
    }
    changedWhileAsking_ = false;
    reloadPresetFile();
}

// The operator did not ask for this read, so a failure goes to the status bar instead of an error
// dialog.
void PresetPage::reloadPresetFile() {
    try {
        loadFile(presetFileName_, true);
    } catch (const std::exception& e) {
        form_.showStatus(tr("无法重新读取在磁盘上被修改的预案文件：%1").arg(ErrorText(e)));
    }
}

void PresetPage::Button_OpenModelClick() {
    const QString path = OpenDialog1();
    if (path.isEmpty()) return;
    reportErrors([&] { LoadPresetFile(path); });
}

// Overwriting is confirmed here, because runFileDialog turns off the dialog's own overwrite
// question.
void PresetPage::Button_SaveModelClick() {
    const QString path = SaveDialog1();
    if (path.isEmpty()) return;
    if (QFileInfo::exists(path) && !notifier().askYesNo(tr("警告"), tr("文件已存在，是否覆盖？")))
        return;
    reportErrors([&] { SavePresetFile(path); });
}

// Connected to toggled, so a change made through setChecked reaches the scheduler as well as a
// click.
void PresetPage::CheckBox_AutoScheduleClick() {
    scheduler_->setAutoSchedule(CheckBox_AutoSchedule->isChecked());
}

// Both timer handlers run the scheduler through reportErrors, so a failing tick shows an error and
// the timers keep running.
void PresetPage::Timer_ModelScheduleTimer() {
    reportErrors([this] { scheduler_->Timer_ModelScheduleTimer(); });
}

void PresetPage::Timer_ModelLastTimer() {
    reportErrors([this] { scheduler_->Timer_ModelLastTimer(); });
}

} // namespace ostrel

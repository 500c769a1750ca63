#include "Form1.h"

#include "AboutPage.h"
#include "Application.h"
#include "ControlPage.h"
#include "ErrorReport.h"
#include "HintTracker.h"
#include "HistoryDialog.h"
#include "Notifier.h"
#include "settings/RegUtil.h"
#include "PresetPage.h"
#include "routing/RoutingHistory.h"
#include "SettingsPage.h"
#include "routing/SwitchVerifier.h"
#include "Widgets.h"
#include "panel/CrosspointPage.h"
#include "protocol/Commands.h"
#include "protocol/MatrixKind.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "settings/HistorySettings.h"
#include "settings/LinkSettings.h"
#include "settings/ProgramFiles.h"
#include "settings/UiSettings.h"
#include "web/Logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>
#include <QFileInfo>
#include <QDir>
#include <QSaveFile>
#include <QTimer>
#include <memory>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <algorithm>

namespace ostrel {

namespace {
// The bounds the sent view is kept to on the serial link.
constexpr qsizetype TrimAbove = 200, TrimTo = 190;

// A failing start-up step is reported and the sequence goes on, so every control is still
// filled from the settings and the settings stored at shutdown keep their values.
template <typename F> void runStep(F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        notifier().showError(ErrorText(e));
    }
}

// A selector whose text is no whole number (emptied, or left half typed) is stored as 1.
int selectorValue(const QSpinBox* selector) {
    bool whole = false;
    selector->cleanText().toInt(&whole);
    return whole ? selector->value() : 1;
}

void writeLog(const QString& path, const QList<QByteArray>& lines) {
    if (lines.isEmpty() || path.isEmpty()) return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    for (const QByteArray& line : lines) {
        file.write(line);
        file.write("\r\n");
    }
    file.commit();
}
} // namespace

TForm1::TForm1(const QStringList& arguments, const ServerSettings& server, const QString& dialect,
               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      service_(server), session_(SessionState::restore()) {
    buildWindow();
    wireRouter();
    wireUndo();
    // The core and the link hold the stored values before the controls show them.
    session_.handTo(service_);
    const LinkSettings linkSettings = LinkSettings::loadStored();
    link().setNetworkReplies(linkSettings.networkReplies);
    link().setReconnect(linkSettings.reconnect);
    link().setPacing(std::chrono::milliseconds(linkSettings.pacingMs));
    connect(page1_->SpinEdit_Poll, &QSpinBox::valueChanged, &poller(), &RoutingPoller::setSeconds);
    page1_->SpinEdit_Poll->setValue(linkSettings.pollSeconds);
    connect(page1_->CheckBox_Verify, &QCheckBox::toggled, this, [this](bool on) {
        const bool marked = !page1_->verifyMarks().isEmpty();
        router().setVerify(on);
        if (!on && marked) RebuildCrosspointPanel();
    });
    page1_->CheckBox_Verify->setChecked(linkSettings.verify);
    connect(page1_->CheckBox_Zoom, &QCheckBox::toggled, this, &TForm1::SetZoomedWindow);
    page1_->CheckBox_Zoom->setChecked(UiSettings::loadStored().zoom);
    page1_->CheckBox_QueryAtStart->setChecked(linkSettings.queryAtStart);
    // Before the port opens, so that it opens at the speed and framing the matrix expects.
    page3_->StartDialect(dialect);
    FormCreate(arguments);
    // From here on the selectors and the grid follow the core's dimensions, whoever changed
    // them; the start-up sequence applied the stored model itself.
    connect(&router(), &Router::dimensionsChanged, this, [this] {
        if (!applyingModel_) FollowDimensions();
    });
    if (linkSettings.queryAtStart) QueryRoutingOnceOpen();
}

void TForm1::QueryRoutingOnceOpen() {
    // The network link is usable as soon as it names a server; the serial one once its port is
    // open, which a device awaited by reconnecting may be only later. After the event loop
    // starts, so that a failure shows in the window and not before it.
    const auto ready = [this] {
        return link().serialLink() ? link().isPortOpen()
                                   : !page3_->Edit_ServerName->text().trimmed().isEmpty();
    };
    auto* once = new QObject(this); // ends both connections when it goes
    const auto asked = std::make_shared<bool>(false);
    const auto askWhenReady = [this, ready, once, asked] {
        if (*asked || !ready()) return;
        *asked = true;
        once->deleteLater();
        router().queryRouting();
    };
    connect(&link(), &MatrixLink::portStateChanged, once, askWhenReady);
    QTimer::singleShot(0, once, askWhenReady);
}

TForm1::~TForm1() {
    service_.stopServing();
}

void TForm1::wireRouter() {
    Router& core = router();
    core.setDeviceIdText(page3_->DeviceIdText());
    service_.setPresets(&page2_->presetList());
    if (const HistorySettings kept = HistorySettings::loadStored(); kept.enabled)
        service_.openHistory({kept.effectivePath(), kept.maxDays, kept.maxRows});
    // The model a matrix reports shows as it came, in the model field and panel 0; the core
    // takes its dimensions, which the selectors and the grid then follow.
    connect(&service_, &MatrixService::modelReported, this, [this](const QByteArray& model) {
        {
            QSignalBlocker block(page3_->ComboBox_MtrxKind);
            page3_->ComboBox_MtrxKind->setEditText(FromGbk(model));
        }
        StatusLine_->setPanelText(0, page3_->ComboBox_MtrxKind->currentText());
    });
    connect(&service_, &MatrixService::received, this, [this](const QByteArray& text) {
        // Unpolled, the received view keeps every line; polling adds one per interval for as
        // long as the window runs, so then it is kept to the sent view's bounds.
        if (poller().seconds() > 0) link().recvView().trim(TrimAbove, TrimTo);
        link().recvView().append(text);
    });
    connect(&service_, &MatrixService::replyNotUnderstood, this,
            [](const QString& error, bool again) {
                if (!again) notifier().showError(error);
            });
    connect(&core, &Router::polling, this, [this] {
        // The serial link trims the sent view on every command; the network link does not, and
        // a window that polls for days must not grow it without bound.
        if (!link().serialLink()) link().sentView().trim(TrimAbove, TrimTo);
    });
    // A press on the grid redraws its own two cells.
    connect(&core, &Router::routingChanged, this, [this] {
        if (!page1_->isSwitching()) RebuildCrosspointPanel();
    });
    connect(&core, &Router::verifyChanged, this, &TForm1::ShowVerifyResult);
    connect(&core, &Router::deviceIdChanged, this, [this] {
        if (page3_->DeviceIdText() != router().deviceIdText())
            page3_->SetDeviceIdText(router().deviceIdText());
    });
    connect(&core, &Router::message, this, [this](Origin origin, const QString& text) {
        // A browser, a router client and the broker hear of their own refusals; the window's
        // panel tells the operator of theirs.
        if (origin != Origin::Browser && origin != Origin::Videohub && origin != Origin::Mqtt &&
            origin != Origin::Swp08)
            showStatus(text);
    });
    connect(&service_, &MatrixService::webListening, this,
            [](quint16 port) { qCInfo(lcWeb).noquote() << "browser panel on port" << port; });
    const auto namesShown = [this] { page0_->ShowPortNames(); };
    connect(&core, &Router::namesChanged, this, namesShown);
    connect(&core, &Router::locksChanged, this, namesShown);
}

void TForm1::buildWindow() {
    setObjectName("Form1");
    setWindowTitle(tr("Ostrel  （Ver 2.1.0 [2008.4.25]）"));
    setFixedSize(DesignedWidth, DesignedHeight);
    setWindowIcon(ProgramIcon());

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(0, 0, 692, 446);
    StatusLine_ = new StatusLine(this);
    StatusLine_->setObjectName("StatusLine");
    StatusLine_->setGeometry(0, 447, 692, 19);

    page0_ = new ControlPage(*this);
    CrosspointPage::Hooks hooks;
    hooks.showStatus = [this](const QString& text) { StatusLine_->setPanelText(2, text); };
    hooks.refresh = [this] { router().queryRouting(); };
    hooks.showHistory = [this] { ShowHistory(); };
    page1_ = new CrosspointPage(router(), hooks);
    page2_ = new PresetPage(*this);
    page3_ = new SettingsPage(*this);
    page4_ = new AboutPage;
    PageControl1->addTab(page0_, tr("矩阵控制"));
    PageControl1->addTab(page1_, tr("按钮切换"));
    PageControl1->addTab(page2_, tr("预案管理"));
    PageControl1->addTab(page3_, tr("参数设置"));
    PageControl1->addTab(page4_, tr("说明"));
    for (QWidget* page : {static_cast<QWidget*>(page0_), static_cast<QWidget*>(page1_),
                          static_cast<QWidget*>(page2_), static_cast<QWidget*>(page3_),
                          static_cast<QWidget*>(page4_)})
        DescribeControls(page);
}

void TForm1::wireUndo() {
    QPushButton* undo = page1_->SpeedButton_BS_Undo;
    undo->setEnabled(false);
    connect(undo, &QPushButton::clicked, this, [this] { router().undo(); });
    connect(&routingHistory().stack(), &QUndoStack::canUndoChanged, undo, &QWidget::setEnabled);
    // The keys act on the two pages that switch; a text field with the focus keeps them for
    // its own text.
    undoShortcut_ = new QShortcut(QKeySequence::Undo, this);
    redoShortcut_ = new QShortcut(QKeySequence::Redo, this);
    connect(undoShortcut_, &QShortcut::activated, this, [this] { router().undo(); });
    connect(redoShortcut_, &QShortcut::activated, this, [this] { router().redo(); });
    const auto followPage = [this] {
        QWidget* page = PageControl1->currentWidget();
        const bool switching = page == page0_ || page == page1_;
        undoShortcut_->setEnabled(switching);
        redoShortcut_->setEnabled(switching);
    };
    connect(PageControl1, &QTabWidget::currentChanged, this, followPage);
    followPage();
}

void TForm1::showStatus(const QString& text) {
    StatusLine_->setPanelText(2, text);
}

void TForm1::FormCreate(const QStringList& arguments) {
    const SystemData& stored = session_.record();
    const FileLocations files = ProgramFileLocations();

    // 1-3: optional files beside the program (or installed with it); one that cannot be read is
    // skipped.
    if (const QString help = OptionalFilePath(files, "Help.txt"); !help.isEmpty())
        page4_->loadHelp(help);
    QImage picture;
    if (const QString set = OptionalFilePath(files, "Btn_Set.bmp");
        !set.isEmpty() && picture.load(set))
        page1_->setSetPicture(picture);
    if (const QString unset = OptionalFilePath(files, "Btn_Unset.bmp");
        !unset.isEmpty() && picture.load(unset))
        page1_->setUnsetPicture(picture);

    // The names and locks before anything shows or switches a port.
    runStep([&] {
        router().setNames(PortNames::loadStored());
        page0_->ShowPortNames();
    });
    // From here on every change of a name or a lock is kept for the next start.
    const auto keepNames = [this] { router().names().saveStored(); };
    connect(&router(), &Router::namesChanged, this, keepNames);
    connect(&router(), &Router::locksChanged, this, keepNames);
    runStep([&] { move(stored.WindowLeft(), stored.WindowTop()); });                     // 4
    runStep([&] { page3_->RadioGroup_BaudRate->setItemIndex(stored.BaudRateIndex()); }); // 5
    runStep([&] {                                                                        // 6
        const int page = stored.ActivePage();
        if (page >= 0 && page <= 4) PageControl1->setCurrentIndex(page);
    });
    runStep([&] { // 7: still within the initial range 1..96
        page0_->SpinEdit_Output->setValue(stored.OutputPort());
        page0_->SpinEdit_Input->setValue(stored.InputPort());
    });
    runStep([&] { // 8
        if (stored.SerialLink())
            page3_->RadioButton_RS232->setChecked(true);
        else
            page3_->RadioButton_LAN->setChecked(true);
    });
    runStep([&] { page3_->RadioGroup_ComPort->setItemIndex(stored.ComPortIndex()); }); // 9
    runStep([&] {                                                                      // 10
        {
            QSignalBlocker block(page3_->ComboBox_MtrxKind);
            page3_->ComboBox_MtrxKind->setEditText(FromGbk(stored.MtrxKind()));
        }
        page3_->ComboBox_MtrxKindChange();
    });
    runStep([&] { page3_->Edit_ServerName->setText(FromGbk(stored.ServerName())); }); // 11
    runStep([&] { page3_->CheckBox_UseAsServer->setChecked(stored.UseAsServer()); }); // 12
    runStep([&] { page3_->UpdateServerState(); });                                    // 13
    runStep([&] { page3_->SetLinkControlsEnabled(link().serialLink()); });            // 14
    runStep([&] { page3_->SetDeviceIdText(QByteArray(1, stored.DeviceId())); }); // 15
    runStep([&] { page0_->Edit_CMD->setText(FromGbk(stored.CommandText())); }); // 16
    runStep([&] { page2_->WritePresetHeaders(); });                             // 17
    // 18-19: the first command-line argument names the preset file; others are ignored.
    const QString presetFile = arguments.isEmpty() ? QString("Tavrix.QPL") : arguments.first();
    runStep([&] { page2_->LoadPresetFile(presetFile); });
    runStep([&] { // 20
        auto* tracker = new HintTracker(this, [this](const QString& hint) { DisplayHint(hint); });
        qApp->installEventFilter(tracker);
    });
}

void TForm1::DisplayHint(const QString& hint) {
    StatusLine_->setPanelText(2, hint);
}

void TForm1::SetZoomedWindow(bool zoomed) {
    const bool shown = isVisible();
    if (zoomed) {
        const UiSettings ui = UiSettings::loadStored();
        setMinimumSize(DesignedWidth, DesignedHeight);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        setWindowFlag(Qt::WindowMaximizeButtonHint, true);
        if (ui.zoomedSize.isValid()) resize(ui.zoomedSize.expandedTo(minimumSize()));
        if (ui.zoomedMaximized) setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        // Remembered before it goes back to the designed size.
        if (zoomedShown_) storeZoomedWindow();
        setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
        setFixedSize(DesignedWidth, DesignedHeight);
    }
    zoomedShown_ = zoomed;
    // A change of the window's flags hides it.
    if (shown && !isVisible()) show();
}

void TForm1::storeZoomedWindow() {
    const bool maximized = isMaximized();
    UiSettings::saveStoredZoomedWindow(maximized ? normalGeometry().size() : size(), maximized);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!PageControl1 || !page1_) return;
    // The designed geometry at the designed size; any growth goes to the pages' area.
    const QSize extra = (size() - QSize(DesignedWidth, DesignedHeight)).expandedTo({0, 0});
    PageControl1->setGeometry(0, 0, DesignedWidth + extra.width(), 446 + extra.height());
    StatusLine_->setGeometry(0, 447 + extra.height(), DesignedWidth + extra.width(), 19);
    page1_->setExtraRoom(extra);
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TForm1::FormClose() {
    if (closed_) return;
    closed_ = true;
    SessionState::WindowControls controls;
    controls.position = pos();
    controls.comPortIndex = page3_->RadioGroup_ComPort->itemIndex();
    controls.baudRateIndex = page3_->RadioGroup_BaudRate->itemIndex();
    controls.activePage = PageControl1->currentIndex();
    controls.outputPort = selectorValue(page0_->SpinEdit_Output);
    controls.inputPort = selectorValue(page0_->SpinEdit_Input);
    controls.model = ToGbk(page3_->ComboBox_MtrxKind->currentText());
    controls.commandText = ToGbk(page0_->Edit_CMD->text());
    controls.serverName = ToGbk(page3_->Edit_ServerName->text());
    controls.useAsServer = page3_->CheckBox_UseAsServer->isChecked();
    bool stored = session_.store(service_, controls);
    LinkSettings linkSettings = LinkSettings::loadStored();
    linkSettings.pollSeconds = page1_->SpinEdit_Poll->value();
    linkSettings.verify = page1_->CheckBox_Verify->isChecked();
    linkSettings.queryAtStart = page1_->CheckBox_QueryAtStart->isChecked();
    stored = linkSettings.saveStored() && stored;
    // Said once, before the window goes: the next start would otherwise come up with old
    // settings and nobody would know why. The box's text also goes to the log.
    if (!stored) notifier().showError(SettingsNotStoredText(RegUtil::StoreFile()));
    UiSettings::saveStoredZoom(page1_->CheckBox_Zoom->isChecked());
    if (zoomedShown_) storeZoomedWindow();
    poller().setSeconds(0);

    const FileLocations files = ProgramFileLocations();
    writeLog(LogFilePath(files, "QZ_send.log"), link().sentView().lines());
    writeLog(LogFilePath(files, "QZ_recv.log"), link().recvView().lines());
    service_.stopServing();
}

QString TForm1::SettingsNotStoredText(const QString& file) {
    QString why;
    switch (RegUtil::StoreFaultOf(file)) {
    case RegUtil::StoreFault::FolderIsAFile: why = tr("它的文件夹位置上是一个文件"); break;
    case RegUtil::StoreFault::ReadOnlyFile: why = tr("文件只读"); break;
    case RegUtil::StoreFault::ReadOnlyFolder: why = tr("文件夹不可写"); break;
    case RegUtil::StoreFault::WriteFailed: why = tr("写入失败，磁盘可能已满"); break;
    }
    return tr("无法保存设置到 %1（%2）：这次的更改没有保存。").arg(QDir::toNativeSeparators(file), why);
}

void TForm1::ApplyMatrixKind(const QByteArray& text) {
    {
        // Other dimensions forget the history and the read-back's marks; the rebuild that
        // follows draws none then.
        const QScopedValueRollback applying(applyingModel_, true);
        router().setMatrixKind(text); // may throw: nothing has changed yet
    }
    // Also when the core had these dimensions and model already: the selectors leave their
    // initial range at the start.
    FollowDimensions();
}

void TForm1::FollowDimensions() {
    const MatrixDimensions d = router().dimensions();
    QSpinBox* in = page0_->SpinEdit_Input;
    QSpinBox* out = page0_->SpinEdit_Output;
    const int inValue = in->value();
    const int outValue = out->value();
    in->setMaximum(d.inputs);
    out->setMaximum(d.outputs);
    if (inValue > d.inputs) in->setValue(1);
    if (outValue > d.outputs) out->setValue(1);
    RebuildCrosspointPanel();
}

void TForm1::RebuildCrosspointPanel() {
    page1_->RebuildCrosspointPanel();
}

void TForm1::HandleReply(const QByteArray& chunk) {
    service_.handleChunk(chunk);
}

void TForm1::ShowVerifyResult() {
    const QList<RouteMismatch> mismatches = verifier().mismatches();
    page1_->setVerifyMarks(mismatches);
    const QString full = SwitchVerifier::ResultText(mismatches);
    QLabel* label = page1_->Label_Verify;
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
    label->setToolTip(full);
    label->setAccessibleDescription(full);
}

HistoryDialog* TForm1::historyDialog() {
    return historyDialog_;
}

void TForm1::ShowHistory() {
    if (!historyDialog_) {
        historyDialog_ = new HistoryDialog(service_.history(), router().dimensions().outputs, this);
        historyDialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    historyDialog_->show();
    historyDialog_->raise();
}

void TForm1::SwitchByPortList(const QByteArray& text) {
    router().switchPortList(text, Origin::PortList);
}

} // namespace ostrel

#include "Form1.h"

#include "AboutPage.h"
#include "Application.h"
#include "ControlPage.h"
#include "ErrorReport.h"
#include "HintTracker.h"
#include "Notifier.h"
#include "PresetPage.h"
#include "RoutingHistory.h"
#include "SettingsPage.h"
#include "SwitchVerifier.h"
#include "Widgets.h"
#include "panel/CrosspointPage.h"
#include "protocol/Commands.h"
#include "protocol/MatrixKind.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "settings/ProgramFiles.h"
#include "settings/UiSettings.h"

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
#include <QSaveFile>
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

TForm1::TForm1(const QStringList& arguments, const ServerSettings& server, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      server_(std::make_unique<ControlServer>(
          [this](const QByteArray& request) { link_.SendViaSerial(request); },
          [] { return Data().lastReply(); })),
      serverSettings_(server) {
    buildWindow();
    wireUndo();
    connect(&link_, &MatrixLink::chunkReceived, this, &TForm1::HandleReply);
    const LinkSettings linkSettings = LinkSettings::loadStored();
    link_.setNetworkReplies(linkSettings.networkReplies);
    link_.setReconnect(linkSettings.reconnect);
    link_.setPacing(std::chrono::milliseconds(linkSettings.pacingMs));
    poller_ = std::make_unique<RoutingPoller>(link_, [this] {
        // The serial link trims the sent view on every command; the network link does not, and
        // a window that polls for days must not grow it without bound.
        if (!systemData().SerialLink()) link_.sentView().trim(TrimAbove, TrimTo);
        SubmitStatusQuery();
    });
    connect(page1_->SpinEdit_Poll, &QSpinBox::valueChanged, poller_.get(),
            &RoutingPoller::setSeconds);
    page1_->SpinEdit_Poll->setValue(linkSettings.pollSeconds);
    verifier_ = std::make_unique<SwitchVerifier>(link_, [this] { SubmitStatusQuery(); });
    connect(page1_->CheckBox_Verify, &QCheckBox::toggled, this, [this](bool on) {
        verifier_->setEnabled(on);
        if (on) return;
        const bool marked = !page1_->verifyMarks().isEmpty();
        ShowVerifyResult();
        if (marked) RebuildCrosspointPanel();
    });
    page1_->CheckBox_Verify->setChecked(linkSettings.verify);
    page1_->CheckBox_Zoom->setChecked(UiSettings::loadStored().zoom);
    FormCreate(arguments);
}

TForm1::~TForm1() {
    server_->stop();
}

void TForm1::buildWindow() {
    setObjectName("Form1");
    setWindowTitle(tr("Ostrel  （Ver 2.1.0 [2008.4.25]）"));
    setFixedSize(692, 466);
    setWindowIcon(ProgramIcon());

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setGeometry(0, 0, 692, 446);
    StatusLine_ = new StatusLine(this);
    StatusLine_->setObjectName("StatusLine");
    StatusLine_->setGeometry(0, 447, 692, 19);

    page0_ = new ControlPage(*this);
    CrosspointPage::Hooks hooks;
    hooks.submitText = [this](const QByteArray& command) { link_.SubmitCommand(command, false); };
    hooks.deviceIdText = [this] { return page3_->DeviceIdText(); };
    hooks.showStatus = [this](const QString& text) { StatusLine_->setPanelText(2, text); };
    hooks.refresh = [this] { page3_->Button_GetIDClick(); };
    hooks.beforeSwitch = [this](int output, int input, int mode) {
        const SwitchSignals routed = mode == 0   ? SwitchSignals::Both
                                      : mode >= 3 ? SwitchSignals::Audio
                                                  : SwitchSignals::Video;
        history_->recordSwitch(routed, {{output, input}}, true);
    };
    hooks.portNamesChanged = [this](const PortNames& names) { // the page has them already
        page0_->ShowPortNames();
        names.saveStored();
    };
    hooks.switched = [this](int output, int input, char type) {
        RecordSwitch(output, input, type);
    };
    page1_ = new CrosspointPage(state_, hooks);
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
    RoutingHistory::Hooks hooks;
    hooks.send = [this](const PortList& list) { return SendUnlockedPairs(list); };
    hooks.outputs = [] { return systemData().Outputs(); };
    hooks.stateChanged = [this] { RebuildCrosspointPanel(); };
    hooks.showStatus = [this](const QString& text) { showStatus(text); };
    history_ = std::make_unique<RoutingHistory>(state_, hooks);

    QPushButton* undo = page1_->SpeedButton_BS_Undo;
    undo->setEnabled(false);
    connect(undo, &QPushButton::clicked, this, [this] { history_->undo(); });
    connect(&history_->stack(), &QUndoStack::canUndoChanged, undo, &QWidget::setEnabled);
    // The keys act on the two pages that switch; a text field with the focus keeps them for
    // its own text.
    undoShortcut_ = new QShortcut(QKeySequence::Undo, this);
    redoShortcut_ = new QShortcut(QKeySequence::Redo, this);
    connect(undoShortcut_, &QShortcut::activated, this, [this] { history_->undo(); });
    connect(redoShortcut_, &QShortcut::activated, this, [this] { history_->redo(); });
    const auto followPage = [this] {
        QWidget* page = PageControl1->currentWidget();
        const bool switching = page == page0_ || page == page1_;
        undoShortcut_->setEnabled(switching);
        redoShortcut_->setEnabled(switching);
    };
    connect(PageControl1, &QTabWidget::currentChanged, this, followPage);
    followPage();
}

const PortNames& TForm1::portNames() const {
    return page1_->portNames();
}

void TForm1::setPortNames(const PortNames& names) {
    page1_->setPortNames(names);
    page0_->ShowPortNames();
    names.saveStored();
}

void TForm1::showStatus(const QString& text) {
    StatusLine_->setPanelText(2, text);
}

void TForm1::FormCreate(const QStringList& arguments) {
    const SystemData stored = Data().systemData;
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
        page1_->setPortNames(PortNames::loadStored());
        page0_->ShowPortNames();
    });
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
    runStep([&] { page3_->SetLinkControlsEnabled(systemData().SerialLink()); });      // 14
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

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TForm1::FormClose() {
    if (closed_) return;
    closed_ = true;
    SystemData& d = systemData();
    d.setWindowLeft(x());
    d.setWindowTop(y());
    d.setComPortIndex(page3_->RadioGroup_ComPort->itemIndex());
    d.setBaudRateIndex(page3_->RadioGroup_BaudRate->itemIndex());
    d.setActivePage(static_cast<std::int8_t>(PageControl1->currentIndex()));
    d.setOutputPort(selectorValue(page0_->SpinEdit_Output));
    d.setInputPort(selectorValue(page0_->SpinEdit_Input));
    // An empty identifier keeps the stored one, so the next start still has an identifier.
    const QByteArray id = page3_->DeviceIdText();
    if (!id.isEmpty()) d.setDeviceId(id[0]);
    d.setMtrxKind(ToGbk(page3_->ComboBox_MtrxKind->currentText()));
    d.setCommandText(ToGbk(page0_->Edit_CMD->text()));
    d.setServerName(ToGbk(page3_->Edit_ServerName->text()));
    SaveSystemData();
    LinkSettings linkSettings = LinkSettings::loadStored();
    linkSettings.pollSeconds = page1_->SpinEdit_Poll->value();
    linkSettings.verify = page1_->CheckBox_Verify->isChecked();
    linkSettings.saveStored();
    UiSettings::saveStoredZoom(page1_->CheckBox_Zoom->isChecked());
    poller_->setSeconds(0);

    const FileLocations files = ProgramFileLocations();
    writeLog(LogFilePath(files, "QZ_send.log"), link_.sentView().lines());
    writeLog(LogFilePath(files, "QZ_recv.log"), link_.recvView().lines());
    server_->stop();
}

void TForm1::ApplyMatrixKind(const QByteArray& text) {
    const MatrixDimensions d = ParseMatrixKind(text); // may throw: nothing has changed yet
    QSpinBox* in = page0_->SpinEdit_Input;
    QSpinBox* out = page0_->SpinEdit_Output;
    const int inValue = in->value();
    const int outValue = out->value();
    in->setMaximum(d.inputs);
    out->setMaximum(d.outputs);
    if (inValue > d.inputs) in->setValue(1);
    if (outValue > d.outputs) out->setValue(1);
    const bool resized = d.inputs != systemData().Inputs() || d.outputs != systemData().Outputs();
    if (resized) history_->clear();
    if (verifier_ && resized) {
        verifier_->forget();
        ShowVerifyResult(); // the rebuild that follows a model change draws no marks then
    }
    systemData().setInputs(d.inputs);
    systemData().setOutputs(d.outputs);
}

void TForm1::RebuildCrosspointPanel() {
    page1_->RebuildCrosspointPanel();
}

void TForm1::HandleReply(const QByteArray& chunk) {
    const QByteArray text = ReplyText(chunk);
    Data().setLastReply(text);
    // Unpolled, the received view keeps every line; polling adds one per interval for as long as
    // the window runs, so then it is kept to the sent view's bounds.
    if (poller_->seconds() > 0) link_.recvView().trim(TrimAbove, TrimTo);
    link_.recvView().append(text);

    // A reply that does not convert ends its handling here and is reported; the error is not
    // let out, since it would unwind through the serial port's own receive code.
    try {
        InterpretReplyText(text);
        lastFailedReply_.clear();
    } catch (const ConvertError& e) {
        const bool again = poller_->seconds() > 0 && text == lastFailedReply_;
        lastFailedReply_ = text;
        if (!again) notifier().showError(ErrorText(e));
    }
}

void TForm1::InterpretReplyText(const QByteArray& text) {
    const Reply reply = InterpretReply(text);
    if (reply.kind == Reply::Kind::Model) {
        // The model arrives as if the operator had typed it, and is applied the same way even
        // when the text did not change.
        {
            QSignalBlocker block(page3_->ComboBox_MtrxKind);
            page3_->ComboBox_MtrxKind->setEditText(FromGbk(reply.model));
        }
        page3_->ComboBox_MtrxKindChange();
    } else if (reply.kind == Reply::Kind::Status) {
        page3_->SetDeviceIdText(QByteArray(1, reply.id));
        // A group that is not a number ends the handling here; the panel keeps its picture,
        // and a read-back waits for a reply that converts.
        const int outputs = systemData().Outputs();
        const int groups = ApplyStatusGroups(reply.groups, state_, outputs);
        if (verifier_->isEnabled()) {
            QList<int> reported;
            for (int o = 1; o <= std::min(groups, outputs); ++o)
                reported.append(state_.video(o, outputs));
            verifier_->statusReported(reported);
            ShowVerifyResult();
        }
        history_->routingReceived();
        RebuildCrosspointPanel();
    }
}

void TForm1::SubmitStatusQuery() {
    // On the network link a fetched answer that equals the last one is normally passed over as
    // old news; a read-back must compare it all the same.
    const bool readBack = verifier_->awaitingQuery();
    link_.SubmitCommand(StatusQueryCommand(), false);
    if (readBack && !systemData().SerialLink()) link_.replyFetcher().handOutNextAnswer();
    verifier_->querySent();
}

void TForm1::RecordSwitch(int output, int input, char type) {
    verifier_->switched(output, input, type, systemData().Inputs(), systemData().Outputs());
}

void TForm1::ShowVerifyResult() {
    const QList<RouteMismatch> mismatches = verifier_->mismatches();
    page1_->setVerifyMarks(mismatches);
    const QString full = SwitchVerifier::ResultText(mismatches);
    QLabel* label = page1_->Label_Verify;
    label->setText(label->fontMetrics().elidedText(full, Qt::ElideRight, label->width()));
    label->setToolTip(full);
    label->setAccessibleDescription(full);
}

void TForm1::SwitchByPortList(const QByteArray& text) {
    const PortList sent = SendUnlockedPairs(ParsePortList(text));
    QList<RoutingHistory::Route> routes;
    for (qsizetype i = 0; i + 1 < sent.numbers.size(); i += 2)
        routes.append({sent.numbers[i] & 0xFF, sent.numbers[i + 1] & 0xFF});
    const SwitchSignals routed = sent.type == TypeVideoOnly   ? SwitchSignals::Video
                                  : sent.type == TypeAudioOnly ? SwitchSignals::Audio
                                                               : SwitchSignals::Both;
    history_->recordSwitch(routed, routes, false);
}

PortList TForm1::SendUnlockedPairs(const PortList& list) {
    PortList sent;
    sent.type = list.type;
    QStringList dropped;
    for (qsizetype i = 0; i + 1 < list.numbers.size(); i += 2) {
        // The output the matrix acts on is the byte that goes out.
        const int output = list.numbers[i] & 0xFF;
        if (portNames().isLocked(output)) {
            if (!dropped.contains(QString::number(output))) dropped << QString::number(output);
            continue;
        }
        sent.numbers << list.numbers[i] << list.numbers[i + 1];
    }
    if (!dropped.isEmpty())
        showStatus(sent.numbers.isEmpty()
                       ? tr("已锁定的输出未切换：%1；未发送命令").arg(dropped.join(", "))
                       : tr("已锁定的输出未切换：%1").arg(dropped.join(", ")));
    const QByteArray command = PortListCommand(DeviceIdByte(), sent);
    if (command.isEmpty()) return sent;
    link_.SubmitCommand(command, true);
    if (verifier_->isEnabled())
        for (qsizetype i = 0; i + 1 < sent.numbers.size(); i += 2)
            RecordSwitch(sent.numbers[i], sent.numbers[i + 1], sent.type);
    return sent;
}

QByteArray TForm1::DeviceIdByte() const {
    return ostrel::DeviceIdByte(page3_->DeviceIdText());
}

} // namespace ostrel

/*
 * Builds the matrix-control page: two port selectors for a character-code switch, a port-pair
 * field for a binary switch, a free-text command field, and two memos showing the link's sent and
 * received traffic. Widgets sit at fixed positions inside three group boxes. Each button forwards
 * to the form, its router or its link and keeps no state of its own. The field-change slots decide
 * when the binary and send buttons may be pressed. A dialect change on the router re-checks the
 * native-only controls.
 */
#include "ControlPage.h"

#include "Form1.h"
#include "NativeOnly.h"
#include "Widgets.h"
#include "protocol/Commands.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace ostrel {

namespace {
// Port numbers run from 1 to 96 and start at 1. The inner line edit's length limit of 3 only
// bounds typing; the range still clamps the value.
QSpinBox* selector(const char* name, const QString& hint, QWidget* parent, QRect geometry) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setStatusTip(hint);
    s->setRange(1, 96);
    s->setValue(1);
    s->setGeometry(geometry);
    s->findChild<QLineEdit*>()->setMaxLength(3);
    return s;
}
} // namespace

ControlPage::ControlPage(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("TabSheet_Control");

    auto* charGroup = new QGroupBox(tr("字符码方式切换"), this);
    charGroup->setObjectName("GroupBox_CharSwitch");
    charGroup->setGeometry(8, 4, 220, 114);
    QLabel* outputLabel = MakeLabel(nullptr, tr("输出口："), charGroup, {12, 28, 60, 18});
    SpinEdit_Output =
        selector("SpinEdit_Output", tr("选择要切换的输出端口"), charGroup, {72, 24, 60, 24});
    outputLabel->setBuddy(SpinEdit_Output);
    QLabel* inputLabel = MakeLabel(nullptr, tr("输入口："), charGroup, {12, 72, 60, 18});
    SpinEdit_Input =
        selector("SpinEdit_Input", tr("选择要切换的输入端口"), charGroup, {72, 68, 60, 24});
    inputLabel->setBuddy(SpinEdit_Input);
    Button_Switch = MakeButton("Button_Switch", tr("切换  "), tr("向矩阵发送切换命令"), charGroup,
                               {142, 44, 70, 30});

    auto* binGroup = new QGroupBox(tr("二进制控制码方式切换"), this);
    binGroup->setObjectName("GroupBox_BinSwitch");
    binGroup->setGeometry(236, 4, 446, 62);
    pairsLabel_ =
        MakeLabel(nullptr, tr("请输入一对或多对输出、输入端口号："), binGroup, {10, 18, 300, 18});
    Edit_CMDBin = new QLineEdit(binGroup);
    pairsLabel_->setBuddy(Edit_CMDBin);
    Edit_CMDBin->setObjectName("Edit_CMDBin");
    Edit_CMDBin->setStatusTip(
        tr("端口号之间用空格隔开；可在最后指定切换类型：<=视音频/[=仅视频/{=仅音频"));
    Edit_CMDBin->setGeometry(10, 36, 340, 22);
    Button_SwitchBIN = MakeButton("Button_SwitchBIN", tr("切换  "), tr("向矩阵发送切换命令"),
                                  binGroup, {358, 32, 78, 28});
    // Starts disabled; Edit_CMDBinChange enables it once the field holds non-blank text under the
    // native dialect. Button_Send below starts the same way and is enabled by Edit_CMDChange.
    Button_SwitchBIN->setEnabled(false);

    auto* cmdGroup = new QGroupBox(tr("发送命令"), this);
    cmdGroup->setObjectName("GroupBox_Command");
    cmdGroup->setGeometry(236, 68, 446, 50);
    QLabel* commandLabel = MakeLabel(nullptr, tr("控制命令："), cmdGroup, {10, 22, 70, 18});
    Edit_CMD = new QLineEdit(cmdGroup);
    commandLabel->setBuddy(Edit_CMD);
    Edit_CMD->setObjectName("Edit_CMD");
    Edit_CMD->setStatusTip(tr("输入矩阵的控制命令，具体命令可参见说明书。"));
    Edit_CMD->setGeometry(80, 20, 270, 22);
    Button_Send = MakeButton("Button_Send", tr("发送"), tr("向矩阵发送上面的命令"), cmdGroup,
                             {358, 16, 78, 28});
    Button_Send->setEnabled(false);

    QLabel* sentLabel = MakeLabel(nullptr, tr("已发送命令："), this, {8, 128, 120, 18});
    Button_ClearSend = MakeButton("Button_ClearSend", tr("清除"), tr("清除已发送命令表"), this,
                                  {282, 123, 60, 24});
    // The memos show views owned by the link, so the clear buttons clear those views rather than
    // the widgets.
    Memo_Send = new TrafficMemo(form.link().sentView(), this);
    Memo_Send->setObjectName("Memo_Send");
    Memo_Send->setStatusTip(tr("已发送的命令"));
    Memo_Send->setGeometry(8, 150, 334, 268);
    sentLabel->setBuddy(Memo_Send);

    QLabel* receivedLabel = MakeLabel(nullptr, tr("已接收数据："), this, {348, 128, 120, 18});
    Button_ClearRecv = MakeButton("Button_ClearRecv", tr("清除"), tr("清除已接收数据表"), this,
                                  {622, 123, 60, 24});
    Memo_Recv = new TrafficMemo(form.link().recvView(), this);
    Memo_Recv->setObjectName("Memo_Recv");
    Memo_Recv->setStatusTip(tr("已接收的数据"));
    Memo_Recv->setGeometry(348, 150, 334, 268);
    receivedLabel->setBuddy(Memo_Recv);

    connect(Button_Switch, &QPushButton::clicked, this, &ControlPage::Button_SwitchClick);
    connect(Button_SwitchBIN, &QPushButton::clicked, this, &ControlPage::Button_SwitchBINClick);
    connect(Edit_CMDBin, &QLineEdit::textChanged, this, &ControlPage::Edit_CMDBinChange);
    connect(Button_Send, &QPushButton::clicked, this, &ControlPage::Button_SendClick);
    connect(Edit_CMD, &QLineEdit::textChanged, this, &ControlPage::Edit_CMDChange);
    // Enter in a field does what its button does, when the button may be pressed.
    connect(Edit_CMD, &QLineEdit::returnPressed, this, [this] {
        // Checking the button means Enter on a blank field, or in the port-pair field under a
        // non-native dialect, sends nothing.
        if (Button_Send->isEnabled()) Button_SendClick();
    });
    connect(Edit_CMDBin, &QLineEdit::returnPressed, this, [this] {
        if (Button_SwitchBIN->isEnabled()) Button_SwitchBINClick();
    });
    connect(Button_ClearSend, &QPushButton::clicked, this, &ControlPage::Button_ClearSendClick);
    connect(Button_ClearRecv, &QPushButton::clicked, this, &ControlPage::Button_ClearRecvClick);
    // Either selector's change refreshes both tooltips.
    connect(SpinEdit_Output, &QSpinBox::valueChanged, this, &ControlPage::ShowPortNames);
    connect(SpinEdit_Input, &QSpinBox::valueChanged, this, &ControlPage::ShowPortNames);
    // The router announces a dialect change, so the page re-applies its native-only state.
    connect(&form.router(), &Router::dialectChanged, this, &ControlPage::ShowNativeOnlyControls);
}

void ControlPage::ShowNativeOnlyControls() {
    const Dialect& dialect = form_.router().dialect();
    // The port-pair label, field and button are handed over together with whether the dialect is
    // native, plus a message naming the current dialect.
    ShowNativeOnly({pairsLabel_, Edit_CMDBin, Button_SwitchBIN}, dialect.isNative(),
                   tr("矩阵的协议（%1）没有二进制切换命令：请用左边的字符码方式或“按钮切换”页切换")
                       .arg(dialect.name()));
    // Re-applies the full enable rule for the binary button, which needs both a native dialect and
    // non-blank text, so the button's state never rests on ShowNativeOnly alone.
    Edit_CMDBinChange();
}

void ControlPage::ShowPortNames() {
    const PortNames& names = form_.portNames();
    // Names are looked up by the 1-based selector value; output 5 shows outputName(5).
    SpinEdit_Output->setToolTip(names.outputName(SpinEdit_Output->value()));
    SpinEdit_Input->setToolTip(names.inputName(SpinEdit_Input->value()));
}

void ControlPage::Button_SwitchClick() {
    // The route is recorded as sent; the matrix does not confirm a switch. A refusal (a locked
    // output) is told in the status bar by the window.
    form_.router().switchCell(SpinEdit_Output->value(), SpinEdit_Input->value(), SwitchMode::All,
                              Origin::ControlPage);
}

void ControlPage::Button_SwitchBINClick() {
    // The field's text is converted to GBK bytes, and the form turns it into output/input pairs.
    form_.SwitchByPortList(ToGbk(Edit_CMDBin->text()));
}

void ControlPage::Edit_CMDBinChange() {
    // Trimming the converted bytes means a field of only spaces, such as "   ", leaves the button
    // disabled.
    Button_SwitchBIN->setEnabled(form_.router().isNative() &&
                                 !Trim(ToGbk(Edit_CMDBin->text())).isEmpty());
}

void ControlPage::Button_SendClick() {
    // Only the enable check trims; the command goes out as typed, converted to GBK.
    form_.router().sendRaw(ToGbk(Edit_CMD->text()));
}

void ControlPage::Edit_CMDChange() {
    Button_Send->setEnabled(!Trim(ToGbk(Edit_CMD->text())).isEmpty());
}

void ControlPage::Button_ClearSendClick() {
    // Clears the link's sent view; the memo reads from that view.
    form_.link().sentView().clear();
}

void ControlPage::Button_ClearRecvClick() {
    form_.link().recvView().clear();
}

} // namespace ostrel

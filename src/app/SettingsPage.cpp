#include "SettingsPage.h"

#include "ErrorReport.h"
#include "Form1.h"
#include "Notifier.h"
#include "PortNamesDialog.h"
#include "WebPanelDialog.h"
#include "Widgets.h"
#include "link/ServerName.h"
#include "protocol/Commands.h"
#include "protocol/MatrixKind.h"
#include "protocol/TextUtils.h"
#include "settings/RegUtil.h"
#include "settings/UiSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <algorithm>

namespace ostrel {

namespace {
QRadioButton* boldRadio(const char* name, const QString& caption, QWidget* parent, QRect g) {
    auto* r = new QRadioButton(caption, parent);
    r->setObjectName(name);
    QFont f = r->font();
    f.setBold(true);
    r->setFont(f);
    r->setGeometry(g);
    return r;
}
} // namespace

SettingsPage::SettingsPage(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("TabSheet_Settings");

    auto* linkGroup = new QGroupBox(tr("控制方式"), this);
    linkGroup->setObjectName("GroupBox_Link");
    linkGroup->setGeometry(8, 4, 440, 412);

    RadioButton_RS232 =
        boldRadio("RadioButton_RS232", tr("直接通过串口"), linkGroup, {12, 22, 200, 22});
    RadioButton_RS232->setChecked(true);

    Panel_RS232 = new QFrame(linkGroup);
    Panel_RS232->setObjectName("Panel_RS232");
    Panel_RS232->setGeometry(28, 46, 400, 196);
    RadioGroup_ComPort =
        new RadioGroup(tr("端口"), {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"},
                       4, Panel_RS232);
    RadioGroup_ComPort->setObjectName("RadioGroup_ComPort");
    RadioGroup_ComPort->setStatusTip(tr("请选择与矩阵相连的串口"));
    RadioGroup_ComPort->setGeometry(0, 0, 400, 76);
    // The speed is the item's data, not its label: a label is text for people and may change.
    const int speeds[] = {4800, 9600, 19200};
    QStringList speedLabels;
    for (int speed : speeds)
        speedLabels.append(QString::number(speed));
    RadioGroup_BaudRate = new RadioGroup(tr("波特率"), speedLabels, 3, Panel_RS232);
    for (int i = 0; i < 3; ++i)
        RadioGroup_BaudRate->setItemData(i, speeds[i]);
    RadioGroup_BaudRate->setObjectName("RadioGroup_BaudRate");
    RadioGroup_BaudRate->setStatusTip(tr("选择串口速度"));
    RadioGroup_BaudRate->setGeometry(0, 80, 400, 52);
    {
        // The window starts with 9600 selected; nothing is open yet, so no handler runs.
        QSignalBlocker block(RadioGroup_BaudRate);
        RadioGroup_BaudRate->setItemIndex(1);
    }
    GroupBox_Server = new QGroupBox(tr("服务"), Panel_RS232);
    GroupBox_Server->setObjectName("GroupBox_Server");
    GroupBox_Server->setGeometry(0, 136, 400, 56);
    CheckBox_UseAsServer = new QCheckBox(tr("作为矩阵控制服务器"), GroupBox_Server);
    CheckBox_UseAsServer->setObjectName("CheckBox_UseAsServer");
    CheckBox_UseAsServer->setGeometry(12, 24, 300, 22);
    // The browser panel runs beside the control server: its state and token open from here.
    Button_WebPanel = MakeButton("Button_WebPanel", tr("网页面板…"),
                                 tr("网页面板的地址、是否在监听，生成新的访问令牌"),
                                 GroupBox_Server, {314, 21, 82, 28});

    RadioButton_LAN = boldRadio("RadioButton_LAN", tr("通过网络"), linkGroup, {12, 252, 200, 22});

    GroupBox_ServerAddr = new QGroupBox(tr("矩阵控制服务器"), linkGroup);
    GroupBox_ServerAddr->setObjectName("GroupBox_ServerAddr");
    GroupBox_ServerAddr->setGeometry(28, 278, 400, 64);
    Label_ServerAddr = new QLabel(tr("名称或IP地址："), GroupBox_ServerAddr);
    Label_ServerAddr->setObjectName("Label_ServerAddr");
    Label_ServerAddr->setGeometry(12, 30, 110, 18);
    Edit_ServerName = new QLineEdit(GroupBox_ServerAddr);
    Edit_ServerName->setObjectName("Edit_ServerName");
    Edit_ServerName->setGeometry(122, 27, 266, 24);
    Label_ServerAddr->setBuddy(Edit_ServerName);

    // Below the network part, the only free room in the link group: the device behind the
    // selected COM item, for adapters that are no /dev/ttyS device.
    Label_DevicePath = new QLabel(tr("串口设备："), linkGroup);
    Label_DevicePath->setObjectName("Label_DevicePath");
    Label_DevicePath->setGeometry(28, 356, 84, 18);
    ComboBox_DevicePath = new QComboBox(linkGroup);
    ComboBox_DevicePath->setObjectName("ComboBox_DevicePath");
    ComboBox_DevicePath->setEditable(true);
    ComboBox_DevicePath->setInsertPolicy(QComboBox::NoInsert);
    ComboBox_DevicePath->setCompleter(nullptr); // a path is taken as typed
    ComboBox_DevicePath->setGeometry(112, 352, 316, 24);
    ComboBox_DevicePath->setStatusTip(
        tr("所选串口对应的设备，可从本机的串口设备中选择或输入路径，回车后打开"));
    Label_DevicePath->setBuddy(ComboBox_DevicePath);

    auto* matrixGroup = new QGroupBox(tr("矩阵设置"), this);
    matrixGroup->setObjectName("GroupBox_Matrix");
    matrixGroup->setGeometry(456, 4, 226, 412);
    Label_ID = new QLabel(tr("设备号："), matrixGroup);
    Label_ID->setObjectName("Label_ID");
    Label_ID->setGeometry(12, 30, 60, 18);
    ComboBox_ID = new QComboBox(matrixGroup);
    ComboBox_ID->setObjectName("ComboBox_ID");
    ComboBox_ID->setEditable(true);
    ComboBox_ID->setInsertPolicy(QComboBox::NoInsert);
    // What the operator types is the identifier byte: a completer would turn "b" into "B".
    ComboBox_ID->setCompleter(nullptr);
    ComboBox_ID->addItems({"*", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J"});
    ComboBox_ID->setEditText("*");
    ComboBox_ID->setStatusTip(tr("设备为一个字符，指示要控制的矩阵；*为设备广播号"));
    ComboBox_ID->setGeometry(72, 26, 70, 24);
    Label_ID->setBuddy(ComboBox_ID);
    Button_SetID = MakeButton("Button_SetID", tr("重新设置"), tr("发送命令，设置设备号"),
                              matrixGroup, {12, 60, 96, 28});
    Button_GetID = MakeButton("Button_GetID", tr("自动获取"), tr("发送广播查询命令，查询设备号"),
                              matrixGroup, {116, 60, 96, 28});
    auto* kindLabel = new QLabel(tr("型号："), matrixGroup);
    kindLabel->setGeometry(12, 122, 50, 18);
    ComboBox_MtrxKind = new QComboBox(matrixGroup);
    ComboBox_MtrxKind->setObjectName("ComboBox_MtrxKind");
    ComboBox_MtrxKind->setEditable(true);
    ComboBox_MtrxKind->setInsertPolicy(QComboBox::NoInsert);
    // The dimensions follow each typed text; a completer would jump "AV-8" to "AV-8x4" and apply
    // two texts per keystroke.
    ComboBox_MtrxKind->setCompleter(nullptr);
    for (const QByteArray& item : MatrixKindItems())
        ComboBox_MtrxKind->addItem(FromGbk(item));
    ComboBox_MtrxKind->setEditText("VGA-4x2");
    ComboBox_MtrxKind->setStatusTip(tr("请选择、输入矩阵的型号，如：VGA-4x2"));
    ComboBox_MtrxKind->setGeometry(60, 118, 152, 24);
    kindLabel->setBuddy(ComboBox_MtrxKind);
    // The controls the design gives no hint: their descriptions for assistive technology.
    RadioButton_RS232->setAccessibleDescription(tr("通过本机的串口直接控制矩阵"));
    RadioButton_LAN->setAccessibleDescription(tr("通过网络上的矩阵控制服务器控制矩阵"));
    CheckBox_UseAsServer->setAccessibleDescription(
        tr("让网络上的其他工作站通过本机的串口控制矩阵"));
    Edit_ServerName->setAccessibleDescription(
        tr("矩阵控制服务器的名称或IP地址，可在后面加:端口号"));
    Button_GetMtrxKind =
        MakeButton("Button_GetMtrxKind", tr("自动获取"), tr("发送广播查询命令，查询设备型号"),
                   matrixGroup, {116, 150, 96, 28});
    // The installation's own names for its ports, in the free part of the matrix group.
    Button_PortNames =
        MakeButton("Button_PortNames", tr("端口名称…"), tr("为输入、输出端口命名，锁定输出端口"),
                   matrixGroup, {12, 196, 200, 28});

    // The language of the next start, in the free part of the matrix group.
    Label_Language = new QLabel(tr("界面语言："), matrixGroup);
    Label_Language->setObjectName("Label_Language");
    Label_Language->setGeometry(12, 244, 76, 18);
    ComboBox_Language = new QComboBox(matrixGroup);
    ComboBox_Language->setObjectName("ComboBox_Language");
    // English keeps its own name in both languages, so that it is found in a Chinese window.
    ComboBox_Language->addItem(tr("中文"), QString(UiSettings::Chinese));
    ComboBox_Language->addItem(QStringLiteral("English"), QString(UiSettings::English));
    ComboBox_Language->setGeometry(88, 240, 124, 24);
    ComboBox_Language->setStatusTip(tr("选择界面语言，下次启动程序时生效"));
    Label_Language->setBuddy(ComboBox_Language);
    ComboBox_Language->setCurrentIndex(
        ComboBox_Language->findData(UiSettings::loadStored().language));
    Label_LanguageNote = new QLabel(matrixGroup);
    Label_LanguageNote->setObjectName("Label_LanguageNote");
    Label_LanguageNote->setGeometry(12, 268, 200, 36);
    Label_LanguageNote->setWordWrap(true);
    buildDialectChoice(matrixGroup);
    connect(ComboBox_Language, &QComboBox::activated, this, &SettingsPage::ComboBox_LanguageChange);
    connect(ComboBox_DevicePath, &QComboBox::activated, this,
            &SettingsPage::ComboBox_DevicePathChosen);
    connect(ComboBox_DevicePath->lineEdit(), &QLineEdit::returnPressed, this,
            &SettingsPage::ComboBox_DevicePathChosen);
    connect(RadioGroup_ComPort, &RadioGroup::clicked, this, &SettingsPage::showDevicePath);
    showDevicePath();

    connect(RadioButton_RS232, &QRadioButton::toggled, this, [this](bool on) {
        if (on) RadioButton_RS232Click();
    });
    connect(RadioButton_LAN, &QRadioButton::toggled, this, [this](bool on) {
        if (on) RadioButton_LANClick();
    });
    connect(RadioGroup_ComPort, &RadioGroup::clicked, this, &SettingsPage::RadioGroup_ComPortClick);
    connect(RadioGroup_BaudRate, &RadioGroup::clicked, this,
            &SettingsPage::RadioGroup_BaudRateClick);
    connect(CheckBox_UseAsServer, &QCheckBox::toggled, this,
            &SettingsPage::CheckBox_UseAsServerClick);
    connect(Edit_ServerName, &QLineEdit::textChanged, this, &SettingsPage::Edit_ServerNameChange);
    connect(ComboBox_MtrxKind, &QComboBox::currentTextChanged, this, [this] {
        // Reported here instead of thrown on: the change arrives from inside the edit field's own
        // key handling, which must not be unwound half way.
        try {
            ComboBox_MtrxKindChange();
        } catch (const ConvertError& e) {
            notifier().showError(ErrorText(e));
        }
    });
    connect(ComboBox_ID->lineEdit(), &QLineEdit::textEdited, this, [this] { deviceId_.forget(); });
    connect(ComboBox_ID, &QComboBox::activated, this, [this] { deviceId_.forget(); });
    // The routing core owns the identifier of every command; the field shows and edits it.
    const auto identifierToCore = [this] { form_.router().setDeviceIdText(DeviceIdText()); };
    connect(ComboBox_ID, &QComboBox::editTextChanged, this, identifierToCore);
    connect(ComboBox_ID->lineEdit(), &QLineEdit::textEdited, this, identifierToCore);
    connect(ComboBox_ID, &QComboBox::activated, this, identifierToCore);
    connect(Button_SetID, &QPushButton::clicked, this, &SettingsPage::Button_SetIDClick);
    connect(Button_GetID, &QPushButton::clicked, this, &SettingsPage::Button_GetIDClick);
    connect(Button_GetMtrxKind, &QPushButton::clicked, this,
            &SettingsPage::Button_GetMtrxKindClick);
    connect(Button_PortNames, &QPushButton::clicked, this, &SettingsPage::Button_PortNamesClick);
    connect(Button_WebPanel, &QPushButton::clicked, this, &SettingsPage::Button_WebPanelClick);
    // A lost device is waited for quietly (no message box per try); the status bar says so.
    connect(&form_.link(), &MatrixLink::portWaiting, this, [this](const QString& name) {
        form_.statusLine().setPanelText(1, tr("%1（等待重连）").arg(name));
    });
    connect(&form_.link(), &MatrixLink::portReconnected, this,
            [this](const QString& name) { form_.statusLine().setPanelText(1, name); });
}

void SettingsPage::SetLinkControlsEnabled(bool serial) {
    Panel_RS232->setEnabled(serial);
    RadioGroup_ComPort->setEnabled(serial);
    RadioGroup_BaudRate->setEnabled(serial);
    CheckBox_UseAsServer->setEnabled(serial);
    GroupBox_ServerAddr->setEnabled(!serial);
    Label_ServerAddr->setEnabled(!serial);
    Edit_ServerName->setEnabled(!serial);
    Label_DevicePath->setEnabled(serial);
    ComboBox_DevicePath->setEnabled(serial);
}

QStringList SettingsPage::SerialDevices(const QString& devRoot) {
    QStringList found;
    const QDir byId(devRoot + "/serial/by-id");
    for (const QString& name : byId.entryList(QDir::System | QDir::Files, QDir::Name))
        found << byId.filePath(name);
    const QDir dev(devRoot);
    for (const char* pattern : {"ttyS*", "ttyUSB*", "ttyACM*"}) {
        QStringList names = dev.entryList({pattern}, QDir::System | QDir::Files);
        // One prefix each: a shorter name is a smaller number.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& name : names)
            found << dev.filePath(name);
    }
    return found;
}

void SettingsPage::showDevicePath() {
    const QString name = SelectedPortName();
    const QSignalBlocker block(ComboBox_DevicePath);
    ComboBox_DevicePath->clear();
    ComboBox_DevicePath->addItems(SerialDevices());
    shownDevicePath_ = name.isEmpty() ? QString() : RegUtil::ResolvePortName(name);
    ComboBox_DevicePath->setEditText(shownDevicePath_);
}

void SettingsPage::ComboBox_DevicePathChosen() {
    const QString path = ComboBox_DevicePath->currentText().trimmed();
    // Return in the box comes both as the line's and the list's choice: once is enough.
    if (path == shownDevicePath_ && !path.isEmpty()) return;
    if (RadioGroup_ComPort->itemIndex() < 0) {
        const QSignalBlocker block(RadioGroup_ComPort);
        RadioGroup_ComPort->setItemIndex(0);
    }
    const QString name = SelectedPortName();
    {
        QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
        // Empty: the item opens its own device again.
        if (path.isEmpty())
            store.remove("ports/" + name);
        else
            store.setValue("ports/" + name, path);
        store.sync();
        if (store.status() != QSettings::NoError) {
            notifier().showMessage(tr("错误"), tr("无法保存设置文件：%1").arg(store.fileName()));
            return;
        }
    }
    showDevicePath();
    RadioGroup_ComPortClick();
}

void SettingsPage::ComboBox_LanguageChange() {
    const QString language = ComboBox_Language->currentData().toString();
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    store.setValue("ui/language", language);
    store.sync();
    Label_LanguageNote->setText(store.status() == QSettings::NoError
                                    ? tr("下次启动程序时使用所选的语言")
                                    : tr("无法保存设置文件：%1").arg(store.fileName()));
}

QString SettingsPage::SelectedPortName() const {
    const int index = RadioGroup_ComPort->itemIndex();
    return index < 0 ? QString() : "COM" + QString::number(index + 1);
}

QByteArray SettingsPage::DeviceIdText() const {
    return deviceId_.bytes(ComboBox_ID->currentText());
}

void SettingsPage::SetDeviceIdText(const QByteArray& bytes) {
    ComboBox_ID->setEditText(deviceId_.fill(bytes));
}

void SettingsPage::RadioButton_RS232Click() {
    SetLinkControlsEnabled(true);
    form_.link().setSerialLink(true);
    form_.service().updateLinkState();
    if (!form_.link().portFlags().opened) RadioGroup_ComPortClick();
    UpdateServerState();
}

void SettingsPage::RadioButton_LANClick() {
    // The serial port is not used on the network link; choosing the serial link again tries it
    // once, as after any port that is not open.
    if (form_.link().isReconnecting()) {
        form_.link().stopReconnecting();
        form_.statusLine().setPanelText(1, form_.link().portName());
    }
    SetLinkControlsEnabled(false);
    form_.link().setSerialLink(false);
    form_.service().updateLinkState();
    UpdateServerState();
}

void SettingsPage::reportPortFailure(const QString& portName) {
    notifier().showMessage(tr("错误"), tr("无法打开串口:%1").arg(portName));
}

void SettingsPage::RadioGroup_ComPortClick() {
    if (!RadioButton_RS232->isChecked()) return;
    const QString name = SelectedPortName();
    if (name.isEmpty()) return;
    form_.statusLine().setPanelText(1, name);
    if (!form_.link().OpenPort(name)) reportPortFailure(name);
}

void SettingsPage::RadioGroup_BaudRateClick() {
    const QString name = SelectedPortName();
    const int baud = RadioGroup_BaudRate->itemData(RadioGroup_BaudRate->itemIndex()).toInt();
    if (name.isEmpty()) {
        // Another dialect's matrix expects its family's speed: the stored one, restored here
        // before the port, does not replace it.
        if (!form_.router().isNative()) return showLineSpeed();
        // No port yet (start-up restores the speed before the port): the speed shown is the
        // one the port opens at, rather than the initial 9600 whatever the selection says.
        if (baud > 0) form_.link().setBaudRate(baud);
        return;
    }
    if (!form_.link().ReopenAtSpeed(baud)) reportPortFailure(name);
}

void SettingsPage::UpdateServerState() {
    if (CheckBox_UseAsServer->isChecked())
        form_.service().startServing();
    else
        form_.service().stopServing();
}

void SettingsPage::CheckBox_UseAsServerClick() {
    UpdateServerState();
}

void SettingsPage::Edit_ServerNameChange() {
    const QByteArray name = Trim(ToGbk(Edit_ServerName->text())).left(64);
    form_.link().setRemoteHost(name);
    // A name the link cannot send to ("host:0", "[::1") shows in red while it stands.
    const bool usable = name.isEmpty() || ParseServerName(name);
    QPalette palette = Edit_ServerName->palette();
    palette.setColor(QPalette::Text,
                     usable ? QApplication::palette().color(QPalette::Text) : QColor(Qt::red));
    Edit_ServerName->setPalette(palette);
}

void SettingsPage::ComboBox_MtrxKindChange() {
    const QString text = ComboBox_MtrxKind->currentText();
    form_.statusLine().setPanelText(0, text);
    form_.ApplyMatrixKind(ToGbk(text)); // the grid follows
}

void SettingsPage::Button_SetIDClick() {
    form_.router().setIdentifier();
}

void SettingsPage::Button_GetIDClick() {
    form_.router().queryIdentifier();
}

void SettingsPage::Button_GetMtrxKindClick() {
    form_.router().queryModel();
}

void SettingsPage::Button_WebPanelClick() {
    auto* dialog = new WebPanelDialog(form_.service(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void SettingsPage::Button_PortNamesClick() {
    auto* dialog = new PortNamesDialog(form_.portNames(), form_.router().dimensions().inputs,
                                       form_.router().dimensions().outputs, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this,
            [this, dialog] { form_.setPortNames(dialog->names()); });
    dialog->open();
}

} // namespace ostrel

#pragma once

#include "Widgets.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ostrel {

class RadioGroup;
class TForm1;

// The page "参数设置": the link choice with serial port, speed and control server, and the
// matrix's device identifier, model and dialect.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    SettingsPage(TForm1& form, QWidget* parent = nullptr);

    QRadioButton* RadioButton_RS232;
    QFrame* Panel_RS232;
    RadioGroup* RadioGroup_ComPort;
    RadioGroup* RadioGroup_BaudRate;
    QGroupBox* GroupBox_Server;
    QCheckBox* CheckBox_UseAsServer;
    QRadioButton* RadioButton_LAN;
    QGroupBox* GroupBox_ServerAddr;
    QLabel* Label_ServerAddr;
    QLineEdit* Edit_ServerName;
    QLabel* Label_ID;
    QComboBox* ComboBox_ID;
    QPushButton* Button_SetID;
    QPushButton* Button_GetID;
    QComboBox* ComboBox_MtrxKind;
    QPushButton* Button_GetMtrxKind;
    QPushButton* Button_PortNames;
    QPushButton* Button_WebPanel; // the browser panel's state and a new token
    // The device the selected COM item opens: chosen from the machine's serial devices or typed,
    // kept in the settings file's [ports] group under the item's name.
    QLabel* Label_DevicePath;
    QComboBox* ComboBox_DevicePath;
    // The interface language of the next start, kept as [ui] language.
    QLabel* Label_Language;
    QComboBox* ComboBox_Language;
    QLabel* Label_LanguageNote;
    // The dialect the matrix speaks: "native", a built-in one, or a dialect file chosen through
    // the list's last entry. A choice applies at once and is kept as [link] Dialect.
    QLabel* Label_Dialect;
    QComboBox* ComboBox_Dialect;
    QLabel* Label_DialectNote; // what the chosen dialect is, or why it could not be kept
    // Asks for a dialect file; empty when the operator cancels.
    std::function<QString()> OpenDialectDialog;

    // At start, before any port opens: `given` (the command line's choice) or else the stored
    // one. One that does not load is said once, and the matrix is spoken to natively.
    void StartDialect(const QString& given);
    // The built-in name or file path of the dialect in use.
    QString DialectChoice() const { return dialectChoice_; }

    // The serial devices under `devRoot`: /dev/serial/by-id/* first, then ttyS*, ttyUSB* and
    // ttyACM* in number order.
    static QStringList SerialDevices(const QString& devRoot = QStringLiteral("/dev"));

    void SetLinkControlsEnabled(bool serial);
    void UpdateServerState();
    // "COM" and the selected port item's number; empty when none is selected.
    QString SelectedPortName() const;

    // The identifier as it is kept and sent: a byte from the settings or the matrix stays
    // exactly that byte, even when it is no whole GBK character, until the operator types or
    // chooses another text.
    QByteArray DeviceIdText() const;
    void SetDeviceIdText(const QByteArray& bytes);

public slots:
    void RadioButton_RS232Click();
    void RadioButton_LANClick();
    void RadioGroup_ComPortClick();
    void RadioGroup_BaudRateClick();
    void CheckBox_UseAsServerClick();
    void Edit_ServerNameChange();
    void ComboBox_MtrxKindChange();
    void Button_SetIDClick();
    void Button_GetIDClick();
    void Button_GetMtrxKindClick();
    // Opens the port names table; what it says when confirmed is kept.
    void Button_PortNamesClick();
    void Button_WebPanelClick();
    // Keeps the typed or chosen device for the selected COM item and opens it.
    void ComboBox_DevicePathChosen();
    void ComboBox_LanguageChange();
    void ComboBox_DialectChange();

private:
    // The device the selected COM item stands for now, and the machine's devices to choose from.
    void showDevicePath();
    void buildDialectChoice(QWidget* group);
    // Makes `choice` the dialect in use, the serial line's framing and speed with it.
    bool applyDialect(const QString& choice, QString* error);
    // The dialect list with the one in use selected, and its description.
    void showDialect();
    // The speed item of the speed the line runs at, none when it is no item's.
    void showLineSpeed();
    void showNativeOnlyControls();
    void reportPortFailure(const QString& portName);
    TForm1& form_;
    RawText deviceId_;
    QString shownDevicePath_;
    QString dialectChoice_;
    QString dialectFile_;      // the last dialect file chosen or kept: offered again in the list
    int nativeSpeedIndex_ = 1; // the speed item native ran at before another dialect took over
};

} // namespace ostrel

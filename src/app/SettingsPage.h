#pragma once

#include "Widgets.h"

#include <QWidget>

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
// matrix's device identifier and model.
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

private:
    // The device the selected COM item stands for now, and the machine's devices to choose from.
    void showDevicePath();
    void reportPortFailure(const QString& portName);
    TForm1& form_;
    RawText deviceId_;
    QString shownDevicePath_;
};

} // namespace ostrel

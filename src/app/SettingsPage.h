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

private:
    void reportPortFailure(const QString& portName);
    TForm1& form_;
    RawText deviceId_;
};

} // namespace ostrel

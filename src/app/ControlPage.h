#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ostrel {

class TForm1;
class TrafficMemo;

// The page "矩阵控制": character-code switch, binary-code switch, free-text command and the two
// traffic views.
class ControlPage : public QWidget {
    Q_OBJECT
public:
    ControlPage(TForm1& form, QWidget* parent = nullptr);

    QSpinBox* SpinEdit_Output;
    QSpinBox* SpinEdit_Input;
    QPushButton* Button_Switch;
    QLineEdit* Edit_CMDBin;
    QPushButton* Button_SwitchBIN;
    QLineEdit* Edit_CMD;
    QPushButton* Button_Send;
    TrafficMemo* Memo_Send;
    TrafficMemo* Memo_Recv;
    QPushButton* Button_ClearSend;
    QPushButton* Button_ClearRecv;

    // The names of the selected ports as the selectors' tooltips.
    void ShowPortNames();
    // The port-list field is the native protocol's: under another dialect it is disabled and
    // says why.
    void ShowNativeOnlyControls();

public slots:
    void Button_SwitchClick();
    void Button_SwitchBINClick();
    void Edit_CMDBinChange();
    void Button_SendClick();
    void Edit_CMDChange();
    void Button_ClearSendClick();
    void Button_ClearRecvClick();

private:
    TForm1& form_;
    QLabel* pairsLabel_ = nullptr;
};

} // namespace ostrel

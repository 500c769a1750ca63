#pragma once

#include "protocol/CrosspointState.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QPushButton;

namespace ostrel {

// The page "按钮切换": the crosspoint grid with its axes, switching mode and refresh button.
class CrosspointPage : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QByteArray& command)> submitText; // SubmitCommand, text flag
        std::function<QByteArray()> deviceIdText;                  // text of ComboBox_ID (GBK)
        std::function<void(const QString& text)> showStatus;       // status panel 2
        std::function<void()> refresh;                             // the status query
    };

    CrosspointPage(CrosspointState& state, Hooks hooks, QWidget* parent = nullptr);

    void RebuildCrosspointPanel();
    void DrawCrosspointCell(int input, int output, bool set);

    void setSetPicture(const QImage& picture);
    void setUnsetPicture(const QImage& picture);

private:
    CrosspointState& state_;
    Hooks hooks_;
    QImage setPicture_;
    QImage unsetPicture_;
};

} // namespace ostrel

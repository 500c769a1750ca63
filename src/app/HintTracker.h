#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>

namespace ostrel {

// Follows the pointer over the program's windows and reports the hint of the control under it
// (or of its nearest enclosing control with one) whenever that text changes. Hints are kept in
// the widgets' statusTip and never shown as pop-up tips.
//
// The control under a resting pointer changes too: a page chosen with the keyboard, a control
// shown, hidden or moved. Such changes are looked at once the events that caused them have been
// handled, so the hint is current whenever the program is idle.
class HintTracker : public QObject {
    Q_OBJECT
public:
    HintTracker(QObject* parent, std::function<void(const QString&)> display);
    QString currentHint() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleUpdate();
    void update();

    std::function<void(const QString&)> display_;
    QString current_;
    QPoint pointer_;      // global position of the last pointer event seen
    bool inside_ = false; // the pointer is over one of the program's windows
    bool pending_ = false;
};

} // namespace ostrel

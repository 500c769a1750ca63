#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace ostrel {

// Follows the pointer over the program's windows and reports the hint of the control under it
// (or of its nearest enclosing control with one) whenever that text changes. Hints are kept in
// the widgets' statusTip and never shown as pop-up tips.
class HintTracker : public QObject {
    Q_OBJECT
public:
    HintTracker(QObject* parent, std::function<void(const QString&)> display);
    QString currentHint() const { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString&)> display_;
    QString current_;
};

} // namespace ostrel

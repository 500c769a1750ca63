#include "HintTracker.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace ostrel {

HintTracker::HintTracker(QObject* parent, std::function<void(const QString&)> display)
    : QObject(parent), display_(std::move(display)) {}

bool HintTracker::eventFilter(QObject* watched, QEvent* event) {
    // The top-level window sees every pointer move, also over controls without mouse tracking.
    if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) &&
        watched->isWindowType()) {
        const QPoint global = static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint();
        QString hint;
        for (QWidget* w = QApplication::widgetAt(global); w; w = w->parentWidget()) {
            if (!w->statusTip().isEmpty()) {
                hint = w->statusTip();
                break;
            }
            if (w->isWindow()) break;
        }
        if (hint != current_) {
            current_ = hint;
            display_(hint);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel

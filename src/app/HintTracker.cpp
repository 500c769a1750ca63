#include "HintTracker.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace ostrel {

HintTracker::HintTracker(QObject* parent, std::function<void(const QString&)> display)
    : QObject(parent), display_(std::move(display)) {}

bool HintTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::Enter:
        // The top-level window sees every pointer move, also over controls without mouse
        // tracking.
        if (watched->isWindowType()) {
            pointer_ = static_cast<QSinglePointEvent*>(event)->globalPosition().toPoint();
            inside_ = true;
            update();
        }
        break;
    case QEvent::Leave:
        if (watched->isWindowType()) inside_ = false;
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ZOrderChange:
    case QEvent::ParentChange:
        if (inside_ && watched->isWidgetType()) scheduleUpdate();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void HintTracker::scheduleUpdate() {
    if (pending_) return;
    pending_ = true;
    // Many widgets change at once (a page switch hides one page's controls and shows another's):
    // one look after all of them is enough.
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        if (inside_) update();
    });
}

void HintTracker::update() {
    QString hint;
    for (QWidget* w = QApplication::widgetAt(pointer_); w; w = w->parentWidget()) {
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

} // namespace ostrel

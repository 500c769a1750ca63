#include "Notifier.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>

namespace ostrel {

namespace {
Q_LOGGING_CATEGORY(lcBoxes, "ostrel.app.boxes")

bool dismissing = false;

class MessageBoxNotifier : public Notifier {
public:
    void showMessage(const QString& caption, const QString& text) override {
        qCWarning(lcBoxes).noquote() << caption << text;
        if (dismissing) return;
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool askYesNo(const QString& caption, const QString& text) override {
        if (dismissing) return false;
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        return box.exec() == QMessageBox::Yes;
    }
    void showError(const QString& text) override { errors_.report(text); }

private:
    ErrorBoxGate errors_{[](const QString& text) {
        qCWarning(lcBoxes).noquote() << "error:" << text;
        if (dismissing) return;
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text,
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }};
};

MessageBoxNotifier defaultNotifier;
Notifier* current = &defaultNotifier;
} // namespace

Notifier& notifier() {
    return *current;
}

Notifier* setNotifier(Notifier* n) {
    Notifier* previous = current;
    current = n ? n : &defaultNotifier;
    return previous;
}

void DismissMessageBoxes() {
    dismissing = true;
    // Each open box returns from its own event loop once rejected; the innermost first.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
}

ErrorBoxGate::ErrorBoxGate(std::function<void(const QString&)> show) : show_(std::move(show)) {}

void ErrorBoxGate::report(const QString& text) {
    if (open_) {
        pending_.append(text);
        if (pending_.size() > MaxListed) {
            pending_.removeFirst();
            ++leftOut_;
        }
        return;
    }
    QString next = text;
    for (;;) {
        open_ = true;
        show_(next);
        open_ = false;
        if (pending_.isEmpty()) break;
        next = MergedText(pending_, leftOut_);
        pending_.clear();
        leftOut_ = 0;
    }
}

QString ErrorBoxGate::MergedText(const QStringList& newestLast, int leftOut) {
    if (newestLast.size() == 1 && leftOut == 0) return newestLast.first();
    QString text = leftOut > 0
                       ? QCoreApplication::translate("ostrel::ErrorBoxGate",
                                                     "共 %1 个错误，以下是最近的 %2 个：\n")
                             .arg(newestLast.size() + leftOut)
                             .arg(newestLast.size())
                       : QCoreApplication::translate("ostrel::ErrorBoxGate", "共 %1 个错误：\n")
                             .arg(newestLast.size());
    return text + newestLast.join('\n');
}

} // namespace ostrel

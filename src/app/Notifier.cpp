#include "Notifier.h"

#include <QApplication>
#include <QMessageBox>

namespace ostrel {

namespace {
class MessageBoxNotifier : public Notifier {
public:
    void showMessage(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }
    bool askYesNo(const QString& caption, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        return box.exec() == QMessageBox::Yes;
    }
    void showError(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), text,
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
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

} // namespace ostrel

#pragma once

#include "app/Notifier.h"

#include <QList>
#include <QString>

namespace ostrel::test {

// Records every message box instead of showing it; installed for the life of the object.
class RecordingNotifier : public Notifier {
public:
    struct Shown {
        QString kind; // "message", "question" or "error"
        QString caption;
        QString text;
    };

    RecordingNotifier() : previous_(setNotifier(this)) {}
    ~RecordingNotifier() override { setNotifier(previous_); }

    void showMessage(const QString& caption, const QString& text) override {
        shown.append({"message", caption, text});
    }
    bool askYesNo(const QString& caption, const QString& text) override {
        shown.append({"question", caption, text});
        return answer;
    }
    void showError(const QString& text) override { shown.append({"error", {}, text}); }

    QList<Shown> shown;
    bool answer = true; // the reply to questions

private:
    Notifier* previous_;
};

} // namespace ostrel::test

#pragma once

#include <QString>

namespace ostrel {

// Every message box of the program goes through here, so tests can record what would be shown.
class Notifier {
public:
    virtual ~Notifier() = default;
    // A message box with a single OK button.
    virtual void showMessage(const QString& caption, const QString& text) = 0;
    // A Yes/No question without an icon; true for Yes.
    virtual bool askYesNo(const QString& caption, const QString& text) = 0;
    // The standard error box for an error that left an event handler.
    virtual void showError(const QString& text) = 0;
};

Notifier& notifier();
// Replaces the notifier (nullptr restores the message-box one); returns the previous one.
Notifier* setNotifier(Notifier* n);

} // namespace ostrel

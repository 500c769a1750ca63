#pragma once

#include <QString>
#include <QStringList>
#include <functional>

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

// The program is ending (a termination signal): boxes that are open are closed, and none is
// shown any more (a question is answered No), so nothing waits for an operator who is not there.
void DismissMessageBoxes();

// Keeps at most one error box open. A box runs an event loop of its own, in which more failures
// can happen (a flood of replies that do not convert); those are not stacked as further boxes
// but collected and shown together in one box once the open one is closed, newest last.
class ErrorBoxGate {
public:
    // Texts listed in a merged box; beyond this the oldest are left out and only counted.
    static constexpr int MaxListed = 10;

    explicit ErrorBoxGate(std::function<void(const QString&)> show);
    void report(const QString& text);
    // The text of one box for failures collected while another box was open.
    static QString MergedText(const QStringList& newestLast, int leftOut);

private:
    std::function<void(const QString&)> show_;
    bool open_ = false;
    QStringList pending_;
    int leftOut_ = 0;
};

} // namespace ostrel

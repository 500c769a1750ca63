#pragma once

#include <QApplication>
#include <QIcon>
#include <functional>

namespace ostrel {

// The application object: an error that leaves an event handler is shown in the standard error
// box and the program carries on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Qt's own texts (file dialogs, message box buttons) in the window's language, Chinese, when the
// system has Qt's translations installed.
void InstallQtTranslations();

// The program's icon in every size it is drawn in (the same pictures the package installs).
QIcon ProgramIcon();

// SIGTERM, SIGINT and SIGHUP run `onSignal` on the event loop's thread, each time one arrives.
void InstallTerminationHandler(std::function<void()> onSignal);
// The same signals, each given to `onSignal` with its number.
void InstallSignalHandler(std::function<void(int signal)> onSignal);

} // namespace ostrel

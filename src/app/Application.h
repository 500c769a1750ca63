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

// The language of the window's texts: "zh" (Chinese, the source language of every text) or "en".
// An empty `lang` takes the [ui] language of the settings file, else Chinese; an unknown one is
// Chinese. Qt's own texts (file dialogs, message box buttons) follow: Chinese ones from the
// system's Qt translations when installed, English ones built in. A later call replaces what an
// earlier one installed, so the window created afterwards is wholly in the new language. Only
// what people read changes: files, commands and logs are the same in every language.
// Returns the language installed.
QString InstallInterfaceLanguage(const QString& lang);
// The window and Qt's own texts in Chinese, whatever the settings say.
inline void InstallQtTranslations() {
    InstallInterfaceLanguage(QStringLiteral("zh"));
}

// The program's icon in every size it is drawn in (the same pictures the package installs).
QIcon ProgramIcon();

// SIGTERM, SIGINT and SIGHUP run `onSignal` on the event loop's thread, each time one arrives.
void InstallTerminationHandler(std::function<void()> onSignal);
// The same signals, each given to `onSignal` with its number.
void InstallSignalHandler(std::function<void(int signal)> onSignal);

} // namespace ostrel

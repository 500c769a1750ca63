#include "Application.h"

#include "ErrorReport.h"
#include "Notifier.h"
#include "settings/RegUtil.h"
#include "settings/UiSettings.h"

#include <QLibraryInfo>
#include <QList>
#include <QLocale>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace ostrel {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Ostrel");
    setOrganizationName("Pelmora");
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        notifier().showError(ErrorText(e));
    } catch (...) {
        notifier().showError("Unknown error");
    }
    return false;
}

namespace {
// The translators of the current language, removed again when another language is chosen.
QList<QTranslator*> installedTranslators;

void installTranslator(const std::function<bool(QTranslator&)>& load) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (load(*translator)) {
        QCoreApplication::installTranslator(translator);
        installedTranslators.append(translator);
    } else {
        delete translator;
    }
}

QString settingsLanguage() {
#ifdef Q_OS_WIN
    QSettings store("Pelmora", "Korvane");
#else
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
#endif
    return UiSettings::load(store).language;
}
} // namespace

QString InstallInterfaceLanguage(const QString& lang) {
    for (QTranslator* translator : std::as_const(installedTranslators)) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    installedTranslators.clear();

    const QString chosen = lang.isEmpty() ? settingsLanguage() : lang;
    if (chosen == UiSettings::English) {
        // Qt's own texts are English without a translation.
        installTranslator([](QTranslator& t) { return t.load(":/i18n/ostrel_en.qm"); });
        return UiSettings::English;
    }
    installTranslator([](QTranslator& t) {
        return t.load(QLocale(QLocale::Chinese, QLocale::China), "qt", "_",
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    });
    return UiSettings::Chinese;
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QString(":/icons/ostrel-%1.png").arg(size));
    return icon;
}

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};

void onUnixSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] auto n = ::write(signalPipe[0], &byte, 1);
}
} // namespace

void InstallTerminationHandler(std::function<void()> onSignal) {
    InstallSignalHandler([onSignal](int) { onSignal(); });
}

void InstallSignalHandler(std::function<void(int)> onSignal) {
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return;
    // The handler only writes a byte; the work happens on the event loop, where the window can
    // be closed the normal way. Later signals arrive the same way and find it closed.
    auto* notifierObj =
        new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifierObj, &QSocketNotifier::activated, QCoreApplication::instance(),
                     [onSignal] {
                         char buffer[16];
                         const auto n = ::read(signalPipe[1], buffer, sizeof buffer);
                         for (ssize_t i = 0; i < n; ++i)
                             onSignal(static_cast<unsigned char>(buffer[i]));
                     });
    struct sigaction action = {};
    action.sa_handler = onUnixSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}
#else
void InstallTerminationHandler(std::function<void()>) {}
void InstallSignalHandler(std::function<void(int)>) {}
#endif

} // namespace ostrel

#include "Application.h"
#include "CommandLine.h"
#include "Form1.h"
#include "HeadlessServer.h"
#include "LogSink.h"
#include "MqttOptions.h"
#include "Notifier.h"
#include "WebOptions.h"
#include "service/SessionState.h"
#include "settings/DataU.h"
#include "settings/LogSettings.h"
#include "settings/ProgramFiles.h"

int main(int argc, char** argv) {
    // Everything is checked before a window or server exists, and needs no display.
    const ostrel::Options options = ostrel::parseOptions(ostrel::ArgumentList(argc, argv));
    if (options.outcome != ostrel::Options::Outcome::Run) return ostrel::ReportOutcome(options);
    ostrel::LogSink logSink; // first in, last out: it outlives every thread that logs

    // The control server without a window needs no display and creates no QApplication.
    if (options.server) return ostrel::RunHeadlessServer(argc, argv, options);
    if (!ostrel::DisplayAvailable(options)) return ostrel::ReportNoDisplay();
    // Started from the desktop's menu, nobody reads standard error: the window's diagnostics also
    // go to a file that lasts.
    if (const auto log = ostrel::LogSettings::loadStored(); log.files > 0)
        logSink.addFile(ostrel::StateFolder() + "ostrel.log", log.fileSize, log.files);

    ostrel::Application app(argc, argv);
    const QString language = ostrel::InstallInterfaceLanguage(options.language);

    // A termination signal ends the program the normal way at any point. During start-up, which
    // can wait in a message box, the boxes are closed and start-up finishes first, so the
    // settings stored at the end are the loaded ones and not the defaults of unfilled controls.
    ostrel::TForm1* shown = nullptr;
    bool terminate = false;
    ostrel::InstallTerminationHandler([&] {
        terminate = true;
        ostrel::DismissMessageBoxes();
        if (shown) shown->close();
    });
    ostrel::InitSystemData();
    // Refused before anything is made: a token made now would be shown for a panel that never
    // listens.
    if (options.httpPort >= 0 && !ostrel::SessionState::restore().serialLink())
        return ostrel::ReportHttpOnNetworkLink();
    bool mqttFailed = false;
    const auto mqtt = ostrel::StoredMqttOptions(options, &mqttFailed);
    if (mqttFailed) return ostrel::Options::UsageError;

    ostrel::TForm1 window(options.presetFile.isEmpty() ? QStringList()
                                                       : QStringList(options.presetFile),
                          options.serverSettings, options.dialect);
    if (terminate) {
        window.FormClose();
        return 0;
    }
    shown = &window;
    // The browser panel, beside the window's control server while that runs.
    window.service().setWebOptions(ostrel::WindowWebOptions(options, language));
    // The router-protocol listener, beside it in the same way.
    window.service().setVideohubOptions(ostrel::VideohubOptionsFor(options));
    window.service().setSwp08Options(ostrel::Swp08OptionsFor(options));
    // The MQTT bridge follows the window's routing and switches through it. One the library
    // refuses is logged; the window runs without it.
    ostrel::StartMqtt(window.service(), mqtt);
    window.show();
    return app.exec();
}

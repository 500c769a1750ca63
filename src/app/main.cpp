#include "Application.h"
#include "CommandLine.h"
#include "Form1.h"
#include "HeadlessServer.h"
#include "LogSink.h"
#include "settings/DataU.h"

int main(int argc, char** argv) {
    // Everything is checked before a window or server exists, and needs no display.
    const ostrel::Options options = ostrel::parseOptions(ostrel::ArgumentList(argc, argv));
    if (options.outcome != ostrel::Options::Outcome::Run) return ostrel::ReportOutcome(options);
    const ostrel::LogSink logSink; // first in, last out: it outlives every thread that logs

    // The control server without a window needs no display and creates no QApplication.
    if (options.server) return ostrel::RunHeadlessServer(argc, argv, options);
    if (!ostrel::DisplayAvailable(options)) return ostrel::ReportNoDisplay();

    ostrel::Application app(argc, argv);
    ostrel::InitSystemData();
    ostrel::TForm1 window(options.presetFile.isEmpty() ? QStringList() : QStringList(options.presetFile),
                          options.serverSettings);
    ostrel::InstallTerminationHandler([&window] { window.close(); });
    window.show();
    return app.exec();
}

#include "Application.h"
#include "Form1.h"
#include "HeadlessServer.h"
#include "Notifier.h"
#include "settings/DataU.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
bool displayAvailable() {
#if defined(Q_OS_LINUX)
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    return true;
#endif
}
} // namespace

int main(int argc, char** argv) {
    // The control server without a window needs no display and creates no QApplication.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--server") == 0) return ostrel::RunHeadlessServer(argc, argv);
    if (!displayAvailable()) {
        std::fprintf(stderr, "ostrel: no display found.\n"
                             "  Set DISPLAY to an X server (for example run it under Xvfb: "
                             "xvfb-run ostrel),\n"
                             "  or run it without a window: QT_QPA_PLATFORM=offscreen ostrel\n");
        return 2;
    }
    ostrel::Application app(argc, argv);
    ostrel::InstallInterfaceLanguage({});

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

    QStringList arguments = app.arguments();
    arguments.removeFirst();
    ostrel::TForm1 window(arguments);
    if (terminate) {
        window.FormClose();
        return 0;
    }
    shown = &window;
    window.show();
    return app.exec();
}

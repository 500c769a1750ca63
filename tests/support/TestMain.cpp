#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifdef OSTREL_TEST_APP
#include "app/Application.h"
#endif

// Leak reports from Qt's own start-up (fonts, platform plugin, ICU) are not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libQt6Gui\nleak:libQt6Core\nleak:libQt6Widgets\n"
           "leak:libicu\nleak:libglib\nleak:libdbus\nleak:libQt6DBus\n";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // What the program keeps in its state folder (the history of switches) stays out of the
    // home of whoever runs the tests.
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    qunsetenv("STATE_DIRECTORY");
#ifdef OSTREL_TEST_APP
    ostrel::Application app(argc, argv);
#else
    QApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}

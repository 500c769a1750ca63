#pragma once

#include <QSize>
#include <QString>

class QSettings;

namespace ostrel {

// The [ui] group of the settings file: choices about the window that the 208-byte record has no
// room for. Nothing here changes what the program writes to files or sends to the matrix.
struct UiSettings {
    // The interface language the window starts in when the command line names none.
    static constexpr const char* Chinese = "zh";
    static constexpr const char* English = "en";
    QString language = Chinese;
    // The crosspoint grid at a readable size, scrolled inside its page.
    bool zoom = false;
    // The window's size while zoom is on (it may grow then; off, it has its designed size), and
    // whether it was maximised. Empty: the designed size.
    QSize zoomedSize;
    bool zoomedMaximized = false;
    static constexpr int MaxWindowSide = 16384;

    // A missing group or key keeps the default; a language other than the known ones reads as
    // the default, so a mistyped entry still starts a usable window.
    static UiSettings load(QSettings& store);
    void save(QSettings& store) const;
    // Only the zoom key: a file that never had it stays without it while zoom is off.
    static void saveZoom(QSettings& store, bool zoom);
    static UiSettings loadStored();
    static void saveStoredZoom(bool zoom);
    static void saveStoredZoomedWindow(QSize size, bool maximized);
};

} // namespace ostrel

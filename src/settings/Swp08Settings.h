#pragma once

#include <QString>

class QSettings;

namespace ostrel {

// The [swp08] group of the settings file: the general switcher protocol's listener. Port
// (absent: off unless the command line asks), Levels (what each protocol level switches, level
// 0 first: "video,audio", "vga", "all", "-" for a level left out; absent: by the matrix's kind)
// and NameLength (4, 8 or 12: names always in that many bytes; absent: as each client asks).
// Levels is kept as text here; the gateway reads it.
struct Swp08Settings {
    int port = -1;
    QString levels;
    int nameLength = 0;

    static Swp08Settings load(QSettings& store);
    static Swp08Settings loadStored();
};

} // namespace ostrel

#pragma once

#include <QtGlobal>

class QSettings;

namespace ostrel {

// The [log] group of the settings file: the window's diagnostics file ($XDG_STATE_HOME/ostrel/
// ostrel.log), which is rotated by size so that a year of service stays bounded. Missing or
// unreadable values keep their defaults; the operator sets them by hand.
struct LogSettings {
    // Bytes a file may reach before it is rotated (FileSize).
    qint64 fileSize = 1024 * 1024;
    static constexpr qint64 MinFileSize = 4096;
    static constexpr qint64 MaxFileSize = qint64(1) << 30;
    // Files kept, the current one included: ostrel.log, ostrel.log.1, ... (Files); 0 writes no
    // file at all.
    int files = 5;
    static constexpr int MaxFiles = 100;

    static LogSettings load(QSettings& store);
    // The group as the settings store (RegUtil::StoreFile) holds it now.
    static LogSettings loadStored();
};

} // namespace ostrel

#pragma once

#include "SystemData.h"

#include <QByteArray>
#include <QString>

// Program-wide state that lives for the whole process: the settings record as read at start and
// written at stop, and the program's folders. The live state is kept by its owners meanwhile.
namespace ostrel {

struct DataU {
    SystemData systemData;
    QByteArray AppDir; // the program's directory followed by the separator
    // Whether the logs may go into AppDir; an installed program keeps them in its state folder.
    bool AppDirWritable = true;
    QByteArray DataDir; // the installed data folder followed by the separator
};

DataU& Data();
inline SystemData& systemData() {
    return Data().systemData;
}

// Start-up work of the settings: AppDir, defaults, then the stored record.
void InitSystemData();
bool LoadSystemData();
// False when the store could not be written.
bool SaveSystemData();

// The plain memo stored beside the record (held scrambled in the program).
QByteArray MemoText();

// Date and time as every rendered date uses them: "yyyy.MM.dd" and "hh:mm:ss".
inline constexpr const char* DateFormat = "yyyy.MM.dd";
inline constexpr const char* TimeFormat = "hh:mm:ss";

} // namespace ostrel

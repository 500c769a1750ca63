#include "Swp08Settings.h"

#include "RegUtil.h"

#include <QSettings>

namespace ostrel {

namespace {
constexpr const char* PortKey = "swp08/Port";
constexpr const char* LevelsKey = "swp08/Levels";
constexpr const char* NameLengthKey = "swp08/NameLength";
} // namespace

Swp08Settings Swp08Settings::load(QSettings& store) {
    Swp08Settings s;
    bool ok = false;
    const int port = store.value(PortKey).toString().trimmed().toInt(&ok);
    if (ok && port >= 0 && port <= 65535) s.port = port;
    // A list of several levels reads back as a list from an unquoted line.
    const QVariant levels = store.value(LevelsKey);
    s.levels = (levels.userType() == QMetaType::QStringList ? levels.toStringList().join(',')
                                                            : levels.toString())
                   .trimmed();
    const int length = store.value(NameLengthKey).toString().trimmed().toInt(&ok);
    if (ok && (length == 4 || length == 8 || length == 12)) s.nameLength = length;
    return s;
}

Swp08Settings Swp08Settings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

} // namespace ostrel

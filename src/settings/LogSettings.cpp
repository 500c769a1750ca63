#include "LogSettings.h"

#include "RegUtil.h"

#include <QSettings>

namespace ostrel {

namespace {
// A whole number of low..high as text; anything else keeps the default.
qint64 readNumber(QSettings& store, const char* key, qint64 fallback, qint64 low, qint64 high) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return fallback;
    bool ok = false;
    const qint64 number = value.toString().trimmed().toLongLong(&ok);
    return ok && number >= low && number <= high ? number : fallback;
}
} // namespace

LogSettings LogSettings::load(QSettings& store) {
    LogSettings s;
    s.fileSize = readNumber(store, "log/FileSize", s.fileSize, MinFileSize, MaxFileSize);
    s.files = static_cast<int>(readNumber(store, "log/Files", s.files, 0, MaxFiles));
    return s;
}

LogSettings LogSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

} // namespace ostrel

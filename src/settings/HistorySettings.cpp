#include "HistorySettings.h"

#include "ProgramFiles.h"
#include "RegUtil.h"
#include "StateStore.h"

#include <QDir>
#include <QSettings>

namespace ostrel {

HistorySettings HistorySettings::load(QSettings& store) {
    HistorySettings history;
    const QString enabled = store.value("history/enabled").toString().trimmed().toLower();
    if (enabled == "false" || enabled == "0") history.enabled = false;
    history.path = store.value("history/path").toString().trimmed();
    bool ok = false;
    const int days = store.value("history/maxDays").toString().toInt(&ok);
    if (ok && days > 0) history.maxDays = days;
    const qint64 rows = store.value("history/maxRows").toString().toLongLong(&ok);
    if (ok && rows > 0) history.maxRows = rows;
    return history;
}

HistorySettings HistorySettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

QString HistorySettings::DefaultPath() {
    const QString managed = StateStore::Directory();
    if (!managed.isEmpty()) return QDir(managed).filePath("history.sqlite");
    return StateFolder() + QStringLiteral("history.sqlite");
}

} // namespace ostrel

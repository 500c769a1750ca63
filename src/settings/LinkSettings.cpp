#include "LinkSettings.h"

#include "RegUtil.h"

#include <QSettings>

namespace ostrel {

namespace {
constexpr const char* NetworkRepliesKey = "link/NetworkReplies";
constexpr const char* ReconnectKey = "link/Reconnect";
constexpr const char* PacingKey = "link/Pacing";
constexpr const char* PollKey = "link/PollSeconds";
constexpr const char* VerifyKey = "link/Verify";
constexpr const char* QueryAtStartKey = "link/QueryAtStart";
constexpr const char* DialectKey = "link/Dialect";

// "true"/"false" as QSettings writes them, or a number; anything else keeps the default.
bool readFlag(QSettings& store, const char* key, bool fallback) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return fallback;
}
// A whole number of 0..most as text; anything else keeps the default.
int readCount(QSettings& store, const char* key, int fallback, int most) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return fallback;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok && number >= 0 && number <= most ? number : fallback;
}
} // namespace

LinkSettings LinkSettings::load(QSettings& store) {
    LinkSettings s;
    s.networkReplies = readFlag(store, NetworkRepliesKey, s.networkReplies);
    s.reconnect = readFlag(store, ReconnectKey, s.reconnect);
    s.pacingMs = readCount(store, PacingKey, s.pacingMs, MaxPacingMs);
    s.pollSeconds = readCount(store, PollKey, s.pollSeconds, MaxPollSeconds);
    s.verify = readFlag(store, VerifyKey, s.verify);
    s.queryAtStart = readFlag(store, QueryAtStartKey, s.queryAtStart);
    s.dialect = store.value(DialectKey).toString().trimmed();
    return s;
}

void LinkSettings::save(QSettings& store) const {
    store.setValue(NetworkRepliesKey, networkReplies);
    store.setValue(ReconnectKey, reconnect);
    store.setValue(PacingKey, pacingMs);
    store.setValue(PollKey, pollSeconds);
    store.setValue(VerifyKey, verify);
    store.setValue(QueryAtStartKey, queryAtStart);
    // Native, the default, leaves no trace in a file written before dialects existed.
    if (dialect.isEmpty() || dialect == QLatin1String("native"))
        store.remove(DialectKey);
    else
        store.setValue(DialectKey, dialect);
}

LinkSettings LinkSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

} // namespace ostrel

namespace ostrel {
bool LinkSettings::saveStored() const {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    save(store);
    store.sync();
    return store.status() == QSettings::NoError;
}
} // namespace ostrel

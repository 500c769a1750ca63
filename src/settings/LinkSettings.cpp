#include "LinkSettings.h"

#include "RegUtil.h"

#include <QSettings>

namespace ostrel {

namespace {
constexpr const char* NetworkRepliesKey = "link/NetworkReplies";
constexpr const char* ReconnectKey = "link/Reconnect";

// "true"/"false" as QSettings writes them, or a number; anything else keeps the default.
bool readFlag(QSettings& store, const char* key, bool fallback) {
    const QVariant value = store.value(key);
    if (!value.isValid()) return fallback;
    const QString text = value.toString().trimmed().toLower();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    return fallback;
}
} // namespace

LinkSettings LinkSettings::load(QSettings& store) {
    LinkSettings s;
    s.networkReplies = readFlag(store, NetworkRepliesKey, s.networkReplies);
    s.reconnect = readFlag(store, ReconnectKey, s.reconnect);
    return s;
}

void LinkSettings::save(QSettings& store) const {
    store.setValue(NetworkRepliesKey, networkReplies);
    store.setValue(ReconnectKey, reconnect);
}

LinkSettings LinkSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

} // namespace ostrel

#include "UiSettings.h"

#include "RegUtil.h"

#include <QSettings>

namespace ostrel {

UiSettings UiSettings::load(QSettings& store) {
    UiSettings ui;
    const QString language = store.value("ui/language").toString().trimmed().toLower();
    if (language == English || language == Chinese) ui.language = language;
    const QString zoom = store.value("ui/zoom").toString().trimmed().toLower();
    ui.zoom = zoom == "true" || zoom == "1";
    return ui;
}

void UiSettings::save(QSettings& store) const {
    store.setValue("ui/language", language);
    saveZoom(store, zoom);
}

void UiSettings::saveZoom(QSettings& store, bool zoom) {
    if (zoom)
        store.setValue("ui/zoom", true);
    else
        store.remove("ui/zoom");
}

UiSettings UiSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

void UiSettings::saveStoredZoom(bool zoom) {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    saveZoom(store, zoom);
    store.sync();
}

} // namespace ostrel

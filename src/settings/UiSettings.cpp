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
    // "WIDTHxHEIGHT", as a person would write it; anything else is the designed size.
    const QStringList size = store.value("ui/zoomedSize").toString().trimmed().split('x');
    if (size.size() == 2) {
        bool wide = false, high = false;
        const int width = size[0].trimmed().toInt(&wide);
        const int height = size[1].trimmed().toInt(&high);
        if (wide && high && width > 0 && height > 0 && width <= MaxWindowSide &&
            height <= MaxWindowSide)
            ui.zoomedSize = QSize(width, height);
    }
    const QString maximized = store.value("ui/zoomedMaximized").toString().trimmed().toLower();
    ui.zoomedMaximized = maximized == "true" || maximized == "1";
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

void UiSettings::saveStoredZoomedWindow(QSize size, bool maximized) {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    store.setValue("ui/zoomedSize",
                   QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
    store.setValue("ui/zoomedMaximized", maximized);
    store.sync();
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

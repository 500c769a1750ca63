#include "UiSettings.h"

#include <QSettings>

namespace ostrel {

UiSettings UiSettings::load(QSettings& store) {
    UiSettings ui;
    const QString language = store.value("ui/language").toString().trimmed().toLower();
    if (language == English || language == Chinese) ui.language = language;
    return ui;
}

void UiSettings::save(QSettings& store) const {
    store.setValue("ui/language", language);
}

} // namespace ostrel

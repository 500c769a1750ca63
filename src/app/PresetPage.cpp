#include "PresetPage.h"

#include "Form1.h"

namespace ostrel {

PresetPage::PresetPage(TForm1& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName("TabSheet_Presets");
}

void PresetPage::WritePresetHeaders() {}

void PresetPage::LoadPresetFile(const QString& path) { presetFileName_ = path; }

} // namespace ostrel

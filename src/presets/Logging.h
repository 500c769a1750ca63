#pragma once

#include <QLoggingCategory>

// ostrel.presets: preset files that load with a warning (text that looks like UTF-8), or that
// changed on disk and cannot be read.
Q_DECLARE_LOGGING_CATEGORY(lcPresets)

class QString;

namespace ostrel {
// The one line of a preset file that looks like UTF-8 text (Utf8Sniffer).
void LogUtf8PresetFile(const QString& path);
} // namespace ostrel

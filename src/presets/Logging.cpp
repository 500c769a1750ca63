#include "Logging.h"

Q_LOGGING_CATEGORY(lcPresets, "ostrel.presets", QtInfoMsg)

namespace ostrel {
void LogUtf8PresetFile(const QString& path) {
    qCWarning(lcPresets).noquote()
        << "preset file" << path
        << "looks like UTF-8 text: read as GBK, as preset files are, it has no name lines; save it "
           "as GBK";
}
} // namespace ostrel

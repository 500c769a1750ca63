#include "PresetFileName.h"

#include <QDir>
#include <QFileInfo>

namespace ostrel {

QString WithPresetExtension(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || info.isDir() || info.fileName().contains(u'.')) return path;
    const QString wanted = info.fileName() + ".vxp";
    QDir dir = info.dir();
    if (QFileInfo::exists(dir.filePath(wanted))) return dir.filePath(wanted);
    // Sorted by name, so the choice among several spellings does not depend on the directory.
    const QStringList spellings =
        dir.entryList({wanted}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // The name itself as typed; only the extension's case may differ.
    for (const QString& name : spellings)
        if (name.size() == wanted.size() && name.startsWith(info.fileName()))
            return dir.filePath(name);
    return dir.filePath(wanted);
}

} // namespace ostrel

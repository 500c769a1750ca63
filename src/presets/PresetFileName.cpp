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
    for (const QString& name : spellings)
        if (name.compare(wanted, Qt::CaseInsensitive) == 0) return dir.filePath(name);
    return dir.filePath(wanted);
}

} // namespace ostrel

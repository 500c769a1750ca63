#include "ProgramFiles.h"

#include "DataU.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ostrel {

namespace {
QString withSlash(const QString& dir) {
    return dir.endsWith('/') ? dir : dir + '/';
}
} // namespace

FileLocations ProgramFileLocations() {
    const DataU& d = Data();
    return {QFile::decodeName(d.AppDir), d.AppDirWritable, QFile::decodeName(d.DataDir),
            StateFolder()};
}

QString OptionalFilePath(const FileLocations& where, const QString& name) {
    for (const QString& dir : {where.appDir, where.dataDir})
        if (!dir.isEmpty() && QFileInfo(dir + name).isFile()) return dir + name;
    return {};
}

QString LogFilePath(const FileLocations& where, const QString& name) {
    if (where.appDirWritable) return where.appDir + name;
    if (where.stateDir.isEmpty() || !QDir().mkpath(where.stateDir)) return {};
    return withSlash(where.stateDir) + name;
}

QString StateFolder() {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const QString base = QDir::isAbsolutePath(state) ? state : QDir::homePath() + "/.local/state";
    return withSlash(QDir::cleanPath(base)) + "ostrel/";
}

bool FolderWritable(const QString& dir, const QString& installedBinDir) {
    const QFileInfo info(dir);
    if (!info.isDir()) return false;
    if (!installedBinDir.isEmpty() &&
        info.canonicalFilePath() == QFileInfo(installedBinDir).canonicalFilePath())
        return false;
    return ::access(QFile::encodeName(info.absoluteFilePath()).constData(), W_OK) == 0;
}

ServiceFolders ServiceFoldersOf(const QString& instance) {
    // The service manager keeps every system service's state under /var/lib, whatever the prefix.
    const QString config = QStringLiteral(OSTREL_SERVICE_CONFIG_DIR);
    const QString state = QStringLiteral("/var/lib/ostrel");
    if (instance.isEmpty()) return {config, state};
    return {config + '/' + instance, state + '/' + instance};
}

QString InstalledBinDir() {
    return QStringLiteral(OSTREL_INSTALL_BINDIR);
}

QString InstalledDataDir() {
    return withSlash(QStringLiteral(OSTREL_INSTALL_DATADIR));
}

} // namespace ostrel

#include "StateStore.h"

#include "RegUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::StateStore {

QString Directory() {
    // The manager may give several folders, separated by colons; the first is ours.
    const QString given = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (!QDir::isAbsolutePath(given)) return {};
    return QDir::cleanPath(given);
}

QString File() {
    const QString directory = Directory();
    return directory.isEmpty() ? RegUtil::StoreFile() : directory + QStringLiteral("/settings.conf");
}

bool IsSeparate() {
    return !Directory().isEmpty();
}

QString PresetFile() {
    const QString directory = Directory();
    return directory.isEmpty() ? QString() : directory + QStringLiteral("/presets.vxp");
}

bool Write(const std::function<void(QSettings&)>& write) {
    const QString file = File();
    // A state directory not made yet (an administrator's command before the service's first
    // start) is made here; the service manager gives it to the service when it starts.
    if (IsSeparate()) QDir().mkpath(QFileInfo(file).absolutePath());
    bool stored = false;
    {
        QSettings store(file, QSettings::IniFormat);
        if (!store.isWritable()) return false;
        write(store);
        store.sync();
        stored = store.status() == QSettings::NoError;
    }
    if (stored && IsSeparate()) GiveToFolderOwner(file);
    return stored;
}

void GiveToFolderOwner(const QString& path) {
#ifdef Q_OS_UNIX
    if (::geteuid() != 0) return;
    struct stat folder {};
    const QByteArray folderName = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::stat(folderName.constData(), &folder) != 0 || folder.st_uid == 0) return;
    // lchown: a link put in its place is not followed to a file elsewhere.
    [[maybe_unused]] const int changed =
        ::lchown(QFile::encodeName(path).constData(), folder.st_uid, folder.st_gid);
#else
    Q_UNUSED(path);
#endif
}

} // namespace ostrel::StateStore

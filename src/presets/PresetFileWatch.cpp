#include "PresetFileWatch.h"

#include "Logging.h"
#include "PresetFile.h"

#include <QFileInfo>
#include <stdexcept>

namespace ostrel {

PresetFileWatch::PresetFileWatch(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, &PresetFileWatch::look);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, &PresetFileWatch::check);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &PresetFileWatch::check);
}

void PresetFileWatch::setFile(const QString& path) {
    if (path == path_) return;
    if (const QStringList watched = watcher_.files() + watcher_.directories(); !watched.isEmpty())
        watcher_.removePaths(watched);
    settle_.stop();
    path_ = path;
    absolute_ = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    known_.clear();
    reported_.clear();
    lastStamp_ = {};
    lastDigest_.reset();
    watchPaths();
}

void PresetFileWatch::setKnown(const QByteArray& digest) {
    known_ = digest;
}

void PresetFileWatch::check() {
    // Not restarted by each signal: a folder that never rests still has the file looked at.
    if (!path_.isEmpty() && !settle_.isActive()) settle_.start();
}

void PresetFileWatch::watchPaths() {
    if (absolute_.isEmpty()) return;
    const QFileInfo info(absolute_);
    const QString folder = info.absolutePath();
    if (!watcher_.directories().contains(folder) && QFileInfo(folder).isDir())
        watcher_.addPath(folder);
    // Armed afresh each time: a watch follows the file it was set on, and after a replacement
    // that file is no longer the one at the path (while someone still holds the old one open, the
    // watch even stays listed, seeing nothing).
    if (watcher_.files().contains(absolute_)) watcher_.removePath(absolute_);
    if (info.isFile()) watcher_.addPath(absolute_);
}

void PresetFileWatch::look() {
    if (path_.isEmpty()) return;
    watchPaths(); // before the file is read: whatever is written after the read is signalled
    const QFileInfo info(absolute_);
    if (!info.exists()) return; // gone: the owner keeps what it has
    // Taken before the read: a change during the read gives another stamp, and a later look.
    const Stamp stamp{info.size(), info.lastModified(), info.metadataChangeTime(),
                      info.birthTime()};
    if (stamp != lastStamp_) {
        lastStamp_ = stamp;
        try {
            lastDigest_ = ReadPresetFileDigest(absolute_);
        } catch (const std::exception& e) {
            lastDigest_.reset();
            // The reason names the file.
            qCWarning(lcPresets).noquote()
                << "preset file changed on disk but cannot be read:" << e.what();
        }
    }
    if (!lastDigest_ || *lastDigest_ == known_ || *lastDigest_ == reported_) return;
    reported_ = *lastDigest_;
    emit changed(path_);
}

} // namespace ostrel

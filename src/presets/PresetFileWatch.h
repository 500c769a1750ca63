#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

namespace ostrel {

// Follows the preset file a window or a server shows, which others may change on disk (a browser
// panel's edit, a server or a window on the same machine, an editor), and says when it holds
// contents other than the ones its owner holds.
//
// Every writer of this program replaces the file in one step, which ends a watch on the file
// alone: its folder is watched too. What is on disk is compared by digest with what the owner
// last loaded or saved, so the owner's own saves, signals for other files of the folder (the
// lock beside the file) and repeated signals say nothing. The file is looked at a moment after a
// signal, from the event loop, so a burst of them (lock, new file, rename, unlock) is one look,
// and whoever takes `changed` never runs inside another object's handler.
class PresetFileWatch : public QObject {
    Q_OBJECT
public:
    // How long after a signal the file is looked at: a writer that writes in place in several
    // pieces has usually finished by then.
    static constexpr int SettleMs = 100;

    explicit PresetFileWatch(QObject* parent = nullptr);

    // The file to follow; empty: none. Another file starts afresh: nothing is known of it.
    void setFile(const QString& path);
    QString file() const { return path_; }
    // The owner now holds the contents of this digest (PresetFileDigest), loaded from the file or
    // saved to it; empty: it holds no file's contents.
    void setKnown(const QByteArray& digest);
    // Has the file looked at soon, as when a writer in this program says it wrote it.
    void check();
    // A signal (or check) arrived and the file is looked at shortly.
    bool lookPending() const { return settle_.isActive(); }

signals:
    // The file holds contents that are neither the owner's nor reported before (one change is
    // reported once, however often it is signalled). A file that is gone is no change; one that
    // cannot be read is logged, not reported.
    void changed(const QString& path);

private:
    // What a look at the file's entry tells without reading it. A content change within the same
    // millisecond that keeps all of it is missed until the next one; writers of this program
    // replace the file, which gives it a new birth time.
    struct Stamp {
        qint64 size = -1;
        QDateTime modified, changed, born;
        bool operator==(const Stamp&) const = default;
    };

    void look();
    void watchPaths();

    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString path_;
    QString absolute_;
    QByteArray known_;
    QByteArray reported_;
    Stamp lastStamp_;                      // at the last read of the file
    std::optional<QByteArray> lastDigest_; // what that read gave; none: it could not be read
};

} // namespace ostrel

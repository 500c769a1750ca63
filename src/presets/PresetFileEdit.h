#pragma once

#include "PresetList.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

// Changes to a preset file from more than one writer: the window's "保存" and the browser panel's
// edits, in one program or in two on the same machine. Each writer holds the file's lock while it
// writes, and an edit reads the file afresh under that lock, so no writer ever overwrites entries
// it has not seen.
namespace ostrel {

// The lock beside a preset file ("<file>.lock"), held while the file is read for an edit and
// written. A lock left by a program that died is taken over.
class PresetFileLock {
public:
    explicit PresetFileLock(const QString& path);
    // Waits at most `timeoutMs` for another writer; raises std::runtime_error naming the file
    // when the lock cannot be had.
    void acquire(int timeoutMs = DefaultWaitMs);
    // Takes the lock when it is free (or stale) now, without waiting: false while another writer
    // holds it. A lock that cannot be made at all raises std::runtime_error naming the file.
    bool tryAcquire();
    // The one line of a lock another writer still held when the wait ran out.
    QString busyReason() const;
    static constexpr int DefaultWaitMs = 5000;

private:
    QString path_;
    QLockFile lock_;
};

// An edit that cannot apply to the file as it is now (an entry gone, renamed meanwhile); its
// text is the one line a browser is shown.
class PresetEditRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why `name` cannot be a preset's name in the file, in one line; empty when it can. The file
// keeps a name on one line after "预案: ", in GBK, cut at 1000 bytes, and "//" there starts a
// comment: a name that would not come back whole is refused.
QString PresetNameProblem(const QString& name);

// Why the bytes of a preset file cannot be rewritten from their entries without losing what they
// hold, in one line; empty when they can. A file that looks like UTF-8, holds control bytes
// (binary data, UTF-16) or has lines outside every entry (its names not found, text typed between
// entries) is not one this program wrote: rewriting it would keep only the entries read, if any.
QString PresetFileForeignProblem(QByteArrayView bytes);

// Under the file's lock: reads the entries at `path` (none when there is no file), lets `edit`
// change them, and writes the file as the window's save does, stamped `savedAt`. Returns the
// entries written. A file PresetFileForeignProblem finds fault with, or an `edit` that raises
// PresetEditRefused, writes nothing and raises PresetEditRefused; a file that cannot be read
// or written raises std::runtime_error naming it, and the file stays as it was.
QList<PresetEntry> EditPresetFile(const QString& path,
                                  const std::function<void(QList<PresetEntry>&)>& edit,
                                  const QDateTime& savedAt = QDateTime::currentDateTime());

// How an edit started with EditPresetFileWhenFree ended.
struct PresetEditResult {
    enum class Status {
        Written, // `entries` are what the file holds now
        Refused, // the edit or the file's form refused it (PresetEditRefused); `reason` says why
        Busy,    // another writer held the lock for the whole wait; `reason` says so
        Failed,  // the file could not be read or written; `reason` names it
    };
    Status status = Status::Written;
    QList<PresetEntry> entries;
    QString reason;
};

// EditPresetFile for a thread that must not stop: the lock is tried at once and, while another
// writer holds it, again every `retryMs` until `waitMs` have passed, the thread going on with its
// other work in between. `done` is called exactly once: before this returns when the lock was
// free, otherwise later on `context`'s thread; never after `context` is gone. The edit reads the
// file only once it holds the lock, so it works on what the other writer left.
void EditPresetFileWhenFree(QObject* context, const QString& path,
                            std::function<void(QList<PresetEntry>&)> edit,
                            std::function<void(const PresetEditResult&)> done,
                            int waitMs = PresetFileLock::DefaultWaitMs, int retryMs = 25);

} // namespace ostrel

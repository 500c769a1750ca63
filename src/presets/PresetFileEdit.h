#pragma once

#include "PresetList.h"

#include <QDateTime>
#include <QList>
#include <QLockFile>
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

// Under the file's lock: reads the entries at `path` (none when there is no file), lets `edit`
// change them, and writes the file as the window's save does, stamped `savedAt`. Returns the
// entries written. `edit` raises PresetEditRefused to write nothing; a file that cannot be read
// or written raises std::runtime_error naming it, and the file stays as it was.
QList<PresetEntry> EditPresetFile(const QString& path,
                                  const std::function<void(QList<PresetEntry>&)>& edit,
                                  const QDateTime& savedAt = QDateTime::currentDateTime());

} // namespace ostrel

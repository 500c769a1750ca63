#include "PresetFileEdit.h"

#include "PresetFile.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>

namespace ostrel {

namespace {
constexpr qsizetype NameBytes = 1000;

// A list as a missing file or a fresh window has it: one entry with nothing in it.
bool onlyAnEmptyEntry(const QList<PresetEntry>& entries) {
    return entries.size() == 1 && entries[0].name.isEmpty() && entries[0].routing.isEmpty() &&
           entries[0].schedule.isEmpty();
}
} // namespace

PresetFileLock::PresetFileLock(const QString& path)
    : path_(path), lock_(path + QStringLiteral(".lock")) {
    // A writer holds the lock for one read and one write; one held far longer was left behind.
    lock_.setStaleLockTime(60000);
}

void PresetFileLock::acquire(int timeoutMs) {
    if (lock_.tryLock(timeoutMs)) return;
    const char* reason = lock_.error() == QLockFile::LockFailedError
                             ? QT_TRANSLATE_NOOP("ostrel::PresetFile", "另一个程序正在写入它")
                             : QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法建立锁文件");
    throw std::runtime_error(
        QCoreApplication::translate("ostrel::PresetFile", "无法写入预案文件 \"%1\"：%2")
            .arg(path_, QCoreApplication::translate("ostrel::PresetFile", reason))
            .toStdString());
}

QString PresetNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) return QStringLiteral("the name is empty");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return QStringLiteral("the name holds a line break or a control character");
    if (name.contains(QLatin1String("//")))
        return QStringLiteral("the name holds \"//\", which starts a comment in the preset file");
    const QByteArray gbk = ToGbk(name);
    if (FromGbk(gbk) != name)
        return QStringLiteral("the name holds characters the preset file (GBK) cannot keep");
    if (gbk.size() > NameBytes)
        return QStringLiteral("the name is longer than %1 bytes in the preset file").arg(NameBytes);
    return {};
}

QList<PresetEntry> EditPresetFile(const QString& path,
                                  const std::function<void(QList<PresetEntry>&)>& edit,
                                  const QDateTime& savedAt) {
    PresetFileLock lock(path);
    lock.acquire();
    QList<PresetEntry> entries = ReadPresetFile(path).value_or(QList<PresetEntry>{});
    // The one empty entry of a new list is a place to type into, not a preset: an edit that
    // adds one takes its place.
    const bool placeholder = onlyAnEmptyEntry(entries);
    if (placeholder) entries.clear();
    edit(entries);
    if (entries.isEmpty()) entries.append(PresetEntry{"", "", ""});
    WritePresetFileBytes(path, PresetFileBytes(entries, savedAt));
    return entries;
}

} // namespace ostrel

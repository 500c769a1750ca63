#include "PresetFile.h"

#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace ostrel {

namespace {
// "//这是矩阵切换模式预案文件，请不要随意修改。"
const QByteArray FirstLine("//\xD5\xE2\xCA\xC7\xBE\xD8\xD5\xF3\xC7\xD0\xBB\xBB\xC4\xA3\xCA\xBD"
                           "\xD4\xA4\xB0\xB8\xCE\xC4\xBC\xFE\xA3\xAC\xC7\xEB\xB2\xBB\xD2\xAA"
                           "\xCB\xE6\xD2\xE2\xD0\xDE\xB8\xC4\xA1\xA3");
// "//保存时间: "
const QByteArray SaveTimePrefix("//\xB1\xA3\xB4\xE6\xCA\xB1\xBC\xE4: ");
// "预案: " as written; the reader looks only for "预案:".
const QByteArray NamePrefix("\xD4\xA4\xB0\xB8: ");
const QByteArray NameMarker("\xD4\xA4\xB0\xB8:");
const QByteArray CommentMarker("//");
const QByteArray LineEnd("\r\n");
constexpr qsizetype CommentCut = 1000;
constexpr qsizetype NameLimit = 1000;

QList<QByteArray> splitLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    const char* p = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (p[i] != '\r' && p[i] != '\n') continue;
        lines.append(QByteArray(p + start, i - start));
        if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < size) lines.append(QByteArray(p + start, size - start));
    return lines;
}

std::runtime_error fileError(const char* what, const QString& path, const QString& reason) {
    return std::runtime_error(QString("%1 \"%2\"：%3").arg(what, path, reason).toStdString());
}
} // namespace

QByteArray PresetSaveTime(const QDateTime& at) {
    QByteArray text = at.date().toString(DateFormat).toLatin1();
    const QTime t = at.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += ' ' + t.toString(TimeFormat).toLatin1();
    return text;
}

QByteArray PresetFileBytes(const QList<PresetEntry>& entries, const QDateTime& savedAt) {
    QByteArray out;
    qsizetype size = FirstLine.size() + SaveTimePrefix.size() + 32;
    for (const PresetEntry& e : entries)
        size += NamePrefix.size() + e.name.size() + e.routing.size() + e.schedule.size() + 8;
    out.reserve(size);
    out += FirstLine + LineEnd;
    out += SaveTimePrefix + PresetSaveTime(savedAt) + LineEnd;
    for (const PresetEntry& e : entries) {
        out += LineEnd;
        out += NamePrefix;
        out += e.name;
        out += LineEnd;
        out += e.routing;
        out += LineEnd;
        out += e.schedule;
        out += LineEnd;
    }
    return out;
}

QList<PresetEntry> ParsePresetFile(const QByteArray& bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    const QList<QByteArray> lines = splitLines(nul >= 0 ? bytes.left(nul) : bytes);

    QList<PresetEntry> entries;
    for (qsizetype j = 0; j < lines.size();) {
        QByteArray line = lines[j];
        const qsizetype comment = line.indexOf(CommentMarker);
        if (comment >= 0) line.remove(comment, CommentCut);
        line = Trim(line);
        if (!line.startsWith(NameMarker)) {
            ++j;
            continue;
        }
        PresetEntry e;
        // Blanks after the colon are skipped before the cut, so a name of 1000 bytes written
        // after "预案: " comes back whole.
        e.name = Trim(Trim(line.mid(NameMarker.size())).left(NameLimit));
        if (j + 2 < lines.size()) {
            e.routing = lines[j + 1];
            e.schedule = lines[j + 2];
            j += 3;
        } else {
            // A file cut short after a name: the entry keeps its name and nothing else, rather
            // than texts borrowed from the entry before it.
            ++j;
        }
        entries.append(std::move(e));
    }
    if (entries.isEmpty()) entries.append(PresetEntry{});
    return entries;
}

std::optional<QByteArray> ReadPresetFileBytes(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return std::nullopt;
    if (info.isDir()) throw fileError("无法读取预案文件", path, "这是一个目录");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError("无法打开预案文件", path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw fileError("无法读取预案文件", path, file.errorString());
    return bytes;
}

void WritePresetFileBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError("无法创建预案文件", path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fileError("无法写入预案文件", path, reason);
    }
    if (!file.commit()) throw fileError("无法写入预案文件", path, file.errorString());
}

} // namespace ostrel

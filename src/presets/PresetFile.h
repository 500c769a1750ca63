#pragma once

#include "PresetList.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

// The preset file: GBK text with CR LF line ends, two header lines, then four lines per entry
// (an empty line, "预案: " and the name, the routing text, the schedule text).
namespace ostrel {

// "yyyy.mm.dd hh:mm:ss"; at exactly midnight the date alone.
QByteArray PresetSaveTime(const QDateTime& at);
// The complete file for `entries`, saved at `savedAt`.
QByteArray PresetFileBytes(const QList<PresetEntry>& entries, const QDateTime& savedAt);
// The entries of a file's bytes, hand-edited variations included; at least one entry.
QList<PresetEntry> ParsePresetFile(const QByteArray& bytes);

// The bytes of the file at `path`, or nothing when there is no file. A file that exists but
// cannot be read raises std::runtime_error naming it.
std::optional<QByteArray> ReadPresetFileBytes(const QString& path);
// Replaces the file at `path` in one step, so a failed save leaves the previous file whole.
// Failure raises std::runtime_error naming the file.
void WritePresetFileBytes(const QString& path, const QByteArray& bytes);

} // namespace ostrel

#pragma once

#include "PresetList.h"

#include <QByteArray>
#include <QByteArrayView>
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

// Reads a preset file handed over in pieces of any size, in one pass: each line is looked at once
// as it completes and only the entries are kept, so a file costs its entries and its longest line
// (a file of nothing but line ends costs nothing). Splitting the bytes anywhere gives the entries
// that ParsePresetFile gives for the whole.
class PresetFileReader {
public:
    void feed(QByteArrayView bytes);
    // The entries read, at least one. The reader is spent afterwards.
    QList<PresetEntry> finish();

private:
    enum class Expect { Name, Routing, Schedule };

    void takeLine(QByteArrayView line);

    QList<PresetEntry> entries_;
    PresetEntry pending_; // the entry whose name line has been read
    Expect expect_ = Expect::Name;
    QByteArray partial_;   // the start of a line that goes on in the next piece
    bool afterCr_ = false; // the last piece ended in CR: a LF first in the next belongs to it
    bool ended_ = false;   // a zero byte ended the text
};

// The entries of the file at `path`, read in pieces, or nothing when there is no file. A file
// that exists but cannot be read raises std::runtime_error naming it.
std::optional<QList<PresetEntry>> ReadPresetFile(const QString& path);
// The bytes of the file at `path`, or nothing when there is no file; errors as ReadPresetFile.
std::optional<QByteArray> ReadPresetFileBytes(const QString& path);
// Replaces the file at `path` in one step, so a failed save leaves the previous file whole.
// Failure raises std::runtime_error naming the file.
void WritePresetFileBytes(const QString& path, const QByteArray& bytes);

} // namespace ostrel

#pragma once

#include "PresetList.h"
#include "PresetTexts.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <cstdint>
#include <optional>

// The preset file: GBK text with CR LF line ends, two header lines, then four lines per entry
// (an empty line, "预案: " and the name, the routing text, the schedule text).
namespace ostrel {

// "yyyy.mm.dd hh:mm:ss"; at exactly midnight the date alone.
QByteArray PresetSaveTime(const QDateTime& at);
// The complete file for `entries`, saved at `savedAt`.
QByteArray PresetFileBytes(const QList<PresetEntry>& entries, const QDateTime& savedAt);
QByteArray PresetFileBytes(const PresetTexts& entries, const QDateTime& savedAt);
// The entries of a file's bytes, hand-edited variations included; at least one entry.
QList<PresetEntry> ParsePresetFile(const QByteArray& bytes);

// Whether bytes look like UTF-8 text rather than GBK: every byte beyond ASCII is part of a
// well-formed UTF-8 sequence, and there is at least one. A file the program wrote never does (its
// first line is GBK), nor does any GBK text with a name line ("预案:" in GBK is no UTF-8); a file
// saved as UTF-8 by an editor does, and its name lines are not found.
class Utf8Sniffer {
public:
    void feed(QByteArrayView bytes);
    bool looksLikeUtf8() const { return valid_ && multibyte_ && expected_ == 0; }

private:
    bool valid_ = true;
    bool multibyte_ = false;
    int expected_ = 0; // continuation bytes still to come
    std::uint8_t low_ = 0x80, high_ = 0xBF; // the bounds of the next one
};

// Reads a preset file handed over in pieces of any size, in one pass: each line is looked at once
// as it completes and only the entries are kept, so a file costs its entries and its longest line
// (a file of nothing but line ends costs nothing). Splitting the bytes anywhere gives the entries
// that ParsePresetFile gives for the whole.
class PresetFileReader {
public:
    // Entries kept as a list, or packed (PresetTexts) for a window's long list.
    enum class Keep { List, Packed };
    explicit PresetFileReader(Keep keep = Keep::List);

    void feed(QByteArrayView bytes);
    // The entries read, at least one. The reader is spent afterwards.
    QList<PresetEntry> finish();
    PresetTexts finishPacked();
    // Whether the text fed so far looks like UTF-8 (Utf8Sniffer).
    bool looksLikeUtf8() const { return utf8_.looksLikeUtf8(); }

private:
    enum class Expect { Name, Routing, Schedule };

    void takeLine(QByteArrayView line);
    void addPending();
    int count() const;
    void endText();

    bool packed_;
    QList<PresetEntry> entries_;
    PresetTexts texts_;
    Utf8Sniffer utf8_;
    PresetEntry pending_; // the entry whose name line has been read
    Expect expect_ = Expect::Name;
    QByteArray partial_;   // the start of a line that goes on in the next piece
    bool afterCr_ = false; // the last piece ended in CR: a LF first in the next belongs to it
    bool ended_ = false;   // a zero byte ended the text
};

// What tells one version of a preset file from another: a digest of all its bytes. Files are
// compared by it, never by their times, which a second writer within the same tick shares.
QByteArray PresetFileDigest(QByteArrayView bytes);

// The entries of the file at `path`, read in pieces, or nothing when there is no file. A file
// that exists but cannot be read raises std::runtime_error naming it. `looksLikeUtf8`, when
// given, tells whether the file looks like UTF-8 text rather than GBK; `digest`, when given,
// receives the PresetFileDigest of the bytes read.
std::optional<QList<PresetEntry>> ReadPresetFile(const QString& path,
                                                 bool* looksLikeUtf8 = nullptr,
                                                 QByteArray* digest = nullptr);

struct PresetFileContents {
    PresetTexts texts; // at least one entry
    bool looksLikeUtf8 = false;
    QByteArray digest; // PresetFileDigest of the bytes the entries were read from
};
// The same, packed, for a window's list. `keepGoing` is told the bytes read after each piece and
// gives up on the file by returning false (nothing is returned then).
std::optional<PresetFileContents> ReadPresetTexts(const QString& path,
                                                  const std::function<bool(qint64)>& keepGoing = {});
// Raises what reading the file at `path` would raise when it cannot be opened (a folder, no
// rights); a missing file is no error.
void CheckPresetFile(const QString& path);
// The bytes of the file at `path`, or nothing when there is no file; errors as ReadPresetFile.
std::optional<QByteArray> ReadPresetFileBytes(const QString& path);
// The PresetFileDigest of the file at `path`, read in pieces; nothing when there is no file,
// errors as ReadPresetFile.
std::optional<QByteArray> ReadPresetFileDigest(const QString& path);
// Replaces the file at `path` in one step, so a failed save leaves the previous file whole.
// Failure raises std::runtime_error naming the file.
void WritePresetFileBytes(const QString& path, const QByteArray& bytes);

} // namespace ostrel

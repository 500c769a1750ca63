#include "PresetFile.h"

#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <functional>
#include <tuple>
#include <cstdint>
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

// Bytes read from a file at a time: a line longer than this is gathered across pieces.
constexpr qsizetype ReadPiece = 64 * 1024;

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && static_cast<std::uint8_t>(text.front()) <= 0x20)
        text = text.sliced(1);
    while (!text.isEmpty() && static_cast<std::uint8_t>(text.back()) <= 0x20)
        text.chop(1);
    return text;
}

// An empty text read from a line is empty, not null, as a line cut from the file always was.
QByteArray textOf(QByteArrayView bytes) {
    return bytes.isEmpty() ? QByteArray("", 0) : bytes.toByteArray();
}

// The name of a name line, or nothing for any other line.
std::optional<QByteArray> nameOf(QByteArrayView line) {
    // The comment cut can join the bytes on either side of it, so the marker is looked for only
    // after the cut. Lines without "//" (nearly all of them) are looked at where they lie.
    QByteArray joined;
    const qsizetype comment = line.indexOf(CommentMarker);
    if (comment >= 0) {
        joined = line.first(comment).toByteArray();
        if (line.size() - comment > CommentCut) joined.append(line.sliced(comment + CommentCut));
        line = joined;
    }
    line = trimmed(line);
    if (!line.startsWith(NameMarker)) return std::nullopt;
    // Blanks after the colon are skipped before the cut, so a name of 1000 bytes written after
    // "预案: " comes back whole.
    const QByteArrayView rest = trimmed(line.sliced(NameMarker.size()));
    return textOf(trimmed(rest.first(std::min(rest.size(), NameLimit))));
}

// The texts of the error box, translated when the error is raised: in the interface language when
// the window has installed one, in Chinese otherwise.
const char* const CannotOpen = QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法打开预案文件");
const char* const CannotRead = QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法读取预案文件");
const char* const CannotCreate = QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法创建预案文件");
const char* const CannotWrite = QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法写入预案文件");
const char* const IsAFolder = QT_TRANSLATE_NOOP("ostrel::PresetFile", "这是一个目录");
const char* const ErrorFormat = QT_TRANSLATE_NOOP("ostrel::PresetFile", "%1 \"%2\"：%3");

QString translated(const char* text) {
    return QCoreApplication::translate("ostrel::PresetFile", text);
}

std::runtime_error fileError(const char* what, const QString& path, const QString& reason) {
    return std::runtime_error(
        translated(ErrorFormat).arg(translated(what), path, reason).toStdString());
}
} // namespace

QByteArray PresetSaveTime(const QDateTime& at) {
    QByteArray text = at.date().toString(DateFormat).toLatin1();
    const QTime t = at.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        text += ' ' + t.toString(TimeFormat).toLatin1();
    return text;
}

namespace {
// The file for `count` entries whose texts `texts(k)` gives.
template <typename Texts>
QByteArray fileBytes(qsizetype count, const Texts& texts, const QDateTime& savedAt) {
    QByteArray out;
    qsizetype size = FirstLine.size() + SaveTimePrefix.size() + 32;
    for (qsizetype k = 0; k < count; ++k) {
        const auto [name, routing, schedule] = texts(k);
        size += NamePrefix.size() + name.size() + routing.size() + schedule.size() + 8;
    }
    out.reserve(size);
    out += FirstLine + LineEnd;
    out += SaveTimePrefix + PresetSaveTime(savedAt) + LineEnd;
    for (qsizetype k = 0; k < count; ++k) {
        const auto [name, routing, schedule] = texts(k);
        out += LineEnd;
        out += NamePrefix;
        out += name;
        out += LineEnd;
        out += routing;
        out += LineEnd;
        out += schedule;
        out += LineEnd;
    }
    return out;
}

using TextViews = std::tuple<QByteArrayView, QByteArrayView, QByteArrayView>;
} // namespace

QByteArray PresetFileBytes(const QList<PresetEntry>& entries, const QDateTime& savedAt) {
    return fileBytes(
        entries.size(),
        [&](qsizetype k) {
            const PresetEntry& e = entries.at(k);
            return TextViews{e.name, e.routing, e.schedule};
        },
        savedAt);
}

QByteArray PresetFileBytes(const PresetTexts& entries, const QDateTime& savedAt) {
    return fileBytes(
        entries.count(),
        [&](qsizetype k) {
            const int i = static_cast<int>(k);
            return TextViews{entries.name(i), entries.routing(i), entries.schedule(i)};
        },
        savedAt);
}

void Utf8Sniffer::feed(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (!valid_) return;
        const auto b = static_cast<std::uint8_t>(c);
        if (expected_ > 0) {
            if (b < low_ || b > high_) {
                valid_ = false;
                return;
            }
            low_ = 0x80;
            high_ = 0xBF;
            --expected_;
            continue;
        }
        if (b < 0x80) continue;
        multibyte_ = true;
        // Well-formed sequences only: no overlong forms, no surrogates, nothing past U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            expected_ = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            expected_ = 2;
            if (b == 0xE0) low_ = 0xA0;
            if (b == 0xED) high_ = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            expected_ = 3;
            if (b == 0xF0) low_ = 0x90;
            if (b == 0xF4) high_ = 0x8F;
        } else {
            valid_ = false;
        }
    }
}

PresetFileReader::PresetFileReader(Keep keep) : packed_(keep == Keep::Packed) {}

void PresetFileReader::feed(QByteArrayView bytes) {
    if (ended_ || bytes.isEmpty()) return;
    if (afterCr_) {
        afterCr_ = false;
        if (bytes.front() == '\n') bytes = bytes.sliced(1);
    }
    // A zero byte ends the text: what stands before it in its line still forms a line.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes.truncate(nul);
        ended_ = true;
    }
    utf8_.feed(bytes);
    const char* p = bytes.data();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        if (p[i] != '\r' && p[i] != '\n') continue;
        if (partial_.isEmpty()) {
            takeLine(QByteArrayView(p + start, i - start));
        } else {
            partial_.append(p + start, i - start);
            takeLine(partial_);
            partial_.clear();
        }
        // CR LF is one break, also when the LF comes first in the next piece.
        if (p[i] == '\r') {
            if (i + 1 < size && p[i + 1] == '\n')
                ++i;
            else if (i + 1 == size)
                afterCr_ = true;
        }
        start = i + 1;
    }
    partial_.append(p + start, size - start);
}

void PresetFileReader::takeLine(QByteArrayView line) {
    switch (expect_) {
    case Expect::Name:
        // The comment cut only takes bytes away: a line shorter than the marker never holds it.
        if (line.size() < NameMarker.size()) return;
        if (auto name = nameOf(line)) {
            pending_.name = std::move(*name);
            expect_ = Expect::Routing;
        }
        return;
    case Expect::Routing:
        pending_.routing = textOf(line);
        expect_ = Expect::Schedule;
        return;
    case Expect::Schedule:
        pending_.schedule = textOf(line);
        addPending();
        expect_ = Expect::Name;
        return;
    }
}

void PresetFileReader::addPending() {
    if (packed_)
        texts_.append(pending_);
    else
        entries_.append(std::move(pending_));
    pending_ = PresetEntry{};
}

int PresetFileReader::count() const {
    return packed_ ? texts_.count() : static_cast<int>(entries_.size());
}

void PresetFileReader::endText() {
    // The bytes after the last break form a last line.
    if (!partial_.isEmpty()) {
        const QByteArray last = std::move(partial_);
        partial_.clear();
        takeLine(last);
    }
    // A name line with fewer than two lines after it keeps its name and nothing else, rather
    // than texts borrowed from the entry before it; the one line after it, if any, is read again
    // as the line it is, and may itself be such a name line.
    if (expect_ == Expect::Schedule) {
        const QByteArray next = std::move(pending_.routing);
        pending_.routing = {};
        addPending();
        expect_ = Expect::Name;
        takeLine(next);
    }
    if (expect_ == Expect::Routing) addPending();
    expect_ = Expect::Name;
    if (count() == 0) addPending();
}

QList<PresetEntry> PresetFileReader::finish() {
    endText();
    return packed_ ? texts_.toList() : std::move(entries_);
}

PresetTexts PresetFileReader::finishPacked() {
    endText();
    if (!packed_) return PresetTexts::fromList(entries_);
    texts_.squeeze();
    return std::move(texts_);
}

QList<PresetEntry> ParsePresetFile(const QByteArray& bytes) {
    PresetFileReader reader;
    reader.feed(bytes);
    return reader.finish();
}

namespace {
// Opens the file at `path` for reading; false when there is no file.
bool openPresetFile(const QString& path, QFile& file) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return false;
    if (info.isDir()) throw fileError(CannotRead, path, translated(IsAFolder));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw fileError(CannotOpen, path, file.errorString());
    return true;
}
} // namespace

namespace {
constexpr auto DigestAlgorithm = QCryptographicHash::Sha1;

// Hands the file at `path` to `take` in pieces; false when there is no file, or when
// `keepGoing` gave up.
bool readInPieces(const QString& path, const std::function<void(QByteArrayView)>& take,
                  const std::function<bool(qint64)>& keepGoing) {
    QFile file;
    if (!openPresetFile(path, file)) return false;
    QByteArray piece(ReadPiece, Qt::Uninitialized);
    qint64 done = 0;
    for (;;) {
        const qint64 got = file.read(piece.data(), piece.size());
        if (got < 0) throw fileError(CannotRead, path, file.errorString());
        if (got == 0) return true;
        take(QByteArrayView(piece.constData(), got));
        done += got;
        if (keepGoing && !keepGoing(done)) return false;
    }
}

// Reads the file at `path` into `reader`, with the digest of what it read.
bool readInPieces(const QString& path, PresetFileReader& reader, QCryptographicHash& digest,
                  const std::function<bool(qint64)>& keepGoing) {
    return readInPieces(
        path,
        [&](QByteArrayView piece) {
            reader.feed(piece);
            digest.addData(piece);
        },
        keepGoing);
}
} // namespace

QByteArray PresetFileDigest(QByteArrayView bytes) {
    return QCryptographicHash::hash(bytes, DigestAlgorithm);
}

std::optional<QList<PresetEntry>> ReadPresetFile(const QString& path, bool* looksLikeUtf8,
                                                 QByteArray* digest) {
    PresetFileReader reader;
    QCryptographicHash hash(DigestAlgorithm);
    if (!readInPieces(path, reader, hash, {})) return std::nullopt;
    if (looksLikeUtf8) *looksLikeUtf8 = reader.looksLikeUtf8();
    if (digest) *digest = hash.result();
    return reader.finish();
}

std::optional<PresetFileContents> ReadPresetTexts(const QString& path,
                                                  const std::function<bool(qint64)>& keepGoing) {
    PresetFileReader reader(PresetFileReader::Keep::Packed);
    QCryptographicHash hash(DigestAlgorithm);
    if (!readInPieces(path, reader, hash, keepGoing)) return std::nullopt;
    PresetFileContents contents;
    contents.looksLikeUtf8 = reader.looksLikeUtf8();
    contents.digest = hash.result();
    contents.texts = reader.finishPacked();
    return contents;
}

std::optional<QByteArray> ReadPresetFileDigest(const QString& path) {
    QCryptographicHash hash(DigestAlgorithm);
    if (!readInPieces(path, [&](QByteArrayView piece) { hash.addData(piece); }, {}))
        return std::nullopt;
    return hash.result();
}

void CheckPresetFile(const QString& path) {
    QFile file;
    openPresetFile(path, file);
}

std::optional<QByteArray> ReadPresetFileBytes(const QString& path) {
    QFile file;
    if (!openPresetFile(path, file)) return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw fileError(CannotRead, path, file.errorString());
    return bytes;
}

void WritePresetFileBytes(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fileError(CannotCreate, path, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw fileError(CannotWrite, path, reason);
    }
    if (!file.commit()) throw fileError(CannotWrite, path, file.errorString());
}

} // namespace ostrel

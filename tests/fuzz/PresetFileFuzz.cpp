// The preset file reader on any bytes: against the plain reading of the format (split the text
// into a list of lines, then walk it), fed whole or in pieces, and through a write and a second
// read, which must give the entries back.

#include "FuzzCheck.h"
#include "presets/PresetFile.h"
#include "protocol/TextUtils.h"

using namespace ostrel;

namespace {

const QByteArray NameMarker("\xD4\xA4\xB0\xB8:"); // 预案:

QList<PresetEntry> readByTheRule(QByteArray bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) bytes.truncate(nul);
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines.append(bytes.mid(start, i - start));
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines.append(bytes.mid(start));

    QList<PresetEntry> entries;
    for (qsizetype j = 0; j < lines.size();) {
        QByteArray line = lines[j];
        const qsizetype comment = line.indexOf("//");
        if (comment >= 0) line.remove(comment, 1000);
        line = Trim(line);
        if (!line.startsWith(NameMarker)) {
            ++j;
            continue;
        }
        PresetEntry e;
        e.name = Trim(Trim(line.mid(NameMarker.size())).left(1000));
        if (j + 2 < lines.size()) {
            e.routing = lines[j + 1];
            e.schedule = lines[j + 2];
            j += 3;
        } else {
            ++j;
        }
        entries.append(e);
    }
    if (entries.isEmpty()) entries.append(PresetEntry{});
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::input(data, size);
    const QList<PresetEntry> entries = ParsePresetFile(bytes);
    FUZZ_CHECK(!entries.isEmpty());
    FUZZ_CHECK(entries == readByTheRule(bytes));

    // Three pieces, cut where the input's first two bytes say.
    if (size >= 2) {
        const qsizetype a = data[0] * bytes.size() / 256;
        const qsizetype b = a + data[1] * (bytes.size() - a) / 256;
        PresetFileReader reader;
        reader.feed(QByteArrayView(bytes).first(a));
        reader.feed(QByteArrayView(bytes).sliced(a, b - a));
        reader.feed(QByteArrayView(bytes).sliced(b));
        FUZZ_CHECK(reader.finish() == entries);
    }

    // Read, write, read. Texts come back byte for byte. A name comes back whole unless it holds
    // "//", which only a name line cut by a comment of more than 1000 bytes can leave in it; the
    // second read then cuts the name at it.
    const QDateTime savedAt(QDate(2008, 4, 25), QTime(10, 30, 5));
    const QByteArray written = PresetFileBytes(entries, savedAt);
    const QList<PresetEntry> again = ParsePresetFile(written);
    FUZZ_CHECK(again.size() == entries.size());
    bool namesWhole = true;
    for (qsizetype k = 0; k < entries.size(); ++k) {
        FUZZ_CHECK(again[k].routing == entries[k].routing);
        FUZZ_CHECK(again[k].schedule == entries[k].schedule);
        FUZZ_CHECK(entries[k].name.size() <= 1000);
        if (entries[k].name.contains("//")) {
            namesWhole = false;
            FUZZ_CHECK(entries[k].name.startsWith(again[k].name) &&
                       again[k].name.size() < entries[k].name.size());
        } else {
            FUZZ_CHECK(again[k].name == entries[k].name);
        }
    }
    if (namesWhole) {
        FUZZ_CHECK(again == entries);
        FUZZ_CHECK(PresetFileBytes(again, savedAt) == written);
    }
    return 0;
}

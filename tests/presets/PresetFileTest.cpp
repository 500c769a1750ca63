#include "presets/PresetFile.h"
#include "protocol/TextUtils.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel;

namespace ostrel {
void PrintTo(const PresetEntry& e, std::ostream* os) {
    *os << '{' << e.name.toHex(' ').toStdString() << " | " << e.routing.toHex(' ').toStdString()
        << " | " << e.schedule.toHex(' ').toStdString() << '}';
}
} // namespace ostrel

namespace {

QByteArray gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8));
}

const QDateTime SavedAt(QDate(2008, 4, 25), QTime(10, 30, 5));

QByteArray header() {
    return gbk(
        "//这是矩阵切换模式预案文件，请不要随意修改。\r\n//保存时间: 2008.04.25 10:30:05\r\n");
}

PresetEntry entry(const char* name, const char* routing, const char* schedule) {
    return {gbk(name), gbk(routing), gbk(schedule)};
}

} // namespace

TEST(PresetFile, WritesTheExampleLayoutByteForByte) {
    const QList<PresetEntry> entries = {entry("Morning", "1 1 2 2<", "定时:8:30 持续时间:300"),
                                        entry("Loop A", "3 1 4 2[", "持续时间:60")};
    const QByteArray expected =
        header() + gbk("\r\n预案: Morning\r\n1 1 2 2<\r\n定时:8:30 持续时间:300\r\n"
                       "\r\n预案: Loop A\r\n3 1 4 2[\r\n持续时间:60\r\n");
    const QByteArray bytes = PresetFileBytes(entries, SavedAt);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(bytes.left(44).toHex(), QByteArray("2f2fd5e2cac7bed8d5f3c7d0bbbbc4a3cabdd4a4b0b8cec4"
                                                 "bcfea3acc7ebb2bbd2aacbe6d2e2d0deb8c4a1a3"));
    EXPECT_EQ(ParsePresetFile(bytes), entries);
}

TEST(PresetFile, SaveTimeLeavesOutTheTimeAtMidnight) {
    EXPECT_EQ(PresetSaveTime(QDateTime(QDate(2008, 4, 25), QTime(0, 0, 0, 999))), "2008.04.25");
    EXPECT_EQ(PresetSaveTime(QDateTime(QDate(2008, 4, 25), QTime(0, 0, 1))), "2008.04.25 00:00:01");
    EXPECT_EQ(PresetSaveTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59))),
              "1999.12.31 23:59:59");
    const QByteArray bytes =
        PresetFileBytes({PresetEntry{}}, QDateTime(QDate(2008, 4, 25), QTime(0, 0)));
    EXPECT_EQ(bytes,
              gbk("//这是矩阵切换模式预案文件，请不要随意修改。\r\n//保存时间: 2008.04.25\r\n"
                  "\r\n预案: \r\n\r\n\r\n"));
}

TEST(PresetFile, RoundTripKeepsEveryTextByteForByte) {
    QList<PresetEntry> entries = {
        entry("早间 会议", "1 1 2 2<", "定时:8:05 "),
        PresetEntry{},
        {QByteArray("\xB0\xA1\xFE\xFE", 4), QByteArray(" \t//1 2 ", 8), gbk("预案: not a name")},
        {QByteArray(1000, 'n'), gbk("×"), QByteArray("\x01\x7F\xFF", 3)},
        entry("x", "", "持续时间:7200"),
    };
    EXPECT_EQ(ParsePresetFile(PresetFileBytes(entries, SavedAt)), entries);
}

TEST(PresetFile, ReadsHandEditedVariations) {
    struct Case {
        const char* what;
        QByteArray file;
        QList<PresetEntry> entries;
    };
    const QList<PresetEntry> morning = {entry("Morning", "1 2", "持续时间:5")};
    const QList<PresetEntry> one = {PresetEntry{}};
    const Case cases[] = {
        {"empty file", "", one},
        {"comments only", gbk("//a\r\n// b\n  //c"), one},
        {"LF only", gbk("预案: Morning\n1 2\n持续时间:5\n"), morning},
        {"CR only", gbk("预案: Morning\r1 2\r持续时间:5\r"), morning},
        {"no break at the end", gbk("预案: Morning\r\n1 2\r\n持续时间:5"), morning},
        {"no space after the colon", gbk("预案:Morning\r\n1 2\r\n持续时间:5\r\n"), morning},
        {"blanks and a comment", gbk(" \t预案:   Morning  // note\r\n1 2\r\n持续时间:5\r\n"),
         morning},
        {"stray lines between entries",
         gbk("junk\r\n\r\n// c\r\n预案: Morning\r\n1 2\r\n持续时间:5\r\nmore junk\r\n"), morning},
        {"name cut at its comment", gbk("预案: A//B\r\n\r\n\r\n"), {entry("A", "", "")}},
        {"texts after a name are never examined",
         gbk("预案: N\r\n//1 2\r\n预案: M\r\n"),
         {entry("N", "//1 2", "预案: M")}},
        {"routing and schedule kept untrimmed",
         gbk("预案: N\r\n 1 2 \r\n\t\r\n"),
         {entry("N", " 1 2 ", "\t")}},
        {"zero byte ends the text",
         gbk("预案: A\r\n1 2\r\n\r\n") + QByteArray(1, '\0') + gbk("预案: B\r\n3 4\r\n\r\n"),
         {entry("A", "1 2", "")}},
        {"name line with fewer than two lines after it",
         gbk("预案: A\r\n1 2\r\n持续时间:5\r\n预案: B\r\n预案: C\r\n"),
         {entry("A", "1 2", "持续时间:5"), entry("B", "", ""), entry("C", "", "")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParsePresetFile(c.file), c.entries) << c.what;
}

namespace {

// Files whose reading depends on where lines break and end, each with the entries it gives. The
// reader looks at each line once as it arrives, so these are also read split at every byte.
struct TrickyFile {
    const char* what;
    QByteArray file;
    QList<PresetEntry> entries;
};

QList<TrickyFile> trickyFiles() {
    const QByteArray nul(1, '\0');
    const QByteArray filler(998, 'c');
    return {
        {"LF then CR is two breaks", gbk("预案: A\n\r1\r\n2\r\n"), {entry("A", "", "1")}},
        {"CR CR LF is two breaks", gbk("预案: A\r\r\n1\r\n"), {entry("A", "", "1")}},
        {"only line ends", "\r\n\r\n\n\r\r", {PresetEntry{}}},
        {"name line last, no break", gbk("//h\r\n预案: A"), {entry("A", "", "")}},
        {"name and one stray line", gbk("预案: A\r\nx\r\n"), {entry("A", "", "")}},
        {"name and one line ending in CR", gbk("预案: A\r\n1 2\r"), {entry("A", "", "")}},
        {"the line after a cut-short name is read as a name",
         gbk("预案: A\r\n预案: B"),
         {entry("A", "", ""), entry("B", "", "")}},
        {"name lines take the two lines after them whatever they hold",
         gbk("预案: A\r\n预案: B\r\n预案: C\r\n预案: D"),
         {entry("A", "预案: B", "预案: C"), entry("D", "", "")}},
        {"zero byte right after a CR drops the LF after it",
         gbk("预案: A\r\n1\r") + nul + gbk("\n2\r\n"),
         {entry("A", "", "")}},
        {"zero byte inside the schedule line",
         gbk("预案: A\r\n1 2\r\nsch") + nul + gbk("edule\r\n"),
         {entry("A", "1 2", "sch")}},
        {"zero byte inside the name line", gbk("预案: Ab") + nul + "c", {entry("Ab", "", "")}},
        {"comment before the marker", gbk("//预案: A\r\n1\r\n2\r\n"), {PresetEntry{}}},
        {"comment removal joins the marker",
         gbk("预") + "//" + filler + gbk("案: J\r\n1\r\n2\r\n"),
         {entry("J", "1", "2")}},
        {"a second comment beyond the removed bytes stays in the name",
         gbk("预案: A//") + filler + gbk("x//y\r\n\r\n\r\n"),
         {entry("Ax//y", "", "")}},
        {"control bytes around the name",
         gbk("预案:\t\x01 B \x1f\r\n1\r\n2"),
         {entry("B", "1", "2")}},
        {"marker without its colon", gbk("预案 : A\r\n预案A\r\n1\r\n2\r\n"), {PresetEntry{}}},
        {"bytes that are not GBK kept as read",
         gbk("预案: N\r\n") + QByteArray("\xFF\x80\x01", 3) + "\r\n\x7F\r\n",
         {{"N", QByteArray("\xFF\x80\x01", 3), "\x7F"}}},
    };
}

} // namespace

TEST(PresetFile, LineBreaksEndsAndZeroBytesGiveTheseEntries) {
    for (const TrickyFile& c : trickyFiles())
        EXPECT_EQ(ParsePresetFile(c.file), c.entries) << c.what;
}

TEST(PresetFile, ReaderGivesTheSameEntriesWhereverThePiecesSplit) {
    QList<TrickyFile> files = trickyFiles();
    files.append(
        {"written file",
         PresetFileBytes(
             {entry("Morning", "1 1 2 2<", "定时:8:30 "), PresetEntry{}, entry("B", "3 4", "")},
             SavedAt),
         {entry("Morning", "1 1 2 2<", "定时:8:30 "), PresetEntry{}, entry("B", "3 4", "")}});
    for (const TrickyFile& c : files) {
        for (qsizetype cut = 0; cut <= c.file.size(); ++cut) {
            PresetFileReader reader;
            reader.feed(QByteArrayView(c.file).first(cut));
            reader.feed(QByteArrayView(c.file).sliced(cut));
            EXPECT_EQ(reader.finish(), c.entries) << c.what << ", split at " << cut;
        }
        PresetFileReader bytewise;
        for (const char byte : c.file)
            bytewise.feed(QByteArrayView(&byte, 1));
        EXPECT_EQ(bytewise.finish(), c.entries) << c.what << ", byte by byte";
    }
}

TEST(PresetFileAccess, FileReadInPiecesGivesTheEntriesOfItsBytes) {
    // Lines and CR LF pairs straddle the pieces the file is read in.
    QList<PresetEntry> entries;
    for (int i = 0; i < 3000; ++i)
        entries.append({"n" + QByteArray::number(i), QByteArray(i % 97, 'r'), "s\xB0\xA1"});
    QByteArray bytes = PresetFileBytes(entries, SavedAt);
    bytes += gbk("预案: cut short\r\n") + QByteArray(200000, 'L');
    entries.append(entry("cut short", "", ""));
    QTemporaryDir dir;
    const QString path = dir.filePath("long.vxp");
    test::writeFile(path, bytes);
    EXPECT_EQ(ReadPresetFile(path), entries);
    EXPECT_EQ(ReadPresetFile(path), ParsePresetFile(bytes));
    EXPECT_FALSE(ReadPresetFile(dir.filePath("none.vxp")).has_value());
    EXPECT_THROW(ReadPresetFile(dir.path()), std::runtime_error);

    // The digest of a file read in pieces is the digest of its bytes, whichever reading took it.
    QByteArray digest;
    ReadPresetFile(path, nullptr, &digest);
    EXPECT_EQ(digest, PresetFileDigest(bytes));
    EXPECT_EQ(ReadPresetTexts(path)->digest, PresetFileDigest(bytes));
    EXPECT_EQ(ReadPresetFileDigest(path), PresetFileDigest(bytes));
    EXPECT_NE(PresetFileDigest(bytes), PresetFileDigest(bytes.chopped(1)));
    EXPECT_FALSE(ReadPresetFileDigest(dir.filePath("none.vxp")).has_value());
    EXPECT_THROW(ReadPresetFileDigest(dir.path()), std::runtime_error);
}

// The packed reading a window uses gives the entries of the list reading, and the packed file
// the same bytes; a reading given up returns nothing.
TEST(PresetFileAccess, PackedReadingGivesTheSameEntriesAndBytes) {
    QList<PresetEntry> entries;
    for (int i = 0; i < 5000; ++i)
        entries.append({"n" + QByteArray::number(i), QByteArray(i % 53, 'r'), i % 3 ? "s" : ""});
    QTemporaryDir dir;
    const QString path = dir.filePath("packed.vxp");
    test::writeFile(path, PresetFileBytes(entries, SavedAt));
    const auto contents = ReadPresetTexts(path);
    ASSERT_TRUE(contents.has_value());
    EXPECT_EQ(contents->texts.toList(), entries);
    EXPECT_FALSE(contents->looksLikeUtf8);
    EXPECT_EQ(PresetFileBytes(contents->texts, SavedAt), test::readFile(path));

    qint64 told = 0;
    EXPECT_FALSE(ReadPresetTexts(path, [&](qint64 done) {
                     told = done;
                     return false;
                 }).has_value());
    EXPECT_GT(told, 0);
    EXPECT_FALSE(ReadPresetTexts(dir.filePath("none.vxp")).has_value());
    EXPECT_THROW(ReadPresetTexts(dir.path()), std::runtime_error);
    EXPECT_THROW(CheckPresetFile(dir.path()), std::runtime_error);
    EXPECT_NO_THROW(CheckPresetFile(dir.filePath("none.vxp")));
}

// Editing packed texts as the preset page does: after every step they hold what a plain list
// edited the same way holds, also once the texts replaced have been packed away.
TEST(PresetTexts, EditingKeepsWhatAPlainListKeeps) {
    PresetTexts texts;
    QList<PresetEntry> plain;
    const auto same = [&](const char* step) {
        ASSERT_EQ(texts.count(), plain.size()) << step;
        EXPECT_EQ(texts.toList(), plain) << step;
    };
    for (int i = 0; i < 50; ++i) {
        const PresetEntry e{"name " + QByteArray::number(i), QByteArray(i, 'x'), "s"};
        texts.append(e);
        plain.append(e);
    }
    same("append");
    texts.append(PresetEntry{});
    plain.append(PresetEntry{});
    same("append empty");
    // Many replacements: more than half of the buffer left over, packed again on the way.
    for (int round = 0; round < 40; ++round)
        for (int i = 0; i < plain.size(); i += 3) {
            const PresetEntry e{QByteArray(round % 7, 'n'), QByteArray(300, char('a' + round % 26)),
                                QByteArray::number(round)};
            texts.set(i, e);
            plain[i] = e;
        }
    same("set");
    EXPECT_LT(texts.memoryUse(), 4 * 51 * (300 + 40) + 51 * 64); // the replaced texts went
    texts.swap(0, 50);
    plain.swapItemsAt(0, 50);
    same("swap");
    for (int i : {0, 20, 47}) {
        texts.remove(i);
        plain.removeAt(i);
    }
    same("remove");
    texts.squeeze();
    same("squeeze");
    EXPECT_EQ(PresetTexts::fromList(plain).toList(), plain);
    texts.clear();
    EXPECT_TRUE(texts.isEmpty());
}

// A file saved as UTF-8 by an editor is read as the format says (its name lines are not found),
// and the reader says it looks like UTF-8; no GBK preset file does, wherever its pieces split.
TEST(PresetFile, TextThatLooksLikeUtf8IsToldFromGbk) {
    const struct {
        const char* probe;
        QByteArray bytes;
        bool utf8;
    } cases[] = {
        {"the program's own file",
         PresetFileBytes({entry("早间", "1 1 2 2<", "定时:8:30")}, SavedAt), false},
        {"hand-written GBK without its header", gbk("预案: 小\r\n1 1\r\n\r\n"), false},
        {"ASCII only", "1 2 3 4\r\n", false},
        {"an editor's UTF-8", "预案: 早间\r\n1 1 2 2<\r\n定时:8:30\r\n", true},
        {"with a byte order mark", "\xEF\xBB\xBF预案: A\r\n1 1\r\n\r\n", true},
        {"four-byte characters", "预案: \xF0\x9F\x8E\xAC\r\n", true},
        {"a sequence cut at the end", "预案: \xE6\x97", false},
        {"an overlong form", "\xC0\x80", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"UTF-8 after a zero byte does not count", QByteArray("1 2\0", 4) + "预案", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        for (const int piece : {1, 2, 3, 1 << 20}) {
            PresetFileReader reader;
            for (qsizetype at = 0; at < c.bytes.size(); at += piece)
                reader.feed(QByteArrayView(c.bytes).sliced(at, std::min<qsizetype>(piece, c.bytes.size() - at)));
            EXPECT_EQ(reader.looksLikeUtf8(), c.utf8) << "in pieces of " << piece;
            EXPECT_EQ(reader.finish(), ParsePresetFile(c.bytes));
        }
    }
    // The editor's file reads as the format says: no name line is found.
    EXPECT_EQ(ParsePresetFile(cases[3].bytes), QList<PresetEntry>{PresetEntry{}});
    bool utf8 = false;
    QTemporaryDir dir;
    test::writeFile(dir.filePath("utf8.vxp"), cases[3].bytes);
    ASSERT_TRUE(ReadPresetFile(dir.filePath("utf8.vxp"), &utf8).has_value());
    EXPECT_TRUE(utf8);
}

TEST(PresetFile, LongNamesAreCutAtThousandBytes) {
    const QByteArray name(1500, 'n');
    for (const QByteArray& prefix : {gbk("预案:"), gbk("预案: "), gbk("预案:   ")}) {
        const QList<PresetEntry> read = ParsePresetFile(prefix + name + "\r\n1 2\r\n\r\n");
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read[0].name, name.left(1000));
        EXPECT_EQ(read[0].routing, "1 2");
    }
    // A comment removes 1000 bytes from its "//"; what lies beyond stays part of the line.
    const QByteArray line = gbk("预案: A//") + QByteArray(998, 'c') + "tail";
    EXPECT_EQ(ParsePresetFile(line + "\r\n\r\n\r\n").value(0).name, "Atail");
}

TEST(PresetFile, ManyEntriesKeepTheirOrder) {
    QList<PresetEntry> entries;
    for (int i = 0; i < 8; ++i)
        entries.append({QByteArray::number(i), QByteArray::number(i) + " 1", {}});
    EXPECT_EQ(ParsePresetFile(PresetFileBytes(entries, SavedAt)), entries);
}

TEST(PresetFileAccess, MissingFileIsNoFileAndAFolderRaises) {
    QTemporaryDir dir;
    EXPECT_FALSE(ReadPresetFileBytes(dir.filePath("none.vxp")).has_value());
    EXPECT_FALSE(ReadPresetFileBytes(QString()).has_value());
    EXPECT_THROW(ReadPresetFileBytes(dir.path()), std::runtime_error);
}

TEST(PresetFileAccess, UnreadableFileRaisesNamingIt) {
    QTemporaryDir dir;
    const QString locked = dir.filePath("locked.vxp");
    WritePresetFileBytes(locked, "x");
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    if (QFile(locked).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that ignore file permissions";
    try {
        ReadPresetFileBytes(locked);
        FAIL() << "no error for an unreadable file";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(locked));
    }
}

TEST(PresetFileAccess, SaveReplacesTheFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.vxp");
    WritePresetFileBytes(path, QByteArray(5000, 'o'));
    WritePresetFileBytes(path, "new");
    EXPECT_EQ(test::readFile(path), "new");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.vxp"}); // no leftovers

    EXPECT_THROW(WritePresetFileBytes(dir.filePath("missing/x.vxp"), "new"), std::runtime_error);
}

TEST(PresetFileAccess, FailedSaveKeepsThePreviousFile) {
    QTemporaryDir dir;
    const QString sub = dir.filePath("ro");
    QDir().mkdir(sub);
    WritePresetFileBytes(sub + "/b.vxp", "old");
    QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFile(sub + "/probe").open(QIODevice::WriteOnly))
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_THROW(WritePresetFileBytes(sub + "/b.vxp", "new"), std::runtime_error);
    EXPECT_EQ(test::readFile(sub + "/b.vxp"), "old");
    QFile::setPermissions(sub,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

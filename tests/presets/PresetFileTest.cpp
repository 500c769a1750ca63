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

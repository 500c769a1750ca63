#include "presets/PresetFile.h"
#include "presets/PresetFileEdit.h"
#include "protocol/TextUtils.h"

#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;

namespace {

const QDateTime SavedAt(QDate(2026, 3, 4), QTime(5, 6, 7));

QByteArray gbk(const char* utf8) {
    return ToGbk(QString::fromUtf8(utf8));
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class PresetFileEdit : public ::testing::Test {
protected:
    QTemporaryDir dir;
    const QString path = dir.filePath("studio.QPL");
};

} // namespace

TEST(PresetName, RefusesWhatTheFileCannotGiveBackWhole) {
    struct Case {
        QString name;
        bool accepted;
    };
    const QList<Case> cases = {
        {"Lectern tablet", true},
        {QString::fromUtf8("会议室 全部投影"), true},
        {QString(1000, 'x'), true},
        {QString(500, QChar(0x4E2D)), true}, // 1000 bytes in GBK
        {"", false},
        {"   ", false},
        {"two\nlines", false},
        {"two\rlines", false},
        {QString("nul") + QChar(0) + "byte", false},
        {QString("para") + QChar::ParagraphSeparator, false},
        {"a // comment", false},
        {QString(1001, 'x'), false},
        {QString(501, QChar(0x4E2D)), false},
        {QString::fromUtf8("emoji 🎥"), false},
        {QString::fromUtf8("Ελληνικά ק"), false}, // Hebrew has no GBK form
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresetNameProblem(c.name).isEmpty(), c.accepted)
            << c.name.left(40).toStdString() << ": " << PresetNameProblem(c.name).toStdString();
}

TEST_F(PresetFileEdit, WritesWhatTheWindowsSaveWritesAndKeepsEntriesItDidNotTouch) {
    const QList<PresetEntry> before = {{gbk("早上"), "1 1 2 2<", gbk("定时:8:30")},
                                       {"Loop", "3 1[", gbk("持续时间:60")}};
    WritePresetFileBytes(path, PresetFileBytes(before, SavedAt));

    const QList<PresetEntry> written = EditPresetFile(
        path, [](QList<PresetEntry>& entries) { entries.append({"Salvo", "4 4 5 5", ""}); },
        SavedAt);
    QList<PresetEntry> expected = before;
    expected.append({"Salvo", "4 4 5 5", ""});
    EXPECT_EQ(written, expected);
    EXPECT_EQ(contents(path), PresetFileBytes(expected, SavedAt));
    EXPECT_FALSE(QFile::exists(path + ".lock")) << "the lock is given back";
}

TEST_F(PresetFileEdit, AMissingFileOrOneEmptyEntryGivesWayToTheFirstPreset) {
    const auto add = [](QList<PresetEntry>& entries) { entries.append({"A", "1 1", ""}); };
    EXPECT_EQ(EditPresetFile(path, add, SavedAt), (QList<PresetEntry>{{"A", "1 1", ""}}));

    WritePresetFileBytes(path, PresetFileBytes(QList<PresetEntry>{{"", "", ""}}, SavedAt));
    EXPECT_EQ(EditPresetFile(path, add, SavedAt), (QList<PresetEntry>{{"A", "1 1", ""}}));

    // Deleting the last entry leaves the empty one a window shows for an empty list.
    EditPresetFile(path, [](QList<PresetEntry>& entries) { entries.clear(); }, SavedAt);
    EXPECT_EQ(contents(path), PresetFileBytes(QList<PresetEntry>{{"", "", ""}}, SavedAt));
}

TEST_F(PresetFileEdit, ARefusedEditOrAnUnwritableFileLeavesTheFileAsItWas) {
    const QByteArray original = PresetFileBytes(QList<PresetEntry>{{"A", "1 1", ""}}, SavedAt);
    WritePresetFileBytes(path, original);
    EXPECT_THROW(EditPresetFile(
                     path, [](QList<PresetEntry>&) { throw PresetEditRefused("changed meanwhile"); },
                     SavedAt),
                 PresetEditRefused);
    EXPECT_EQ(contents(path), original);
    EXPECT_FALSE(QFile::exists(path + ".lock"));

    const QString folder = dir.filePath("folder.QPL");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_THROW(EditPresetFile(folder, [](QList<PresetEntry>&) {}, SavedAt), std::runtime_error);
}

TEST_F(PresetFileEdit, WaitsForAnotherWriterAndTakesOverALockLeftByADeadOne) {
    WritePresetFileBytes(path, PresetFileBytes(QList<PresetEntry>{{"A", "1 1", ""}}, SavedAt));
    {
        // Another writer (the window saving) holds the lock: the edit gives up with a reason.
        QLockFile other(path + ".lock");
        ASSERT_TRUE(other.tryLock(0));
        PresetFileLock lock(path);
        try {
            lock.acquire(200);
            ADD_FAILURE() << "a held lock was taken";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
        }
    }
    {
        // A writer that died holding the lock: its process is gone, so the lock is stale.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            QLockFile held(path + ".lock");
            ::_exit(held.tryLock(0) ? 0 : 1); // ends without giving the lock back
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(QFile::exists(path + ".lock"));
        EXPECT_EQ(EditPresetFile(
                      path, [](QList<PresetEntry>& entries) { entries.removeFirst(); }, SavedAt),
                  (QList<PresetEntry>{{"", "", ""}}));
    }
}

// A file this program did not write is never rewritten: its entries would not come back. Files
// the window reads as it wrote them, hand-edited variations included, are edited as before.
TEST_F(PresetFileEdit, AFileThatIsNotThePresetFormIsRefusedAndLeftAsItWas) {
    const QByteArray own = PresetFileBytes(QList<PresetEntry>{{gbk("早上"), "1 1<", ""}}, SavedAt);
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* problem; // a word of the reason; null: the edit is written
    };
    QByteArray utf16;
    for (const QChar c : QString::fromUtf8("预案: 早上\r\n1 1<\r\n"))
        utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
    const QList<Case> cases = {
        {"the program's own file", own, nullptr},
        {"LF line ends, no header, no blank after the colon",
         gbk("预案:早上\n1 1<\n\n// a note\n"), nullptr},
        {"an empty file", "", nullptr},
        {"saved as UTF-8 by an editor", QString::fromUtf8("//说明\r\n\r\n预案: 早上\r\n1 1<\r\n\r\n")
                                            .toUtf8(),
         "UTF-8"},
        {"UTF-16", utf16, "binary"},
        {"binary data", QByteArray("\x7F" "ELF\x02\x01\x01\0\0", 9), "binary"},
        {"a NUL after the entries", own + QByteArray("\0junk", 5), "binary"},
        {"text between entries", own + "Evening\r\n2 2<\r\n", "line 7"},
        {"text after the last entry", gbk("预案: A\r\n1 1\r\n\r\nstray"), "line 4"},
        // The reader gives a last name line with one line after it no routing, and reads that
        // line again as one between entries.
        {"a last entry without its schedule line", gbk("预案: 早上\r\n1 1<"), "line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WritePresetFileBytes(path, c.bytes);
        const auto add = [](QList<PresetEntry>& entries) { entries.append({"S", "2 2<", ""}); };
        if (!c.problem) {
            EXPECT_EQ(PresetFileForeignProblem(c.bytes), QString());
            EXPECT_EQ(EditPresetFile(path, add, SavedAt).last(), (PresetEntry{"S", "2 2<", ""}));
            continue;
        }
        EXPECT_TRUE(PresetFileForeignProblem(c.bytes).contains(QLatin1String(c.problem)))
            << PresetFileForeignProblem(c.bytes).toStdString();
        for (const auto& edit : std::initializer_list<std::function<void(QList<PresetEntry>&)>>{
                 add, [](QList<PresetEntry>& entries) { entries.clear(); }}) {
            try {
                EditPresetFile(path, edit, SavedAt);
                ADD_FAILURE() << "written";
            } catch (const PresetEditRefused& refused) {
                EXPECT_TRUE(QString::fromUtf8(refused.what()).contains(QLatin1String(c.problem)))
                    << refused.what();
            }
            EXPECT_EQ(contents(path), c.bytes);
            EXPECT_FALSE(QFile::exists(path + ".lock"));
        }
    }
}

// While another writer holds the lock the edit waits without holding up the thread: timers keep
// firing, and the edit is made on the file as the other writer left it once the lock is free, or
// given up with the reason when the wait runs out.
TEST_F(PresetFileEdit, WaitsForTheLockWithoutStoppingTheThread) {
    WritePresetFileBytes(path, PresetFileBytes(QList<PresetEntry>{{"A", "1 1<", ""}}, SavedAt));
    QObject context;
    QList<PresetEditResult> results;
    const auto add = [](QList<PresetEntry>& entries) { entries.append({"S", "2 2<", ""}); };
    const auto record = [&](const PresetEditResult& result) { results.append(result); };

    // The lock is free: done before the call returns.
    EditPresetFileWhenFree(&context, path, add, record);
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].status, PresetEditResult::Status::Written);
    EXPECT_EQ(results[0].entries.size(), 2);

    auto other = std::make_unique<QLockFile>(path + ".lock");
    ASSERT_TRUE(other->tryLock(0));
    EditPresetFileWhenFree(&context, path, add, record, 10000);
    EXPECT_EQ(results.size(), 1) << "not made while the lock is held";
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 5000));
    EXPECT_EQ(results.size(), 1);
    // The other writer adds an entry before it lets go: the waiting edit keeps it.
    WritePresetFileBytes(path, PresetFileBytes(QList<PresetEntry>{{"A", "1 1<", ""},
                                                                  {"B", "3 3<", ""}},
                                               SavedAt));
    other.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 5000));
    EXPECT_EQ(results[1].status, PresetEditResult::Status::Written);
    EXPECT_EQ(ReadPresetFile(path).value_or(QList<PresetEntry>{}),
              (QList<PresetEntry>{{"A", "1 1<", ""}, {"B", "3 3<", ""}, {"S", "2 2<", ""}}));

    // Held for the whole wait: given up, the file as it was.
    other = std::make_unique<QLockFile>(path + ".lock");
    ASSERT_TRUE(other->tryLock(0));
    const QByteArray before = contents(path);
    EditPresetFileWhenFree(&context, path, add, record, 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 3; }, 5000));
    EXPECT_EQ(results[2].status, PresetEditResult::Status::Busy);
    EXPECT_FALSE(results[2].reason.isEmpty());
    EXPECT_EQ(contents(path), before);
}

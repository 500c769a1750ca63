#include "presets/PresetFile.h"
#include "presets/PresetFileEdit.h"
#include "protocol/TextUtils.h"

#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

#include "presets/PresetFile.h"
#include "presets/PresetFileWatch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QDateTime SavedAt(QDate(2026, 3, 4), QTime(5, 6, 7));

QByteArray fileOf(const char* name) {
    return PresetFileBytes(QList<PresetEntry>{{name, "1 2", ""}}, SavedAt);
}

void writeInPlace(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

// One file followed through what happens to preset files: each row says whether the watch tells
// its owner. After every row the file is looked at once more on purpose, so a row that must not
// be told is seen to tell nothing, and one that is told is told once.
TEST(PresetFileWatch, TellsEachChangeBySomeoneElseOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("studio.vxp");
    const QByteArray loaded = fileOf("loaded");
    const QByteArray saved = fileOf("saved");
    WritePresetFileBytes(path, loaded);

    PresetFileWatch watch;
    QSignalSpy told(&watch, &PresetFileWatch::changed);
    watch.setFile(path);
    watch.setKnown(PresetFileDigest(loaded));

    QFile reader; // as a window's load on a thread of its own may hold the file being replaced
    const struct {
        const char* what;
        std::function<void()> act;
        bool told;
    } rows[] = {
        {"another writer replaces the file", [&] { WritePresetFileBytes(path, fileOf("other")); },
         true},
        {"the same contents signalled again",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                          QFileDevice::FileModificationTime));
         },
         false},
        {"the owner saves over a file still being read",
         [&] {
             reader.setFileName(path);
             ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
             watch.setKnown(PresetFileDigest(saved));
             WritePresetFileBytes(path, saved);
         },
         false},
        {"an editor writes over the replaced file in place",
         [&] { writeInPlace(path, fileOf("edited")); }, true},
        {"the file is removed", [&] { ASSERT_TRUE(QFile::remove(path)); }, false},
        {"a changed file appears where there was none",
         [&] { WritePresetFileBytes(path, fileOf("new")); }, true},
        {"it is removed and comes back as the owner saved it",
         [&] {
             ASSERT_TRUE(QFile::remove(path));
             WritePresetFileBytes(path, saved);
         },
         false},
        {"a folder takes its place",
         [&] {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_TRUE(QDir(dir.path()).mkdir("studio.vxp"));
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const qsizetype before = told.size();
        row.act();
        if (row.told) {
            // Told by the file system, with no help from the test.
            EXPECT_TRUE(QTest::qWaitFor([&] { return told.size() > before; }, 5000));
        }
        watch.check();
        ASSERT_TRUE(watch.lookPending());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.lookPending(); }, 5000));
        ASSERT_EQ(told.size(), before + (row.told ? 1 : 0));
        if (row.told) EXPECT_EQ(told.last().value(0).toString(), path);
    }
}

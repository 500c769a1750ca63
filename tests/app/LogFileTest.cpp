// The diagnostics file of the window: bounded by size and count however long the program runs,
// continued across runs, readable by its owner only.

#include "app/LogFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
using test::readFile;

namespace {

// The files of the log at `path`, newest first: path, path.1, path.2, ... while they exist.
QList<QByteArray> filesOf(const QString& path) {
    QList<QByteArray> files;
    for (int n = 0; QFile::exists(n == 0 ? path : path + '.' + QString::number(n)); ++n)
        files.append(readFile(n == 0 ? path : path + '.' + QString::number(n)));
    return files;
}

TEST(RotatingLogFile, KeepsAtMostItsFilesOfAtMostItsSize) {
    const struct {
        const char* probe;
        qint64 maxBytes;
        int files;
        QList<QByteArray> lines;
        QList<QByteArray> expected; // newest first
    } cases[] = {
        {"lines that fit stay in one file", 10, 3, {"aaa\n", "bbb\n"}, {"aaa\nbbb\n"}},
        {"a line that would pass the size begins a new file",
         10,
         3,
         {"aaa\n", "bbb\n", "ccc\n"},
         {"ccc\n", "aaa\nbbb\n"}},
        {"a file exactly full is kept as it is", 8, 3, {"aaa\n", "bbb\n", "c\n"}, {"c\n", "aaa\nbbb\n"}},
        {"the oldest goes once all files are full",
         4,
         3,
         {"111\n", "222\n", "333\n", "444\n", "555\n"},
         {"555\n", "444\n", "333\n"}},
        {"one file kept: it starts again", 4, 1, {"111\n", "222\n"}, {"222\n"}},
        {"a line longer than the size goes whole into a file of its own",
         4,
         3,
         {"a\n", "0123456789\n", "b\n"},
         {"b\n", "0123456789\n", "a\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        QTemporaryDir dir;
        const QString path = dir.filePath("ostrel.log");
        {
            RotatingLogFile log(path, c.maxBytes, c.files);
            for (const QByteArray& line : c.lines)
                ASSERT_TRUE(log.write(line));
        }
        EXPECT_EQ(filesOf(path), c.expected);
    }
}

TEST(RotatingLogFile, ContinuesTheFileOfAnEarlierRunInAFolderItMakes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state/ostrel/ostrel.log"); // folders not there yet
    {
        RotatingLogFile log(path, 12, 2);
        ASSERT_TRUE(log.write("first\n"));
    }
    {
        // The next run counts what is already there: one more line fits, the one after does not.
        RotatingLogFile log(path, 12, 2);
        ASSERT_TRUE(log.write("again\n"));
        ASSERT_TRUE(log.write("third\n"));
    }
    EXPECT_EQ(filesOf(path), (QList<QByteArray>{"third\n", "first\nagain\n"}));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u); // a browser panel token may stand in it
}

TEST(RotatingLogFile, AFileThatCannotBeMadeLosesLinesAndNothingElse) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    RotatingLogFile log(dir.filePath("not-a-folder/ostrel.log"), 100, 3);
    EXPECT_FALSE(log.write("lost\n"));
    EXPECT_FALSE(log.write("lost too\n"));
}

} // namespace

// The [log] group: the size and number of the window's log files, as a file may hold them.

#include "settings/LogSettings.h"
#include "support/TestStore.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(LogSettings, SizeAndCountFromTheFileWithinTheirBounds) {
    const struct {
        const char* size; // nullptr: no key
        const char* files;
        qint64 expectedSize;
        int expectedFiles;
    } rows[] = {
        {nullptr, nullptr, 1024 * 1024, 5}, // five files of 1 MB
        {"4096", "1", 4096, 1},
        {" 2097152 ", "100", 2097152, 100},
        {"1073741824", "0", 1073741824, 0}, // 0: no file
        {"4095", "101", 1024 * 1024, 5},    // too small, too many
        {"1073741825", "-1", 1024 * 1024, 5},
        {"1M", "five", 1024 * 1024, 5},
        {"", "", 1024 * 1024, 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.size ? row.size : "-") + "/" + (row.files ? row.files : "-"));
        test::TestStore store;
        QSettings file(store.file(), QSettings::IniFormat);
        if (row.size) file.setValue("log/FileSize", row.size);
        if (row.files) file.setValue("log/Files", row.files);
        const LogSettings s = LogSettings::load(file);
        EXPECT_EQ(s.fileSize, row.expectedSize);
        EXPECT_EQ(s.files, row.expectedFiles);
    }
}

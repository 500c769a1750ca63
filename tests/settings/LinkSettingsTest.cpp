// The [link] group: defaults, what a hand-edited file may hold, and that it stays in its group.

#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "support/TestStore.h"

#include <QSettings>
#include <optional>
#include <string>
#include <utility>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(LinkSettings, StoredTextsReadAsFlagsOrKeepTheDefault) {
    struct Row {
        const char* stored;        // nullptr: no value in the file
        std::optional<bool> value; // what the flag reads as; nullopt: its default stands
    };
    const Row rows[] = {
        {nullptr, std::nullopt}, // a file from before the group existed
        {"false", false},        // as QSettings writes it
        {"true", true},          //
        {"0", false},            // typed by hand
        {" FALSE ", false},
        {"1", true},
        {"off", std::nullopt}, // not understood
        {"", std::nullopt},
    };
    const struct {
        const char* key;
        bool LinkSettings::*flag;
        bool byDefault;
    } flags[] = {{"link/NetworkReplies", &LinkSettings::networkReplies, true},
                 {"link/Reconnect", &LinkSettings::reconnect, true},
                 {"link/Verify", &LinkSettings::verify, false},
                 {"link/QueryAtStart", &LinkSettings::queryAtStart, false}};
    for (const auto& flag : flags) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(flag.key) + " = " + (row.stored ? row.stored : "(missing)"));
            test::TestStore store;
            QSettings file(store.file(), QSettings::IniFormat);
            if (row.stored) file.setValue(flag.key, QString::fromLatin1(row.stored));
            const LinkSettings loaded = LinkSettings::load(file);
            EXPECT_EQ(loaded.*flag.flag, row.value.value_or(flag.byDefault));
            // The other flags are not disturbed by this one.
            for (const auto& other : flags)
                if (other.flag != flag.flag) EXPECT_EQ(loaded.*other.flag, other.byDefault);
        }
    }
}

TEST(LinkSettings, PacingIsAWholeNumberOfMillisecondsOrTheDefault) {
    const struct {
        const char* stored;
        int pacingMs;
    } rows[] = {
        {nullptr, 0}, {"250", 250}, {" 40 ", 40}, {"0", 0}, {"60000", 60000},
        {"60001", 0}, // beyond a minute is no pacing anyone wants: the default
        {"-5", 0},    {"1.5", 0}, {"fast", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(missing)");
        test::TestStore store;
        QSettings file(store.file(), QSettings::IniFormat);
        if (row.stored) file.setValue("link/Pacing", QString::fromLatin1(row.stored));
        EXPECT_EQ(LinkSettings::load(file).pacingMs, row.pacingMs);
    }
    // The poll interval reads the same way, within its own bound.
    for (const auto& [stored, seconds] : {std::pair{"30", 30}, {"3600", 3600}, {"3601", 0},
                                         {"-1", 0}, {"often", 0}}) {
        SCOPED_TRACE(stored);
        test::TestStore store;
        QSettings file(store.file(), QSettings::IniFormat);
        file.setValue("link/PollSeconds", QString::fromLatin1(stored));
        EXPECT_EQ(LinkSettings::load(file).pollSeconds, seconds);
    }
}

TEST(LinkSettings, SavedGroupLoadsBackAndLeavesTheRecordAlone) {
    test::TestStore store;
    InitSystemData();
    SaveSystemData();
    const QByteArray record = QSettings(store.file(), QSettings::IniFormat)
                                  .value("SystemData")
                                  .toByteArray();
    {
        QSettings file(store.file(), QSettings::IniFormat);
        LinkSettings changed;
        changed.networkReplies = false;
        changed.reconnect = false;
        changed.pacingMs = 120;
        changed.pollSeconds = 9;
        changed.verify = true;
        changed.save(file);
    }
    EXPECT_FALSE(LinkSettings::loadStored().networkReplies);
    EXPECT_FALSE(LinkSettings::loadStored().reconnect);
    EXPECT_EQ(LinkSettings::loadStored().pacingMs, 120);
    EXPECT_EQ(LinkSettings::loadStored().pollSeconds, 9);
    EXPECT_TRUE(LinkSettings::loadStored().verify);
    QSettings file(store.file(), QSettings::IniFormat);
    EXPECT_EQ(file.value("SystemData").toByteArray(), record);
    EXPECT_TRUE(file.childGroups().contains("link"));
}

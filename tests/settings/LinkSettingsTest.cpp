// The [link] group: defaults, what a hand-edited file may hold, and that it stays in its group.

#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "support/TestStore.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(LinkSettings, StoredTextsReadAsFlagsOrKeepTheDefault) {
    struct Row {
        const char* stored; // nullptr: no value in the file
        bool networkReplies;
    };
    const Row rows[] = {
        {nullptr, true},  // a file from before the group existed
        {"false", false}, // as QSettings writes it
        {"true", true},   //
        {"0", false},     // typed by hand
        {" FALSE ", false},
        {"1", true},
        {"off", true}, // not understood: the default stands
        {"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(missing)");
        test::TestStore store;
        QSettings file(store.file(), QSettings::IniFormat);
        if (row.stored) file.setValue("link/NetworkReplies", QString::fromLatin1(row.stored));
        EXPECT_EQ(LinkSettings::load(file).networkReplies, row.networkReplies);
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
        changed.save(file);
    }
    EXPECT_FALSE(LinkSettings::loadStored().networkReplies);
    QSettings file(store.file(), QSettings::IniFormat);
    EXPECT_EQ(file.value("SystemData").toByteArray(), record);
    EXPECT_TRUE(file.childGroups().contains("link"));
}

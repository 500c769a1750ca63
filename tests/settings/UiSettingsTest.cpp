// The [ui] group's zoom flag: read from what a file may hold, and written only while it is on.

#include "settings/UiSettings.h"
#include "support/TestStore.h"

#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(UiSettings, ZoomIsOffUnlessTheFileSaysOn) {
    const struct {
        const char* stored; // nullptr: no key
        bool zoom;
    } rows[] = {{nullptr, false}, {"true", true}, {"1", true}, {" TRUE ", true},
                {"false", false}, {"yes", false}, {"", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored ? row.stored : "(missing)");
        test::TestStore store;
        QSettings file(store.file(), QSettings::IniFormat);
        if (row.stored) file.setValue("ui/zoom", QString::fromLatin1(row.stored));
        EXPECT_EQ(UiSettings::load(file).zoom, row.zoom);
    }
}

TEST(UiSettings, ZoomOffLeavesNoKeyAndTouchesNothingElse) {
    test::TestStore store;
    {
        QSettings file(store.file(), QSettings::IniFormat);
        file.setValue("link/Pacing", 300);
    }
    UiSettings::saveStoredZoom(true);
    EXPECT_TRUE(UiSettings::loadStored().zoom);
    UiSettings::saveStoredZoom(false);
    QSettings file(store.file(), QSettings::IniFormat);
    EXPECT_EQ(file.allKeys(), QStringList{"link/Pacing"});
    EXPECT_FALSE(UiSettings::loadStored().zoom);
}

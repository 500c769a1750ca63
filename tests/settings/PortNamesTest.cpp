// Port names and output locks in the settings file: awkward names survive the file, hand-edited
// entries that are no port are ignored, and the record is never touched.

#include "settings/DataU.h"
#include "settings/PortNames.h"
#include "support/TestStore.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

TEST(PortNames, AwkwardNamesAndLocksRoundTripBesideTheRecord) {
    test::TestStore store;
    InitSystemData();
    SaveSystemData();
    const QByteArray record =
        QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray();

    PortNames names;
    names.inputs = {{1, "Camera, \"left\""},
                    {8, "Line\nbreak"},
                    {128, QString::fromUtf8("🎥 Kamera ä € ; = [x]")}};
    names.outputs = {{4, "Projector left"}, {2, " leading space"}};
    names.lockedOutputs = {4, 7};
    names.saveStored();

    const PortNames back = PortNames::loadStored();
    EXPECT_EQ(back.inputs, names.inputs);
    EXPECT_EQ(back.outputs, names.outputs);
    EXPECT_EQ(back.lockedOutputs, names.lockedOutputs);
    EXPECT_EQ(back.inputName(2), QString());
    EXPECT_TRUE(back.isLocked(7));
    EXPECT_FALSE(back.isLocked(8));
    EXPECT_EQ(QSettings(store.file(), QSettings::IniFormat).value("SystemData").toByteArray(),
              record);

    // Saving fewer names and locks removes the others from the file.
    PortNames fewer;
    fewer.outputs = {{4, "Projector left"}};
    fewer.saveStored();
    const PortNames again = PortNames::loadStored();
    EXPECT_TRUE(again.inputs.isEmpty());
    EXPECT_EQ(again.outputs, fewer.outputs);
    EXPECT_TRUE(again.lockedOutputs.isEmpty());
}

TEST(PortNames, HandEditedEntriesThatAreNoPortAreIgnored) {
    test::TestStore store;
    {
        QSettings file(store.file(), QSettings::IniFormat);
        file.setValue("portnames/in0", "zero");
        file.setValue("portnames/in129", "too high");
        file.setValue("portnames/inx", "no number");
        file.setValue("portnames/input3", "wrong key");
        file.setValue("portnames/in5", "");
        file.setValue("portnames/out6", QString(40, 'n'));
        file.setValue("portnames/in2", "Camera 2");
        // 31 letters and an emoji: cutting at 32 units would leave half of the emoji.
        file.setValue("portnames/out7", QString(31, 'e') + QString::fromUtf8("🎥"));
        file.setValue("locks/out3", "true");
        file.setValue("locks/out5", "false");
        file.setValue("locks/in4", "true");
        file.setValue("locks/out200", "true");
    }
    const PortNames names = PortNames::loadStored();
    EXPECT_EQ(names.inputs, (QMap<int, QString>{{2, "Camera 2"}}));
    EXPECT_EQ(names.outputs,
              (QMap<int, QString>{{6, QString(32, 'n')}, {7, QString(31, 'e')}}));
    EXPECT_EQ(names.lockedOutputs, QSet<int>{3});
}

// A lock is on only when the file says so plainly; anything else leaves the output free.
TEST(PortNames, LockValuesAreReadStrictly) {
    struct Case {
        const char* value;
        bool locks;
    } cases[] = {{"true", true}, {"1", true}, {"TRUE", true}, {"false", false}, {"0", false},
                 {"no", false},  {"yes", false}, {"on", false}, {"2", false}, {"", false}};
    for (const Case& c : cases) {
        test::TestStore store;
        {
            QSettings file(store.file(), QSettings::IniFormat);
            file.setValue("locks/out1", c.value);
        }
        EXPECT_EQ(PortNames::loadStored().lockedOutputs.contains(1), c.locks) << c.value;
    }
}

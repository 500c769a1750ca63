#include "presets/PresetFileName.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using ostrel::WithPresetExtension;

TEST(PresetFileName, TypedNameMeansTheFileOfThatNameWhateverTheCaseOfItsExtension) {
    const struct {
        const char* probe;
        QStringList existing;
        const char* typed;
        const char* meant;
    } cases[] = {
        {"no file yet: lower-case extension", {}, "demo", "demo.vxp"},
        {"the operator's file in upper case", {"demo.VXP"}, "demo", "demo.VXP"},
        {"mixed case", {"demo.Vxp"}, "demo", "demo.Vxp"},
        {"both spellings: the lower-case one", {"demo.VXP", "demo.vxp"}, "demo", "demo.vxp"},
        {"another name's file is not taken", {"demo2.vxp", "Demo.vxp"}, "demo", "demo.vxp"},
        {"a typed extension stays", {"demo.vxp"}, "demo.VXP", "demo.VXP"},
        {"any typed extension stays", {}, "demo.txt", "demo.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        QTemporaryDir dir;
        for (const QString& name : c.existing)
            ostrel::test::writeFile(dir.filePath(name), "x");
        EXPECT_EQ(WithPresetExtension(dir.filePath(c.typed)).toStdString(),
                  dir.filePath(c.meant).toStdString());
    }
    QTemporaryDir dir;
    EXPECT_EQ(WithPresetExtension(dir.path()), dir.path()); // a directory is not a file name
    EXPECT_EQ(WithPresetExtension(""), "");
}

#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "settings/SystemData.h"
#include "support/TestStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {
QByteArray defaultImage() {
    const auto& img = SystemData::DefaultImage();
    return QByteArray(reinterpret_cast<const char*>(img.data()),
                      static_cast<qsizetype>(img.size()));
}

void storeValue(const QString& name, const QVariant& value) {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    store.setValue(name, value);
    store.sync();
}
} // namespace

TEST(SystemData, DefaultImageFieldByField) {
    const SystemData d;
    EXPECT_EQ(d.Inputs(), 4);
    EXPECT_EQ(d.Outputs(), 2);
    EXPECT_EQ(d.WindowLeft(), 100);
    EXPECT_EQ(d.WindowTop(), 100);
    EXPECT_FALSE(d.SerialLink());
    EXPECT_FALSE(d.UseAsServer());
    EXPECT_EQ(d.ServerName(), "");
    EXPECT_EQ(d.ComPortIndex(), 0);
    EXPECT_EQ(d.BaudRateIndex(), 1);
    EXPECT_EQ(d.DeviceId(), 'C');
    EXPECT_EQ(d.OutputPort(), 1);
    EXPECT_EQ(d.InputPort(), 1);
    EXPECT_EQ(d.MtrxKind(), "VGA-4x2");
    EXPECT_EQ(d.CommandText(), "");
    EXPECT_EQ(d.ActivePage(), 0);
    const QByteArray img = d.toByteArray();
    ASSERT_EQ(img.size(), 208);
    // Little-endian 3 in the unused field at 204; everything else not named is zero.
    EXPECT_EQ(img.mid(204, 4), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_EQ(img.mid(104, 8), QByteArray("\x07VGA-4x2"));
    EXPECT_EQ(img.mid(112, 25), QByteArray(25, '\0'));
    EXPECT_EQ(img[83], '\0');
    EXPECT_EQ(img.mid(93, 3), QByteArray(3, '\0'));
}

TEST(SystemData, FieldsLandAtTheirOffsets) {
    SystemData d;
    d.setInputs(0x01020304);
    d.setOutputs(-1);
    d.setComPortIndex(-1);
    d.setSerialLink(true);
    d.setUseAsServer(true);
    d.setDeviceId('Z');
    d.setActivePage(-1);
    const QByteArray img = d.toByteArray();
    EXPECT_EQ(img.mid(0, 4), QByteArray("\x04\x03\x02\x01", 4));
    EXPECT_EQ(img.mid(4, 4), QByteArray("\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(img.mid(84, 4), QByteArray("\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(img[16], '\x01');
    EXPECT_EQ(img[17], '\x01');
    EXPECT_EQ(img[92], 'Z');
    EXPECT_EQ(img[203], '\xFF');
    EXPECT_EQ(d.ActivePage(), -1);
}

TEST(SystemData, ShortStringsKeepTheirCapacity) {
    SystemData d;
    d.setMtrxKind(QByteArray(40, 'k'));
    EXPECT_EQ(d.MtrxKind(), QByteArray(32, 'k'));
    d.setCommandText(QByteArray(70, 'c'));
    EXPECT_EQ(d.CommandText(), QByteArray(64, 'c'));
    d.setServerName(QByteArray(70, 's'));
    EXPECT_EQ(d.ServerName(), QByteArray(64, 's'));
    // Neighbouring fields are untouched by a full string.
    EXPECT_EQ(d.ComPortIndex(), 0);
    EXPECT_EQ(d.toByteArray()[202], '\0');
    // A length byte above the capacity counts as the capacity.
    d.bytes()[SystemData::Offsets::MtrxKind] = 200;
    EXPECT_EQ(d.MtrxKind().size(), 32);
}

class StoreTest : public ::testing::Test {
protected:
    test::TestStore store;
};

TEST_F(StoreTest, FirstStartGivesDefaultsAndShutdownCreatesBothValues) {
    InitSystemData();
    EXPECT_EQ(systemData().toByteArray(), defaultImage());
    EXPECT_TRUE(Data().AppDir.endsWith('/'));
    SaveSystemData();
    QSettings s(store.file(), QSettings::IniFormat);
    EXPECT_EQ(s.value("SystemData").toByteArray(), defaultImage());
    EXPECT_EQ(s.value(".Memo").toString(), QString::fromLatin1(MemoText()));
    EXPECT_FALSE(MemoText().isEmpty());
}

TEST_F(StoreTest, RecordRoundTripsByteForByte) {
    QByteArray image(208, '\0');
    for (int i = 0; i < 208; ++i)
        image[i] = static_cast<char>(i * 37 + 11);
    storeValue("SystemData", image);
    InitSystemData();
    EXPECT_EQ(systemData().toByteArray(), image);
    SaveSystemData();
    QSettings s(store.file(), QSettings::IniFormat);
    EXPECT_EQ(s.value("SystemData").toByteArray(), image); // bytes 202, 204..207 included
    EXPECT_EQ(s.value(".Memo").toString(), QString::fromLatin1(MemoText()));
}

TEST_F(StoreTest, ShortValueOverwritesOnlyItsLength) {
    storeValue("SystemData", QByteArray(100, '\x07'));
    InitSystemData();
    const QByteArray img = systemData().toByteArray();
    EXPECT_EQ(img.left(100), QByteArray(100, '\x07'));
    EXPECT_EQ(img.mid(100), defaultImage().mid(100));
}

TEST_F(StoreTest, RefusedValuesLeaveTheDefaults) {
    const QVariant refused[] = {QByteArray(209, '\x01'), QString(208, 'x'), 12345,
                                QStringList{"a", "b"}};
    for (const QVariant& value : refused) {
        storeValue("SystemData", value);
        InitSystemData();
        EXPECT_EQ(systemData().toByteArray(), defaultImage()) << value.typeName();
    }
}

TEST_F(StoreTest, GarbageOrUnwritableStoreIsSilent) {
    QFile::remove(store.file());
    QDir().mkpath(QFileInfo(store.file()).path());
    QFile f(store.file());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x00\xFF[[[garbage\nSystemData=@ByteArray(\x01\n", 35);
    f.close();
    InitSystemData();
    EXPECT_EQ(systemData().toByteArray().size(), 208);

    // A store in a place that cannot be created: reading and writing just fail.
    RegUtil::SetStoreFile("/proc/no-such-dir/Korvane.conf");
    InitSystemData();
    EXPECT_EQ(systemData().toByteArray(), defaultImage());
    SaveSystemData();
    EXPECT_FALSE(QFile::exists("/proc/no-such-dir/Korvane.conf"));
}

TEST_F(StoreTest, PortNamesResolveThroughThePortMap) {
    EXPECT_EQ(RegUtil::ResolvePortName("COM1"), "/dev/ttyS0");
    EXPECT_EQ(RegUtil::ResolvePortName("COM8"), "/dev/ttyS7");
    storeValue("ports/COM3", "/dev/ttyUSB0");
    EXPECT_EQ(RegUtil::ResolvePortName("COM3"), "/dev/ttyUSB0");
}

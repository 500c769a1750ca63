#include "DataU.h"

#include "ProgramFiles.h"
#include "RegUtil.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace ostrel {

namespace {
constexpr std::uint8_t kMemoKey = 0x5A;

// The memo as stored in the program, scrambled with kMemoKey so that it is not a plain string
// in the binary.
QByteArray scrambledMemo() {
    static const QByteArray plain("Ostrel 2.1.0 - matrix switcher control. Settings record: "
                                  "SystemData (208 bytes).");
    static const QByteArray scrambled = XorText(plain, kMemoKey);
    return scrambled;
}
} // namespace

DataU& Data() {
    static DataU data;
    return data;
}

QByteArray MemoText() {
    return XorText(scrambledMemo(), kMemoKey);
}

void InitSystemData() {
    DataU& d = Data();
    QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    d.AppDir = QDir::toNativeSeparators(dir + "/").toLocal8Bit().left(250);
    d.AppDirWritable = FolderWritable(dir, InstalledBinDir());
    d.DataDir = QFile::encodeName(InstalledDataDir());
    d.systemData = SystemData();
    LoadSystemData();
}

bool LoadSystemData() {
    return RegUtil::RegReadBinary("SystemData", Data().systemData.bytes(), SystemData::Size);
}

bool SaveSystemData() {
    const bool memo = RegUtil::RegWriteString(".Memo", MemoText());
    const bool record =
        RegUtil::RegWriteBinary("SystemData", Data().systemData.bytes(), SystemData::Size);
    return memo && record;
}

} // namespace ostrel

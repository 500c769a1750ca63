// ostrel-demo-profile DEVICE: prepares the settings store in the current configuration directory
// (XDG_CONFIG_HOME) so that the program starts on the serial link with COM1 mapped to DEVICE.
// A profile made earlier keeps the operator's other choices; only the link is put back.
#include "settings/RegUtil.h"
#include "settings/SystemData.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ostrel-demo-profile DEVICE\n");
        return 2;
    }
    using namespace ostrel;
    SystemData record;
    if (!RegUtil::RegReadBinary("SystemData", record.bytes(), SystemData::Size)) {
        record = SystemData();
        record.setMtrxKind("AV-16x16");
        record.setDeviceId('*'); // broadcast: the matrix answers whatever its identifier
    }
    record.setSerialLink(true);
    record.setComPortIndex(0);
    RegUtil::RegWriteBinary("SystemData", record.bytes(), SystemData::Size);

    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    store.setValue("ports/COM1", QString::fromLocal8Bit(argv[1]));
    store.sync();
    if (store.status() != QSettings::NoError) {
        std::fprintf(stderr, "ostrel-demo-profile: cannot write %s\n",
                     qPrintable(RegUtil::StoreFile()));
        return 1;
    }
    std::printf("%s\n", qPrintable(RegUtil::StoreFile()));
    return 0;
}

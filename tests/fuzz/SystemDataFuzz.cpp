// The 208-byte settings record: any image decodes into fields that lie within it and round-trips
// byte for byte, and a stored value of any size is taken whole when it fits and refused when it
// does not, leaving the defaults where it does not reach.

#include "FuzzCheck.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"

#include <QTemporaryDir>
#include <cstring>

using namespace ostrel;

namespace {

std::int32_t le32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                     static_cast<std::uint32_t>(p[3]) << 24);
}

void checkShortString(const QByteArray& value, const std::uint8_t* image, std::size_t offset,
                      int capacity) {
    const int length = std::min<int>(image[offset], capacity);
    FUZZ_CHECK(value == QByteArray(reinterpret_cast<const char*>(image + offset + 1), length));
}

void checkImage(const std::uint8_t* image) {
    using O = SystemData::Offsets;
    SystemData record;
    std::memcpy(record.bytes(), image, SystemData::Size);
    FUZZ_CHECK(std::memcmp(record.toByteArray().constData(), image, SystemData::Size) == 0);
    FUZZ_CHECK(record.Inputs() == le32(image + O::Inputs));
    FUZZ_CHECK(record.Outputs() == le32(image + O::Outputs));
    FUZZ_CHECK(record.ComPortIndex() == le32(image + O::ComPortIndex));
    FUZZ_CHECK(record.InputPort() == le32(image + O::InputPort));
    FUZZ_CHECK(record.SerialLink() == (image[O::SerialLink] != 0));
    FUZZ_CHECK(record.ActivePage() == static_cast<std::int8_t>(image[O::ActivePage]));
    checkShortString(record.ServerName(), image, O::ServerName, SystemData::ServerNameCapacity);
    checkShortString(record.MtrxKind(), image, O::MtrxKind, SystemData::MtrxKindCapacity);
    checkShortString(record.CommandText(), image, O::CommandText, SystemData::CommandTextCapacity);

    // Storing the fields as read changes no byte but a length beyond its capacity.
    SystemData copy = record;
    copy.setInputs(record.Inputs());
    copy.setWindowTop(record.WindowTop());
    copy.setDeviceId(record.DeviceId());
    copy.setActivePage(record.ActivePage());
    copy.setServerName(record.ServerName());
    copy.setMtrxKind(record.MtrxKind());
    copy.setCommandText(record.CommandText());
    for (std::size_t i = 0; i < SystemData::Size; ++i) {
        const bool length = i == O::ServerName || i == O::MtrxKind || i == O::CommandText;
        if (!length) FUZZ_CHECK(copy.bytes()[i] == image[i]);
    }
    FUZZ_CHECK(copy.bytes()[O::MtrxKind] ==
               std::min<int>(image[O::MtrxKind], SystemData::MtrxKindCapacity));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static const bool storeSet = (RegUtil::SetStoreFile(dir.filePath("Korvane.conf")), true);
    (void)storeSet;

    std::uint8_t image[SystemData::Size] = {};
    std::memcpy(image, data, std::min(size, SystemData::Size));
    checkImage(image);

    // The input as the stored value, at its own size.
    RegUtil::RegWriteBinary("SystemData", data, size);
    systemData() = SystemData();
    const bool loaded = LoadSystemData();
    FUZZ_CHECK(loaded == (size <= SystemData::Size));
    const auto& defaults = SystemData::DefaultImage();
    for (std::size_t i = 0; i < SystemData::Size; ++i)
        FUZZ_CHECK(systemData().bytes()[i] == (loaded && i < size ? data[i] : defaults[i]));
    return 0;
}

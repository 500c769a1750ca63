#include "SystemData.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

namespace {
std::array<std::uint8_t, SystemData::Size> makeDefaultImage() {
    std::array<std::uint8_t, SystemData::Size> img{};
    auto put32 = [&img](std::size_t off, std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            img[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
    };
    using O = SystemData::Offsets;
    put32(O::Inputs, 4);
    put32(O::Outputs, 2);
    put32(O::WindowLeft, 100);
    put32(O::WindowTop, 100);
    put32(O::ComPortIndex, 0);
    put32(O::BaudRateIndex, 1);
    img[O::DeviceId] = 'C';
    put32(O::OutputPort, 1);
    put32(O::InputPort, 1);
    static const char kind[] = "VGA-4x2";
    img[O::MtrxKind] = sizeof(kind) - 1;
    std::memcpy(&img[O::MtrxKind + 1], kind, sizeof(kind) - 1);
    put32(O::Unused204, 3);
    return img;
}
} // namespace

const std::array<std::uint8_t, SystemData::Size>& SystemData::DefaultImage() {
    static const auto image = makeDefaultImage();
    return image;
}

SystemData::SystemData() : image_(DefaultImage()) {}

QByteArray SystemData::toByteArray() const {
    return QByteArray(reinterpret_cast<const char*>(image_.data()), Size);
}

std::int32_t SystemData::int32At(std::size_t offset) const {
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<std::uint32_t>(image_[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(u);
}

void SystemData::setInt32At(std::size_t offset, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        image_[offset + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

QByteArray SystemData::shortString(std::size_t offset, int capacity) const {
    const int length = std::min<int>(image_[offset], capacity);
    return QByteArray(reinterpret_cast<const char*>(&image_[offset + 1]), length);
}

void SystemData::setShortString(std::size_t offset, int capacity, const QByteArray& v) {
    // Bytes beyond the new length keep what they held, as a record written in place would.
    const int length = static_cast<int>(std::min<qsizetype>(v.size(), capacity));
    image_[offset] = static_cast<std::uint8_t>(length);
    std::memcpy(&image_[offset + 1], v.constData(), static_cast<std::size_t>(length));
}

} // namespace ostrel

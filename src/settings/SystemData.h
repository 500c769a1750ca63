#pragma once

#include <QByteArray>
#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// The 208-byte settings record, kept as its stored image so that reserved and unused bytes
// round-trip exactly. Accessors read and write the little-endian fields in place.
class SystemData {
public:
    static constexpr std::size_t Size = 208;

    struct Offsets {
        static constexpr std::size_t Inputs = 0, Outputs = 4, WindowLeft = 8, WindowTop = 12,
                                     SerialLink = 16, UseAsServer = 17, ServerName = 18,
                                     ComPortIndex = 84, BaudRateIndex = 88, DeviceId = 92,
                                     OutputPort = 96, InputPort = 100, MtrxKind = 104,
                                     CommandText = 137, Unused202 = 202, ActivePage = 203,
                                     Unused204 = 204;
    };
    static constexpr int ServerNameCapacity = 64, MtrxKindCapacity = 32, CommandTextCapacity = 64;

    SystemData(); // the default image

    static const std::array<std::uint8_t, Size>& DefaultImage();

    std::uint8_t* bytes() { return image_.data(); }
    const std::uint8_t* bytes() const { return image_.data(); }
    QByteArray toByteArray() const;
    bool operator==(const SystemData&) const = default;

    std::int32_t Inputs() const { return int32At(Offsets::Inputs); }
    void setInputs(std::int32_t v) { setInt32At(Offsets::Inputs, v); }
    std::int32_t Outputs() const { return int32At(Offsets::Outputs); }
    void setOutputs(std::int32_t v) { setInt32At(Offsets::Outputs, v); }
    std::int32_t WindowLeft() const { return int32At(Offsets::WindowLeft); }
    void setWindowLeft(std::int32_t v) { setInt32At(Offsets::WindowLeft, v); }
    std::int32_t WindowTop() const { return int32At(Offsets::WindowTop); }
    void setWindowTop(std::int32_t v) { setInt32At(Offsets::WindowTop, v); }
    bool SerialLink() const { return image_[Offsets::SerialLink] != 0; }
    void setSerialLink(bool v) { image_[Offsets::SerialLink] = v ? 1 : 0; }
    bool UseAsServer() const { return image_[Offsets::UseAsServer] != 0; }
    void setUseAsServer(bool v) { image_[Offsets::UseAsServer] = v ? 1 : 0; }
    QByteArray ServerName() const { return shortString(Offsets::ServerName, ServerNameCapacity); }
    void setServerName(const QByteArray& v) {
        setShortString(Offsets::ServerName, ServerNameCapacity, v);
    }
    std::int32_t ComPortIndex() const { return int32At(Offsets::ComPortIndex); }
    void setComPortIndex(std::int32_t v) { setInt32At(Offsets::ComPortIndex, v); }
    std::int32_t BaudRateIndex() const { return int32At(Offsets::BaudRateIndex); }
    void setBaudRateIndex(std::int32_t v) { setInt32At(Offsets::BaudRateIndex, v); }
    char DeviceId() const { return static_cast<char>(image_[Offsets::DeviceId]); }
    void setDeviceId(char v) { image_[Offsets::DeviceId] = static_cast<std::uint8_t>(v); }
    std::int32_t OutputPort() const { return int32At(Offsets::OutputPort); }
    void setOutputPort(std::int32_t v) { setInt32At(Offsets::OutputPort, v); }
    std::int32_t InputPort() const { return int32At(Offsets::InputPort); }
    void setInputPort(std::int32_t v) { setInt32At(Offsets::InputPort, v); }
    QByteArray MtrxKind() const { return shortString(Offsets::MtrxKind, MtrxKindCapacity); }
    void setMtrxKind(const QByteArray& v) {
        setShortString(Offsets::MtrxKind, MtrxKindCapacity, v);
    }
    QByteArray CommandText() const {
        return shortString(Offsets::CommandText, CommandTextCapacity);
    }
    void setCommandText(const QByteArray& v) {
        setShortString(Offsets::CommandText, CommandTextCapacity, v);
    }
    std::int8_t ActivePage() const { return static_cast<std::int8_t>(image_[Offsets::ActivePage]); }
    void setActivePage(std::int8_t v) {
        image_[Offsets::ActivePage] = static_cast<std::uint8_t>(v);
    }

private:
    std::int32_t int32At(std::size_t offset) const;
    void setInt32At(std::size_t offset, std::int32_t v);
    QByteArray shortString(std::size_t offset, int capacity) const;
    void setShortString(std::size_t offset, int capacity, const QByteArray& v);

    std::array<std::uint8_t, Size> image_;
};

} // namespace ostrel

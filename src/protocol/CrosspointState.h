#pragma once

#include <array>
#include <cstdint>

namespace ostrel {

// The routing record: 256 one-byte entries at positions 1..256. With M outputs, position o holds
// the input routed to output o for video and position M + o the input for audio; 0 is no route.
class CrosspointState {
public:
    static constexpr int Positions = 256;

    std::uint8_t at(int position) const {
        return valid(position) ? entries_[static_cast<std::size_t>(position - 1)] : 0;
    }
    void set(int position, std::uint8_t value) {
        if (valid(position)) entries_[static_cast<std::size_t>(position - 1)] = value;
    }

    std::uint8_t video(int output, int outputs) const {
        (void)outputs;
        return at(output);
    }
    std::uint8_t audio(int output, int outputs) const { return at(outputs + output); }
    void setVideo(int output, int outputs, std::uint8_t input) {
        (void)outputs;
        set(output, input);
    }
    void setAudio(int output, int outputs, std::uint8_t input) { set(outputs + output, input); }
    // The entry the panel shows: audio in the audio-only switching mode, video otherwise.
    std::uint8_t shown(int output, int outputs, bool audioShown) const {
        return audioShown ? audio(output, outputs) : video(output, outputs);
    }

private:
    static bool valid(int position) { return position >= 1 && position <= Positions; }
    std::array<std::uint8_t, Positions> entries_{};
};

} // namespace ostrel

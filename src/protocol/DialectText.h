#pragma once

// What the dialect reader and the dialect itself share: the modes' key names and the reading of
// bytes as text.

#include "SwitchMode.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <optional>

namespace ostrel::dialect_text {

inline constexpr int ModeCount = 4;

// In SwitchMode's order.
inline const char* const ModeKeys[ModeCount] = {"all", "video", "vga", "audio"};

inline std::optional<SwitchMode> ModeOfKey(const QByteArray& suffix) {
    for (int i = 0; i < ModeCount; ++i)
        if (suffix == ModeKeys[i]) return static_cast<SwitchMode>(i);
    return std::nullopt;
}

inline std::size_t At(SwitchMode mode) {
    return static_cast<std::size_t>(mode);
}

// A reply is read as Latin-1, so that every byte is one character and nothing is lost.
inline QString Chars(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}


} // namespace ostrel::dialect_text

#pragma once

#include "Commands.h"

#include <QString>
#include <optional>

namespace ostrel {

// What a switch routes, in the order of the crosspoint page's mode list: video and audio, video
// only, VGA only, audio only. The one name of a switching mode; the type characters of the
// commands are derived from it.
enum class SwitchMode { All, VideoOnly, VgaOnly, AudioOnly };

// "<", "[", "(", "{".
char SwitchTypeChar(SwitchMode mode);
// The mode a port list's type character asks for: none (0) and "<" route both signals.
SwitchMode SwitchModeOfType(char type);
// "all", "video", "vga", "audio": the names the browser panel and its API use.
std::optional<SwitchMode> SwitchModeFromName(const QString& name);
QString SwitchModeName(SwitchMode mode);

inline bool RoutesVideo(SwitchMode mode) {
    return mode != SwitchMode::AudioOnly;
}
inline bool RoutesAudio(SwitchMode mode) {
    return mode == SwitchMode::All || mode == SwitchMode::AudioOnly;
}

} // namespace ostrel

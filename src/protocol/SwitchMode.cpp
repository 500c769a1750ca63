/*
 * Maps each switching mode to its command type character and its text name; SwitchModeFromName
 * tries each mode's name in turn, so the name lookup and SwitchModeName always agree.
 */
#include "SwitchMode.h"

namespace ostrel {

char SwitchTypeChar(SwitchMode mode) {
    switch (mode) {
    case SwitchMode::All: return TypeVideoAudio;
    case SwitchMode::VideoOnly: return TypeVideoOnly;
    case SwitchMode::VgaOnly: return TypeVgaOnly;
    case SwitchMode::AudioOnly: return TypeAudioOnly;
    }
    // Reached only for a value outside the four enumerators, which gets the video-and-audio
    // character.
    return TypeVideoAudio;
}

SwitchMode SwitchModeOfType(char type) {
    switch (type) {
    case TypeVideoOnly: return SwitchMode::VideoOnly;
    case TypeVgaOnly: return SwitchMode::VgaOnly;
    case TypeAudioOnly: return SwitchMode::AudioOnly;
    // Any character other than these three, including 0 and TypeVideoAudio, routes both signals.
    default: return SwitchMode::All;
    }
}

std::optional<SwitchMode> SwitchModeFromName(const QString& name) {
    for (const SwitchMode mode : {SwitchMode::All, SwitchMode::VideoOnly, SwitchMode::VgaOnly,
                                  SwitchMode::AudioOnly})
        if (name == SwitchModeName(mode)) return mode;
    return std::nullopt;
}

QString SwitchModeName(SwitchMode mode) {
    switch (mode) {
    case SwitchMode::All: return QStringLiteral("all");
    case SwitchMode::VideoOnly: return QStringLiteral("video");
    case SwitchMode::VgaOnly: return QStringLiteral("vga");
    case SwitchMode::AudioOnly: return QStringLiteral("audio");
    }
    // A value outside the four enumerators gets an empty name.
    return {};
}

} // namespace ostrel

#pragma once

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <optional>
#include <utility>

// The commands the operator sends to the matrix. Each builder returns the command text exactly as
// it is handed to SubmitCommand; text commands still pass through escape decoding there.
namespace ostrel {

// The switch type characters of the binary-code switch: video and audio, video only, audio only.
inline constexpr char TypeVideoAudio = '<';
inline constexpr char TypeVideoOnly = '[';
inline constexpr char TypeAudioOnly = '{';
// The VGA-only switch exists in the character-code command alone.
inline constexpr char TypeVgaOnly = '(';

// The identifier byte of every command: the first byte of the trimmed identifier text, or
// nothing when that text is blank.
QByteArray DeviceIdByte(const QByteArray& idText);

// ID, output as two digits, type, input as two digits, "!". Ports above 99 keep their last two
// digits.
QByteArray CharSwitchCommand(const QByteArray& id, int output, int input,
                             char type = TypeVideoAudio);

// The command of one route. Ports of two digits take the character-code command; a port from
// 100 up has no room in its two-digit field (its last two digits would address another port), so
// the route goes as the binary switch: ID, output byte, input byte, type, "#". The binary form has
// no VGA-only type: such a route has no command (empty).
struct RouteCommand {
    QByteArray command;
    bool binary = false;
};
inline constexpr int LargestTwoDigitPort = 99;
RouteCommand CellSwitchCommand(const QByteArray& id, int output, int input, char type);

// A routing text read as numbers taken pairwise (output, input) and an optional type character.
struct PortList {
    // The matrix takes at most 256 pairs in one command; a longer text keeps its first 256.
    static constexpr int MaxNumbers = 512;

    QList<std::int32_t> numbers; // always an even count
    char type = 0;               // 0 when the text names none
};

// Any non-digit separates numbers; only the very last byte of the trimmed text can be a type
// character. Numbers too large for 32 bits are passed over.
PortList ParsePortList(const QByteArray& text);

// ID, one byte per number (its low 8 bits), the type character if any, "#". Empty when the text
// holds no pair: nothing is to be sent then.
QByteArray PortListCommand(const QByteArray& id, const QByteArray& text);
// The same from a list already read (and perhaps filtered); empty when it holds no pair.
QByteArray PortListCommand(const QByteArray& id, const PortList& list);

// A command as the matrix reads it when it is a switch: the character-code form (ID, two
// digits, type, two digits, "!") or the binary form (ID, output and input bytes, an optional
// type character, "#"), escapes already decoded. `id` is the identifier byte the matrix answers
// to (empty: none). Anything else (queries, other commands) reads as nothing.
struct ReadSwitch {
    QList<std::pair<int, int>> routes; // output, input
    char type = 0;                     // 0: a binary switch that names none
};
std::optional<ReadSwitch> ReadSwitchCommand(const QByteArray& command, const QByteArray& id);

// "*", ID, "!".
QByteArray SetIdCommand(const QByteArray& id);
// Asks every matrix on the line for its identifier and routing.
inline QByteArray StatusQueryCommand() {
    return QByteArrayLiteral("*!");
}
// Asks every matrix on the line for its model.
inline QByteArray ModelQueryCommand() {
    return QByteArrayLiteral("*?!");
}

} // namespace ostrel

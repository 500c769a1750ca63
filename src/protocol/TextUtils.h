#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

// Byte-level text helpers shared by commands, settings and presets. Every text is a
// length-counted GBK byte string; zero bytes are ordinary bytes.
namespace ostrel {

enum class Fill { Zeros, Spaces };

// Rewrites "#ddd" escapes (one to three digits) into single bytes and "##" into "#".
void DecodeEscapes(QByteArray& text);
// Every byte that is not an ASCII digit becomes a space; the length stays.
void DigitsToSpaces(QByteArray& text);
// The last `width` characters of the number preceded by 26 fill characters.
QByteArray FormatNumber(std::int32_t number, Fill fill, int width);
QByteArray XorText(const QByteArray& text, std::uint8_t key);
// "$" and two upper-case hex digits per byte.
QByteArray HexBytes(const QByteArray& text);
// Removes bytes of value 0x20 or less from both ends.
QByteArray Trim(const QByteArray& text);

// The conversion failure raised where a text must hold an integer; the message names the text.
class ConvertError : public std::runtime_error {
public:
    explicit ConvertError(const QByteArray& text);
    const QByteArray& text() const { return text_; }

private:
    QByteArray text_;
};

// Decimal text to a signed 32-bit integer: leading blanks and one sign are accepted, nothing
// after the digits. Empty result when the text is not such a number or does not fit.
std::optional<std::int32_t> TryStrToInt(const QByteArray& text);
// As TryStrToInt, but a failure raises ConvertError.
std::int32_t StrToInt(const QByteArray& text);

// GBK is the character set of every stored and transmitted text; widgets speak Unicode.
QString FromGbk(const QByteArray& bytes);
QByteArray ToGbk(const QString& text);

} // namespace ostrel

#include "TextUtils.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace ostrel {

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

void DecodeEscapes(QByteArray& text) {
    // One pass that reads ahead of where it writes: decoding only ever shortens the text, so
    // the bytes not yet read are never overwritten, and nothing is moved more than once.
    const qsizetype size = text.size();
    if (size < 2) return;
    char* p = text.data();
    qsizetype read = 0;
    qsizetype write = 0;
    // The walk ends at the last byte of the text as it shrinks, which is the last byte read:
    // that byte never starts an escape, so a trailing "#" stays.
    while (read + 1 < size) {
        if (p[read] != '#') {
            p[write++] = p[read++];
            continue;
        }
        const char next = p[read + 1];
        if (next == '#') {
            // The second "#" is the literal, and the walk moves past it.
            p[write++] = '#';
            read += 2;
            continue;
        }
        if (!isDigit(next)) {
            p[write++] = p[read++];
            continue;
        }
        int value = 0;
        qsizetype digits = 0;
        while (digits < 3 && read + 1 + digits < size && isDigit(p[read + 1 + digits])) {
            value = value * 10 + (p[read + 1 + digits] - '0');
            ++digits;
        }
        p[write++] = static_cast<char>(value & 0xFF);
        read += 1 + digits;
    }
    while (read < size)
        p[write++] = p[read++];
    text.truncate(write);
}

void DigitsToSpaces(QByteArray& text) {
    for (char& c : text)
        if (!isDigit(c)) c = ' ';
}

QByteArray FormatNumber(std::int32_t number, Fill fill, int width) {
    if (width <= 0) return {};
    QByteArray s(26, fill == Fill::Zeros ? '0' : ' ');
    s += QByteArray::number(number);
    if (width >= s.size()) return s;
    return s.right(width);
}

QByteArray XorText(const QByteArray& text, std::uint8_t key) {
    QByteArray out(text);
    for (char& c : out)
        c = static_cast<char>(static_cast<std::uint8_t>(c) ^ key);
    return out;
}

QByteArray HexBytes(const QByteArray& text) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto b = static_cast<std::uint8_t>(c);
        out += '$';
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

QByteArray Trim(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<std::uint8_t>(text[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<std::uint8_t>(text[end - 1]) <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

ConvertError::ConvertError(const QByteArray& text)
    : std::runtime_error(("'" + text + "' is not a valid integer value").toStdString()),
      text_(text) {}

std::optional<std::int32_t> TryStrToInt(const QByteArray& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::int32_t StrToInt(const QByteArray& text) {
    if (auto v = TryStrToInt(text)) return *v;
    throw ConvertError(text);
}

QString FromGbk(const QByteArray& bytes) {
    QStringDecoder decoder("GBK");
    if (!decoder.isValid()) return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

QByteArray ToGbk(const QString& text) {
    QStringEncoder encoder("GBK");
    if (!encoder.isValid()) return text.toLatin1();
    return encoder.encode(text);
}

} // namespace ostrel

// The escape decoder against the plain reading of its rule: the text shrinks as each escape is
// decoded, and the walk stops at the last byte of what is left. That reading is quadratic, the
// decoder is not; their results must be the same bytes.

#include "FuzzCheck.h"
#include "protocol/TextUtils.h"

namespace {

QByteArray decodedByTheRule(QByteArray text) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    qsizetype i = 0;
    while (i + 1 < text.size()) {
        if (text[i] != '#') {
            ++i;
        } else if (text[i + 1] == '#') {
            text.remove(i, 1);
            ++i;
        } else if (!isDigit(text[i + 1])) {
            ++i;
        } else {
            int value = 0;
            qsizetype digits = 0;
            while (digits < 3 && i + 1 + digits < text.size() && isDigit(text[i + 1 + digits]))
                value = value * 10 + (text[i + 1 + digits++] - '0');
            text[i] = static_cast<char>(value % 256);
            text.remove(i + 1, digits);
            ++i;
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray text = ostrel::fuzz::input(data, size);
    QByteArray decoded = text;
    ostrel::DecodeEscapes(decoded);
    FUZZ_CHECK(decoded == decodedByTheRule(text));
    FUZZ_CHECK(decoded.size() <= text.size());
    if (!text.contains('#')) FUZZ_CHECK(decoded == text);
    // A shared copy is left alone: the decoder works on its own bytes only.
    FUZZ_CHECK(text == ostrel::fuzz::input(data, size));
    return 0;
}

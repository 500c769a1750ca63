/*
 * Holds the fixed list of model texts and derives a matrix's input and output counts from one
 * model text by reading the numbers it contains.
 */
#include "MatrixKind.h"

#include "TextUtils.h"

namespace ostrel {

const QList<QByteArray>& MatrixKindItems() {
    // Items 4 and 5 use the multiplication sign (GBK A1 C1) and no hyphen.
    static const QList<QByteArray> items = {
        "VGA-4x2",
        "VGA-8x2",
        "VGA-8x4",
        QByteArray("VGA16\xA1\xC1"
                   "8"),
        QByteArray("RGB16\xA1\xC1"
                   "16"),
        "RGB32x32",
        "AV-4x2",
        "AV-8x4",
        "AV-8x8",
        "AV-16x16",
        "AV-24x24",
        "AV-32x32",
    };
    return items;
}

// Every non-digit becomes a space and the ends are trimmed, so "VGA-8x4" becomes "8 4": inputs 8,
// outputs 4; Trim on the second part absorbs runs of spaces between the numbers.
MatrixDimensions ParseMatrixKind(const QByteArray& text) {
    QByteArray digits = text;
    DigitsToSpaces(digits);
    digits = Trim(digits);
    MatrixDimensions d;
    const qsizetype space = digits.indexOf(' ');
    if (space >= 0) {
        d.inputs = StrToInt(digits.left(space));
        d.outputs = StrToInt(Trim(digits.mid(space + 1)));
    } else if (digits.size() == 4) {
        d.inputs = StrToInt(digits.left(2));
        d.outputs = StrToInt(digits.mid(2, 2));
    }
    // Out-of-range values fall back to 2, e.g. 200 or 1 gives 2.
    auto limit = [](int v) { return (v > 128 || v <= 1) ? 2 : v; };
    d.inputs = limit(d.inputs);
    d.outputs = limit(d.outputs);
    return d;
}

} // namespace ostrel

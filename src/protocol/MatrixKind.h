#pragma once

#include <QByteArray>
#include <QList>

namespace ostrel {

struct MatrixDimensions {
    int inputs = 4;
    int outputs = 2;
    bool operator==(const MatrixDimensions&) const = default;
};

// The twelve model texts offered by the model list, in GBK.
const QList<QByteArray>& MatrixKindItems();

// Derives the dimensions from a model text: the first number is the inputs, the second the
// outputs, each limited to 2..128. Throws ConvertError when the text holds more than two numbers
// or a number too large for 32 bits.
MatrixDimensions ParseMatrixKind(const QByteArray& text);

} // namespace ostrel

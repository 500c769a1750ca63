#include "ErrorReport.h"

#include "protocol/TextUtils.h"

namespace ostrel {

QString ErrorText(const std::exception& e) {
    // Conversion messages quote GBK texts from the matrix or the settings.
    if (dynamic_cast<const ConvertError*>(&e)) return FromGbk(QByteArray(e.what()));
    return QString::fromUtf8(e.what());
}

} // namespace ostrel

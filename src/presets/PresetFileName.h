#pragma once

#include <QString>

namespace ostrel {

// The path a file dialog's typed name stands for. A name without an extension gets ".vxp"; on a
// file system where case matters, a file of that name that already exists with the extension in
// another case ("demo.VXP") is taken instead, so replacing it is asked about rather than a
// second file being created beside it. A name with an extension is taken as it is.
QString WithPresetExtension(const QString& path);

} // namespace ostrel

#pragma once

#include <QString>
#include <exception>

namespace ostrel {

// The text of the standard error box for an error that left a handler.
QString ErrorText(const std::exception& e);

} // namespace ostrel

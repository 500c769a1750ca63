#pragma once

#include <QtGlobal>

namespace ostrel {

// The TCP port of the control server, where the server listens and where the network link
// connects unless told otherwise.
inline constexpr quint16 ControlPort = 64710;

} // namespace ostrel

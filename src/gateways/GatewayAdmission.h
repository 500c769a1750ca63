#pragma once

#include "link/ControlServer.h"
#include "net/Admission.h"

#include <memory>

class QTcpSocket;

namespace ostrel {

// What every router-protocol listener asks of a new connection, in one place: the allow list,
// the listener's own client limit, then the per-address and descriptor limits. Returns why it is
// closed unread, or nullptr when it is taken; a taken socket holds its place in `admission`
// until it is destroyed, however it ends.
const char* AdmitGatewayClient(QTcpSocket& socket, const ServerSettings& listen, int clients,
                               int maxClients, const std::shared_ptr<Admission>& admission);

} // namespace ostrel

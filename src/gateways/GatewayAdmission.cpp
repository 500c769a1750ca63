#include "GatewayAdmission.h"

#include <QTcpSocket>

namespace ostrel {

const char* AdmitGatewayClient(QTcpSocket& socket, const ServerSettings& listen, int clients,
                               int maxClients, const std::shared_ptr<Admission>& admission) {
    const QHostAddress peer = socket.peerAddress();
    if (!listen.allows(peer)) return "not allowed";
    if (clients >= maxClients) return "too many clients";
    if (const auto verdict = admission->admit(peer); verdict != Admission::Verdict::Admitted)
        return Admission::Why(verdict);
    // A child of the socket: given back when the socket goes, which may be after the listener.
    new AdmissionSlot(admission, peer, &socket);
    return nullptr;
}

} // namespace ostrel

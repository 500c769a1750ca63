#pragma once

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace ostrel {

// Ends the sending direction only: the control server sees the end of the request at once
// instead of waiting out its receive time, and can still answer on the other direction.
inline void ShutdownSending(QTcpSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) return;
#ifdef Q_OS_WIN
    ::shutdown(static_cast<SOCKET>(fd), SD_SEND);
#else
    ::shutdown(static_cast<int>(fd), SHUT_WR);
#endif
}

} // namespace ostrel

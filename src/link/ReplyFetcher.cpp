#include "ReplyFetcher.h"

#include <QTcpSocket>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace ostrel {

namespace {
// 8 data bits, a start and a stop bit per byte.
constexpr qint64 BitsPerByte = 10;
constexpr qint64 LineBaud = 9600;

// Ends the sending direction only: the server sees the end of an empty request at once instead
// of waiting out its receive time, and can still answer on the other direction.
void shutdownSending(QTcpSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) return;
#ifdef Q_OS_WIN
    ::shutdown(static_cast<SOCKET>(fd), SD_SEND);
#else
    ::shutdown(static_cast<int>(fd), SHUT_WR);
#endif
}
} // namespace

ReplyFetcher::ReplyFetcher(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    giveUp_.setSingleShot(true);
    giveUp_.setInterval(FetchWait);
    connect(&settle_, &QTimer::timeout, this, &ReplyFetcher::fetch);
    connect(&giveUp_, &QTimer::timeout, this, [this] { finish(false); });
}

ReplyFetcher::~ReplyFetcher() {
    if (socket_) socket_->abort();
}

std::chrono::milliseconds ReplyFetcher::SettlingDelay(qsizetype bytes) {
    const qint64 lineMs = (static_cast<qint64>(bytes) * BitsPerByte * 1000 + LineBaud - 1) / LineBaud;
    return SettleBase + std::chrono::milliseconds(lineMs);
}

void ReplyFetcher::commandSent(const QHostAddress& address, quint16 port, qsizetype bytes) {
    address_ = address;
    port_ = port;
    settle_.start(SettlingDelay(bytes));
}

void ReplyFetcher::fetch() {
    // A fetch still under way would bring an answer older than the one wanted now.
    if (socket_) finish(false);
    answer_.clear();
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, [this] { shutdownSending(*socket_); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { answer_ += socket_->readAll(); });
    // The server closes once it has answered; a refused or broken connection ends here too,
    // with nothing complete to hand out.
    connect(socket_, &QTcpSocket::disconnected, this, [this] { finish(true); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        finish(e == QAbstractSocket::RemoteHostClosedError);
    });
    giveUp_.start();
    socket_->connectToHost(address_, port_);
}

void ReplyFetcher::finish(bool complete) {
    if (!socket_) return;
    giveUp_.stop();
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (complete) answer_ += socket->readAll();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (!complete || answer_.isEmpty()) return;
    const bool askedFor = std::exchange(handOutNext_, false);
    if (answer_ == lastHanded_ && !askedFor) return;
    lastHanded_ = answer_;
    emit replyFetched(answer_);
}

} // namespace ostrel

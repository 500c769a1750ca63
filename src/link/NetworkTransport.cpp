#include "NetworkTransport.h"

#include "HalfClose.h"
#include "Logging.h"
#include "protocol/TextUtils.h"

#include <QHostInfo>
#include <QTcpSocket>

namespace ostrel {

namespace {

// Four dot-separated decimal numbers of 0..255, nothing else.
QHostAddress parseDottedIpv4(const QByteArray& text) {
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4) return {};
    quint32 value = 0;
    for (const QByteArray& part : parts) {
        if (part.isEmpty() || part.size() > 3) return {};
        int number = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return {};
            number = number * 10 + (c - '0');
        }
        if (number > 255) return {};
        value = (value << 8) | static_cast<quint32>(number);
    }
    return QHostAddress(value);
}

QHostAddress firstIpv4(const QHostInfo& info) {
    if (info.error() != QHostInfo::NoError) return {};
    for (const QHostAddress& address : info.addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol) return address;
    return {};
}

} // namespace

NetworkTransport::NetworkTransport(QObject* parent) : QObject(parent) {
    bound_.setSingleShot(true);
    connect(&bound_, &QTimer::timeout, this, [this] {
        drop(socket_ && socket_->state() == QAbstractSocket::ConnectedState
                 ? QStringLiteral("no answer within %1 ms").arg(AnswerWait.count())
                 : QStringLiteral("no connection within %1 ms").arg(ConnectWait.count()));
    });
    connect(&fetcher_, &ReplyFetcher::answerFetched, this, &NetworkTransport::answerFetched);
    // An asking command held back for the answer before it may go now.
    connect(&fetcher_, &ReplyFetcher::idle, this, &NetworkTransport::startNext,
            Qt::QueuedConnection);
}

NetworkTransport::~NetworkTransport() {
    if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void NetworkTransport::submit(const ServerName& server, quint16 defaultPort,
                              const QByteArray& bytes, Ask ask) {
    if (static_cast<qsizetype>(queue_.size()) >= MaxQueued) {
        qCWarning(lcNetwork).noquote() << "network queue full:" << queue_.front().bytes.size()
                                    << "bytes of its oldest command dropped unsent";
        queue_.pop_front();
    }
    queue_.push_back({server, server.port.value_or(defaultPort), bytes,
                      replies_ ? ask : Ask::None, std::chrono::steady_clock::now()});
    startNext();
}

bool NetworkTransport::isBusy() const {
    return current_ || !queue_.empty() || fetcher_.isBusy();
}

void NetworkTransport::startNext() {
    if (current_) return;
    const auto stale = std::chrono::steady_clock::now() - MaxQueueAge;
    qsizetype expired = 0;
    while (!queue_.empty() && queue_.front().queued < stale) {
        queue_.pop_front();
        ++expired;
    }
    if (expired > 0)
        qCWarning(lcNetwork).noquote() << expired << "network commands waited over"
                                    << MaxQueueAge.count() << "ms and were dropped unsent";
    if (queue_.empty()) return;
    // Its answer would be taken for the one still awaited, or the other way round.
    if (queue_.front().ask != Ask::None && fetcher_.isBusy()) return;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    address_.clear();
    written_ = false;
    answer_.clear();
    bound_.start(ConnectWait);

    const QByteArray& host = current_->server.host;
    if (current_->server.ipv6) {
        connectTo(QHostAddress(QString::fromLatin1(host)));
    } else if (!host.isEmpty() && host[0] >= '0' && host[0] <= '9') {
        // A name that begins with a digit is an address, or nothing.
        const QHostAddress address = parseDottedIpv4(host);
        if (address.isNull())
            drop(QStringLiteral("a name beginning with a digit must be a dotted IPv4 address"));
        else
            connectTo(address);
    } else if (host.contains('\0')) {
        drop(QStringLiteral("the name cannot be looked up as typed"));
    } else {
        // Looked up on Qt's own threads; the first IPv4 address is the server's.
        lookupId_ = QHostInfo::lookupHost(FromGbk(host), this, [this](const QHostInfo& info) {
            lookupId_ = -1;
            connectTo(firstIpv4(info));
        });
    }
}

void NetworkTransport::connectTo(const QHostAddress& address) {
    if (address.isNull()) {
        drop(QStringLiteral("no IPv4 address for the name"));
        return;
    }
    address_ = address;
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &NetworkTransport::onConnected);
    connect(socket_, &QTcpSocket::bytesWritten, this, &NetworkTransport::onBytesWritten);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { answer_ += socket_->readAll(); });
    connect(socket_, &QTcpSocket::disconnected, this, &NetworkTransport::onClosed);
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            onClosed();
        else
            drop(socket_->errorString());
    });
    socket_->connectToHost(address, current_->port);
}

void NetworkTransport::onConnected() {
    bound_.start(AnswerWait);
    if (current_->bytes.isEmpty()) {
        written_ = true;
        ShutdownSending(*socket_);
        return;
    }
    socket_->write(current_->bytes);
}

void NetworkTransport::onBytesWritten() {
    if (written_ || socket_->bytesToWrite() > 0) return;
    written_ = true;
    // The end of the request: the server takes it at once and answers.
    ShutdownSending(*socket_);
}

void NetworkTransport::onClosed() {
    if (!socket_) return;
    if (!written_) {
        drop(QStringLiteral("the server closed before it had the whole command"));
        return;
    }
    answer_ += socket_->readAll();
    const Job job = *current_;
    const QHostAddress address = address_;
    const QByteArray baseline = answer_;
    endJob();
    // The fetch is under way before anyone hears of the delivery, so an asking command submitted
    // in answer to it waits its turn.
    if (job.ask != Ask::None)
        fetcher_.fetchAfter(address, job.port, job.bytes.size(), baseline, job.ask);
    emit delivered(job.bytes.size());
}

void NetworkTransport::drop(const QString& why) {
    if (!current_) return;
    qCInfo(lcNetwork).noquote() << "command of" << current_->bytes.size() << "bytes to"
                                << serverText() << "dropped:" << why;
    endJob();
}

void NetworkTransport::endJob() {
    bound_.stop();
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
        lookupId_ = -1;
    }
    if (socket_) {
        QTcpSocket* socket = std::exchange(socket_, nullptr);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    current_.reset();
    // On a turn of the event loop of its own: a job may end inside a socket's signal, and a
    // queue of unsendable commands must not recurse.
    QMetaObject::invokeMethod(this, &NetworkTransport::startNext, Qt::QueuedConnection);
}

QString NetworkTransport::serverText() const {
    const QString host = current_->server.ipv6 ? "[" + FromGbk(current_->server.host) + "]"
                                               : FromGbk(current_->server.host);
    return host + ":" + QString::number(current_->port);
}

} // namespace ostrel

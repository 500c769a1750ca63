#include "ReplyFetcher.h"

#include "HalfClose.h"

#include <QTcpSocket>

#include <algorithm>

namespace ostrel {

namespace {
// 8 data bits, a start and a stop bit per byte.
constexpr qint64 BitsPerByte = 10;
constexpr qint64 LineBaud = 9600;
} // namespace

ReplyFetcher::ReplyFetcher(QObject* parent) : QObject(parent) {
    wait_.setSingleShot(true);
    giveUp_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &ReplyFetcher::fetch);
    connect(&giveUp_, &QTimer::timeout, this, [this] { fetchEnded(false); });
}

ReplyFetcher::~ReplyFetcher() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

std::chrono::milliseconds ReplyFetcher::FirstFetchDelay(qsizetype bytes) {
    const qint64 lineMs =
        (static_cast<qint64>(bytes) * BitsPerByte * 1000 + LineBaud - 1) / LineBaud;
    return FirstWait + std::chrono::milliseconds(lineMs);
}

void ReplyFetcher::fetchAfter(const QHostAddress& address, quint16 port, qsizetype commandBytes,
                              const QByteArray& baseline, Ask ask) {
    Q_ASSERT(!isBusy() && ask != Ask::None);
    address_ = address;
    port_ = port;
    baseline_ = baseline;
    latest_.clear();
    ask_ = ask;
    bound_.setRemainingTime(AnswerBound);
    wait_.start(FirstFetchDelay(commandBytes));
}

void ReplyFetcher::fetch() {
    answer_.clear();
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, [this] { ShutdownSending(*socket_); });
    connect(socket_, &QTcpSocket::readyRead, this, [this] { answer_ += socket_->readAll(); });
    // The server closes once it has answered; a refused or broken connection ends here too,
    // with nothing complete.
    connect(socket_, &QTcpSocket::disconnected, this, [this] { fetchEnded(true); });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        fetchEnded(e == QAbstractSocket::RemoteHostClosedError);
    });
    giveUp_.start(std::max(LastFetchWait, std::chrono::milliseconds(bound_.remainingTime())));
    socket_->connectToHost(address_, port_);
}

void ReplyFetcher::fetchEnded(bool complete) {
    if (!socket_) return;
    giveUp_.stop();
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    if (complete) answer_ += socket->readAll();
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    if (complete && !answer_.isEmpty()) {
        if (answer_ != baseline_) {
            settle(answer_);
            return;
        }
        latest_ = answer_;
    }
    if (bound_.hasExpired()) {
        settle(latest_);
        return;
    }
    wait_.start(std::min(RefetchGap, std::chrono::milliseconds(bound_.remainingTime())));
}

void ReplyFetcher::settle(const QByteArray& answer) {
    const Ask ask = std::exchange(ask_, Ask::None);
    if (!answer.isEmpty()) emit answerFetched(answer, ask);
    emit idle();
}

} // namespace ostrel

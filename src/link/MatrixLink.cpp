#include "MatrixLink.h"

#include "Logging.h"
#include "ServerName.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QThread>
#include <QTcpSocket>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace ostrel {

namespace {

// A serial request that finds the queue full is tried again this many times, waiting between
// tries for the line to drain; after that the command is dropped like any unsendable one.
constexpr int SerialWriteAttempts = 25;
constexpr std::chrono::milliseconds SerialWriteBackoff{20};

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

// Looks a name up on a helper thread and waits for it no longer than the deadline; a lookup
// that outlives the wait finishes on its own and is forgotten.
QHostAddress lookUpIpv4(const QByteArray& name, const QDeadlineTimer& deadline) {
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        quint32 address = 0;
        bool found = false;
    };
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host = std::string(name.constData(), name.size())] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* results = nullptr;
            const bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &results) == 0;
            std::lock_guard lock(lookup->mutex);
            for (addrinfo* r = ok ? results : nullptr; r && !lookup->found; r = r->ai_next) {
                if (r->ai_family == AF_INET && r->ai_addr) {
                    sockaddr_in in{};
                    std::memcpy(&in, r->ai_addr, sizeof in);
                    lookup->address = ntohl(in.sin_addr.s_addr);
                    lookup->found = true;
                }
            }
            if (results) ::freeaddrinfo(results);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    lookup->done.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                          [&] { return lookup->finished; });
    return lookup->found ? QHostAddress(lookup->address) : QHostAddress();
}

QHostAddress resolveServer(const QByteArray& name, const QDeadlineTimer& deadline) {
    if (name.isEmpty()) return {};
    if (name[0] >= '0' && name[0] <= '9') return parseDottedIpv4(name);
    // A name with a zero byte cannot be looked up as what was typed.
    if (name.contains('\0')) return {};
    return lookUpIpv4(name, deadline);
}

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

MatrixLink::MatrixLink(QObject* parent) : QObject(parent), comm_(&Data().PortLock) {
    connect(&comm_, &SerialPort::chunkReceived, this, &MatrixLink::Comm1ReceiveData);
    // What the server last heard from its matrix is received as if it came on our own line.
    connect(&fetcher_, &ReplyFetcher::replyFetched, this, &MatrixLink::chunkReceived);
    connect(&comm_, &SerialPort::deviceLost, this, &MatrixLink::onDeviceLost);
    reconnect_.setInterval(ReconnectInterval);
    paceTimer_.setSingleShot(true);
    connect(&paceTimer_, &QTimer::timeout, this, &MatrixLink::pumpPaced);
    lineClock_.start();
    connect(&reconnect_, &QTimer::timeout, this, &MatrixLink::tryReconnect);
}

MatrixLink::~MatrixLink() {
    // Whoever listens for replies may already be half gone.
    comm_.blockSignals(true);
    std::lock_guard lock(Data().PortLock);
    comm_.close();
}

void MatrixLink::SubmitCommand(const QByteArray& command, bool binary) {
    QByteArray bytes = command;
    if (binary) {
        sent_.append(HexBytes(command));
    } else {
        sent_.append(command);
        DecodeEscapes(bytes);
    }
    SendToMatrix(bytes);
}

void MatrixLink::SendToMatrix(const QByteArray& bytes) {
    if (systemData().SerialLink()) {
        SendViaSerial(bytes);
        AddLogMsg(bytes, true);
    } else {
        SendViaNetwork(bytes);
    }
}

void MatrixLink::SendViaSerial(const QByteArray& bytes) {
    if (pacing_.load().count() <= 0) {
        writeSerial(bytes);
        return;
    }
    {
        std::lock_guard lock(pacedMutex_);
        paced_.push_back(bytes);
    }
    // The queue is worked off on the owning thread, which alone may run its timer.
    if (thread() == QThread::currentThread())
        pumpPaced();
    else
        QMetaObject::invokeMethod(this, &MatrixLink::pumpPaced, Qt::QueuedConnection);
}

qsizetype MatrixLink::pacedWaiting() const {
    std::lock_guard lock(pacedMutex_);
    return static_cast<qsizetype>(paced_.size());
}

bool MatrixLink::isBusy() const {
    if (fetcher_.isBusy() || pacedWaiting() > 0 || comm_.queuedBytes() > 0 ||
        comm_.receivedPending() > 0)
        return true;
    return lineClock_.elapsed() - lastSentAtMs_.load() < AnswerWindow.count();
}

void MatrixLink::pumpPaced() {
    for (;;) {
        const qint64 now = lineClock_.elapsed();
        if (now < lineFreeAtMs_) {
            if (!paceTimer_.isActive()) paceTimer_.start(static_cast<int>(lineFreeAtMs_ - now));
            return;
        }
        QByteArray next;
        {
            std::lock_guard lock(pacedMutex_);
            if (paced_.empty()) return;
            next = std::move(paced_.front());
            paced_.pop_front();
        }
        writeSerial(next);
        // 10 bits a byte (start, 8 data, stop): when the command has left the line, rounded up.
        const qint64 baud = std::max(1, comm_.baudRate());
        const qint64 lineMs = (static_cast<qint64>(next.size()) * 10 * 1000 + baud - 1) / baud;
        lineFreeAtMs_ = now + lineMs + pacing_.load().count();
    }
}

void MatrixLink::writeSerial(const QByteArray& bytes) {
    lastSentAtMs_ = lineClock_.elapsed();
    for (int attempt = 1;; ++attempt) {
        {
            std::lock_guard lock(Data().PortLock);
            if (!Data().PortReady) return;
            if (comm_.write(bytes) != SerialPort::WriteResult::QueueFull)
                return; // queued, or refused for a port that is closed or bytes that are none
        }
        if (attempt >= SerialWriteAttempts) return;
        comm_.waitForRoom(SerialWriteBackoff);
    }
}

void MatrixLink::SendViaNetwork(const QByteArray& bytes) {
    // A name that does not parse is sent nowhere, like a name that cannot be looked up.
    const std::optional<ServerName> server = ParseServerName(remoteHost_);
    if (!server) {
        if (!remoteHost_.isEmpty())
            qCWarning(lcNetwork).noquote()
                << "server name" << FromGbk(remoteHost_)
                << "is not host, host:port or [address]:port; nothing sent";
        return;
    }
    QDeadlineTimer connectDeadline(NetworkWait);
    const QHostAddress address = server->ipv6 ? QHostAddress(QString::fromLatin1(server->host))
                                              : resolveServer(server->host, connectDeadline);
    if (address.isNull()) return;
    const quint16 port = server->port.value_or(remotePort_);
    lastSentAtMs_ = lineClock_.elapsed();
    QTcpSocket socket;
    socket.connectToHost(address, port);
    if (socket.waitForConnected(remainingMs(connectDeadline))) {
        socket.write(bytes);
        QDeadlineTimer sendDeadline(NetworkWait);
        while (socket.bytesToWrite() > 0 && !sendDeadline.hasExpired())
            if (!socket.waitForBytesWritten(remainingMs(sendDeadline))) break;
        // Nothing is read here: this answer predates the command. The reply to the command, if
        // any, is fetched once the matrix has had time to give it.
        const bool sent = socket.bytesToWrite() == 0;
        socket.disconnectFromHost();
        if (sent && networkReplies_) fetcher_.commandSent(address, port, bytes.size());
    }
    socket.abort();
}

void MatrixLink::AddLogMsg(const QByteArray& line, bool sent) {
    TrafficView& view = sent ? sent_ : recv_;
    view.trim(200, 190);
    view.append(line);
}

void MatrixLink::Comm1ReceiveData(const QByteArray& chunk) {
    emit chunkReceived(chunk);
}

void MatrixLink::onDeviceLost() {
    qCWarning(lcSerial).noquote() << "lost" << lastPortName_ << "(" + lastPortPath_ + ")";
    {
        // The port selection no longer holds an open port, so choosing the serial link again
        // tries it once more; commands meanwhile are refused by the closed port.
        std::lock_guard lock(Data().PortLock);
        Data().PortOpened = false;
    }
    emit portStateChanged();
    if (!reconnectOn_ || lastPortPath_.isEmpty()) return;
    qCInfo(lcSerial).noquote() << "trying to reopen" << lastPortName_ << "every"
                               << ReconnectInterval.count() << "ms";
    reconnect_.start();
    emit portWaiting(lastPortName_);
}

void MatrixLink::setReconnect(bool on) {
    reconnectOn_ = on;
    if (!on) reconnect_.stop();
}

void MatrixLink::tryReconnect() {
    {
        std::lock_guard lock(Data().PortLock);
        comm_.close();
        comm_.setPortName(lastPortPath_);
        // Quiet: a device that is still away would fill the log every two seconds.
        if (!comm_.open()) return;
        Data().PortReady = true;
        Data().PortOpened = true;
    }
    reconnect_.stop();
    qCInfo(lcSerial).noquote() << "reopened" << lastPortName_ << "(" + lastPortPath_ + ") at"
                               << comm_.baudRate() << "baud";
    emit portReconnected(lastPortName_);
    emit portStateChanged();
}

bool MatrixLink::OpenPort(const QString& comName) {
    return OpenDevice(comName, RegUtil::ResolvePortName(comName));
}

bool MatrixLink::OpenDevice(const QString& name, const QString& devicePath) {
    reconnect_.stop(); // the owner's choice replaces the wait for the lost one
    bool opened;
    {
        std::lock_guard lock(Data().PortLock);
        comm_.close();
        lastPortName_ = name;
        lastPortPath_ = devicePath;
        comm_.setPortName(lastPortPath_);
        opened = openLogged();
        Data().PortReady = opened;
        Data().PortOpened = opened;
    }
    emit portStateChanged();
    return opened;
}

bool MatrixLink::ReopenAtSpeed(int baud) {
    reconnect_.stop();
    bool opened = false;
    {
        std::lock_guard lock(Data().PortLock);
        comm_.close();
        comm_.setBaudRate(baud);
        if (!lastPortPath_.isEmpty()) {
            comm_.setPortName(lastPortPath_);
            opened = openLogged();
        }
    }
    emit portStateChanged();
    return opened;
}

bool MatrixLink::openLogged() {
    if (comm_.open()) {
        qCInfo(lcSerial).noquote() << "opened" << lastPortName_ << "(" + lastPortPath_ + ") at"
                                   << comm_.baudRate() << "baud";
        return true;
    }
    // The message box names only the port; the reason is here, for whoever reads the log.
    qCWarning(lcSerial).noquote() << "cannot open serial port" << lastPortName_
                                  << "(" + lastPortPath_ + "):" << comm_.device().errorString();
    return false;
}

bool MatrixLink::isPortOpen() const {
    return comm_.isOpen();
}

} // namespace ostrel

#include "MatrixLink.h"

#include "Logging.h"
#include "ServerName.h"
#include "protocol/TextUtils.h"
#include "settings/RegUtil.h"

#include <QThread>

#include <mutex>

namespace ostrel {

namespace {

// A serial request that finds the queue full is tried again this many times, waiting between
// tries for the line to drain; after that the command is dropped like any unsendable one.
constexpr int SerialWriteAttempts = 25;
constexpr std::chrono::milliseconds SerialWriteBackoff{20};

} // namespace

MatrixLink::MatrixLink(QObject* parent) : QObject(parent), comm_(&portLock_) {
    connect(&comm_, &SerialPort::chunkReceived, this, &MatrixLink::Comm1ReceiveData);
    connect(&network_, &NetworkTransport::answerFetched, this, &MatrixLink::answerFetched);
    // A delivered command may still be answered, as one that left the serial line.
    connect(&network_, &NetworkTransport::delivered, this,
            [this] { lastSentAtMs_ = lineClock_.elapsed(); });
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
    network_.blockSignals(true);
    std::lock_guard lock(portLock_);
    comm_.close();
}

MatrixLink::PortFlags MatrixLink::portFlags() const {
    std::lock_guard lock(portLock_);
    return portFlags_;
}

void MatrixLink::setPortFlags(PortFlags flags) {
    std::lock_guard lock(portLock_);
    portFlags_ = flags;
}

void MatrixLink::setLastReply(const QByteArray& text) {
    std::lock_guard lock(replyLock_);
    lastReply_ = text.left(LastReplyCapacity);
}

QByteArray MatrixLink::lastReply() const {
    std::lock_guard lock(replyLock_);
    return lastReply_;
}

void MatrixLink::SubmitCommand(const QByteArray& command, bool binary, Ask ask) {
    QByteArray bytes = command;
    if (binary) {
        sent_.append(HexBytes(command));
    } else {
        sent_.append(command);
        DecodeEscapes(bytes);
    }
    SendToMatrix(bytes, ask);
}

void MatrixLink::WriteText(const QByteArray& bytes, Ask ask) {
    // The serial road shows what it writes itself.
    if (!serialLink_) sent_.append(bytes);
    SendToMatrix(bytes, ask);
}

void MatrixLink::SendToMatrix(const QByteArray& bytes, Ask ask) {
    if (serialLink_) {
        SendViaSerial(bytes);
        AddLogMsg(bytes, true);
    } else {
        SendViaNetwork(bytes, ask);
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
    if (network_.isBusy() || pacedWaiting() > 0 || comm_.queuedBytes() > 0 ||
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
            std::lock_guard lock(portLock_);
            if (!portFlags_.ready) return;
            if (comm_.write(bytes) != SerialPort::WriteResult::QueueFull)
                return; // queued, or refused for a port that is closed or bytes that are none
        }
        if (attempt >= SerialWriteAttempts) return;
        comm_.waitForRoom(SerialWriteBackoff);
    }
}

void MatrixLink::SendViaNetwork(const QByteArray& bytes, Ask ask) {
    // A name that does not parse is sent nowhere, like a name that cannot be looked up.
    const std::optional<ServerName> server = ParseServerName(remoteHost_);
    if (!server) {
        if (!remoteHost_.isEmpty())
            qCWarning(lcNetwork).noquote()
                << "server name" << FromGbk(remoteHost_)
                << "is not host, host:port or [address]:port; nothing sent";
        return;
    }
    network_.submit(*server, remotePort_, bytes, ask);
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
        std::lock_guard lock(portLock_);
        portFlags_.opened = false;
    }
    deviceGone_ = true;
    // Started before anyone looks at the state, which then reads "waiting", never "closed".
    const bool reconnecting = reconnectOn_ && !lastPortPath_.isEmpty();
    if (reconnecting) reconnect_.start();
    emit portStateChanged();
    if (!reconnecting) return;
    qCInfo(lcSerial).noquote() << "trying to reopen" << lastPortName_ << "every"
                               << ReconnectInterval.count() << "ms";
    emit portWaiting(lastPortName_);
}

void MatrixLink::setReconnect(bool on) {
    reconnectOn_ = on;
    if (!on) reconnect_.stop();
}

void MatrixLink::tryReconnect() {
    {
        std::lock_guard lock(portLock_);
        comm_.close();
        comm_.setPortName(lastPortPath_);
        // Quiet: a device that is still away would fill the log every two seconds.
        if (!comm_.open()) return;
        portFlags_ = {true, true};
    }
    reconnect_.stop();
    deviceGone_ = false;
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
    deviceGone_ = false;
    bool opened;
    {
        std::lock_guard lock(portLock_);
        comm_.close();
        lastPortName_ = name;
        lastPortPath_ = devicePath;
        comm_.setPortName(lastPortPath_);
        opened = openLogged();
        portFlags_ = {opened, opened};
    }
    emit portStateChanged();
    return opened;
}

bool MatrixLink::ReopenAtSpeed(int baud) {
    reconnect_.stop();
    deviceGone_ = false;
    bool opened = false;
    {
        std::lock_guard lock(portLock_);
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

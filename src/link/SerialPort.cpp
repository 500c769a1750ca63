#include "SerialPort.h"

#include <QMetaObject>
#include <QThread>
#include <thread>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <cerrno>
#include <unistd.h>
#endif

namespace ostrel {

SerialPort::SerialPort(std::recursive_mutex* guard, QObject* parent)
    : QObject(parent), guard_(guard) {
    gapTimer_.setSingleShot(true);
    gapTimer_.setInterval(ChunkGap);
    connect(&gapTimer_, &QTimer::timeout, this, &SerialPort::flushChunk);
    connect(&port_, &QSerialPort::readyRead, this, &SerialPort::onReadyRead);
    connect(&port_, &QSerialPort::bytesWritten, this, [this](qint64 count) {
        // Only bytes of this opening count; close() already forgot the rest.
        qsizetype expected = queued_.load();
        qsizetype next;
        do {
            next = std::max<qsizetype>(0, expected - static_cast<qsizetype>(count));
        } while (!queued_.compare_exchange_weak(expected, next));
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &SerialPort::onError);
}

SerialPort::~SerialPort() {
    gapTimer_.stop();
    open_ = false;
    port_.close();
}

void SerialPort::setPortName(const QString& devicePath) {
    port_.setPortName(devicePath);
}

QString SerialPort::portName() const {
    return port_.portName();
}

void SerialPort::setBaudRate(int baud) {
    baud_ = baud;
    port_.setBaudRate(baud);
}

void SerialPort::setFraming(int dataBits, char parity, int stopBits) {
    dataBits_ = dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
    parity_ = parity == 'E'   ? QSerialPort::EvenParity
              : parity == 'O' ? QSerialPort::OddParity
                              : QSerialPort::NoParity;
    stopBits_ = stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
}

bool SerialPort::open() {
    close();
    std::lock_guard lock(lineMutex_);
    // The line settings go in before opening, so the device is set up in one step, and are
    // checked again afterwards: a device that cannot take them is not a usable port.
    port_.setBaudRate(baud_);
    port_.setDataBits(dataBits_);
    port_.setParity(parity_);
    port_.setStopBits(stopBits_);
    port_.setFlowControl(QSerialPort::SoftwareControl);
    if (!port_.open(QIODevice::ReadWrite)) return false;
    const bool configured = port_.setBaudRate(baud_) && port_.setDataBits(dataBits_) &&
                            port_.setParity(parity_) && port_.setStopBits(stopBits_) &&
                            port_.setFlowControl(QSerialPort::SoftwareControl);
    if (!configured || !applyLineDiscipline()) {
        port_.close();
        return false;
    }
    // Modem lines are wanted on, but a device without them (a pseudo-terminal, some adapters)
    // is still a working line.
    port_.setDataTerminalReady(true);
    port_.setRequestToSend(true);
    port_.clear(QSerialPort::AllDirections);
    port_.clearError();
    chunk_.clear();
    queued_ = 0;
    ++generation_;
    open_ = true;
    return true;
}

bool SerialPort::applyLineDiscipline() {
#ifdef Q_OS_UNIX
    // What the port class leaves to the platform: with software flow control Linux also resumes
    // sending on any received byte (IXANY), where only XON may resume; and the line is binary,
    // with no parity checking or marking and no byte rewritten on input. The frame (data bits,
    // parity, stop bits) is the port class's, as the matrix's family wants it.
    const int fd = static_cast<int>(port_.handle());
    termios t = {};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0) return false;
    t.c_iflag &= ~tcflag_t(IXANY | INPCK | PARMRK | ISTRIP | IGNBRK | BRKINT | INLCR | IGNCR |
                           ICRNL | IMAXBEL);
    t.c_iflag |= IXON | IXOFF;
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHONL | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VSTART] = XonByte;
    t.c_cc[VSTOP] = XoffByte;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
#else
    return true;
#endif
}

void SerialPort::close() {
    std::lock_guard lock(lineMutex_);
    if (!port_.isOpen() && !open_) return;
    open_ = false;
    ++generation_;
    queued_ = 0;
    port_.close();
    gapTimer_.stop();
    // What had arrived before the close is still a reply. It is delivered from the event loop,
    // not from inside the close, which runs under the port lock and may be part of a reopening.
    if (!chunk_.isEmpty()) {
        deliver(chunk_);
        chunk_.clear();
    }
}

SerialPort::WriteResult SerialPort::write(const QByteArray& bytes) {
    std::lock_guard lock(lineMutex_);
    if (!open_) return WriteResult::NotOpen;
    if (bytes.isEmpty()) return WriteResult::Empty;
    const qsizetype before = queued_.load();
    if (before > 0 && before + bytes.size() > QueueCapacity) return WriteResult::QueueFull;
    // With nothing waiting, the calling thread hands the bytes to the driver itself: a request
    // from a server worker would otherwise wait for the owning thread to wake up, and again for
    // the port's write notification, before a byte moved. Whatever the driver does not take
    // at once goes the queued way, and so does everything after it until that has drained, so
    // requests keep their order.
    qsizetype written = 0;
    if (before == 0 && handedOver_.load() == 0) {
        written = writeDirect(bytes);
        if (written == bytes.size()) return WriteResult::Accepted;
    }
    const QByteArray rest = written > 0 ? bytes.mid(written) : bytes;
    queued_ += rest.size();
    const quint64 generation = generation_.load();
    // On the owning thread the bytes go straight to the port, unless requests handed over from
    // other threads are still waiting: those were accepted first and go first.
    if (QThread::currentThread() == thread() && handedOver_.load() == 0) {
        writeNow(rest, generation);
    } else {
        ++handedOver_;
        QMetaObject::invokeMethod(
            this,
            [this, rest, generation] {
                --handedOver_;
                writeNow(rest, generation);
            },
            Qt::QueuedConnection);
    }
    return WriteResult::Accepted;
}

qsizetype SerialPort::writeDirect(const QByteArray& bytes) {
#ifdef Q_OS_UNIX
    // QSerialPort keeps its descriptor non-blocking, so this never waits for the line.
    const int fd = static_cast<int>(port_.handle());
    if (fd < 0) return 0;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break; // full (EAGAIN) or failing: the queued way reports the failure
        }
    }
    return done;
#else
    Q_UNUSED(bytes);
    return 0;
#endif
}

void SerialPort::writeNow(const QByteArray& bytes, quint64 generation) {
    // A request accepted before the port was closed or reopened is not written to the new line.
    if (generation != generation_.load() || !port_.isOpen()) return;
    // QSerialPort keeps the whole request in its own buffer and sends it in the background.
    if (port_.write(bytes) != bytes.size()) queued_ -= std::min(queued_.load(), bytes.size());
}

void SerialPort::waitForRoom(std::chrono::milliseconds wait) {
    if (QThread::currentThread() == thread()) {
        if (port_.isOpen() && port_.bytesToWrite() > 0)
            port_.waitForBytesWritten(static_cast<int>(wait.count()));
    } else {
        std::this_thread::sleep_for(wait);
    }
}

void SerialPort::onReadyRead() {
    chunk_ += port_.readAll();
    while (chunk_.size() >= MaxChunk) {
        const QByteArray full = chunk_.left(MaxChunk);
        chunk_.remove(0, MaxChunk);
        deliver(full);
    }
    if (chunk_.isEmpty())
        gapTimer_.stop();
    else
        gapTimer_.start(); // every new byte pushes the end of the chunk back
}

void SerialPort::flushChunk() {
    if (chunk_.isEmpty()) return;
    const QByteArray done = chunk_;
    chunk_.clear();
    deliver(done);
}

void SerialPort::deliver(const QByteArray& chunk) {
    ready_.append(chunk);
    if (deliveryPosted_) return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(this, &SerialPort::deliverReady, Qt::QueuedConnection);
}

void SerialPort::deliverReady() {
    deliveryPosted_ = false;
    // A receiver's own event loop may deliver the later chunks; each is taken from the front,
    // so they still arrive in order, each once.
    while (!ready_.isEmpty()) {
        const QByteArray next = ready_.takeFirst();
        emit chunkReceived(next);
    }
}

qsizetype SerialPort::receivedPending() const {
    qsizetype total = chunk_.size() + (port_.isOpen() ? port_.bytesAvailable() : 0);
    for (const QByteArray& c : ready_)
        total += c.size();
    return total;
}

void SerialPort::onError(QSerialPort::SerialPortError error) {
    // A device that went away keeps its descriptor readable with nothing but an error to read;
    // leaving the port open would spin the event loop and raise the same error again and again.
    // Set-up errors (modem lines a device does not have) are not failures of the line. The close
    // is queued because QSerialPort must not be closed from inside its own error signal.
    const bool lineFailed = error == QSerialPort::ResourceError ||
                            error == QSerialPort::ReadError || error == QSerialPort::WriteError;
    if (lineFailed && open_) {
        open_ = false;
        const quint64 generation = generation_.load();
        QMetaObject::invokeMethod(
            this, [this, generation] { closeAfterFailure(generation); }, Qt::QueuedConnection);
    }
}

void SerialPort::closeAfterFailure(quint64 generation) {
    std::unique_lock<std::recursive_mutex> lock;
    if (guard_) lock = std::unique_lock(*guard_);
    // The port may have been reopened meanwhile; that opening is not the failed one.
    if (generation != generation_.load() || !port_.isOpen()) return;
    close();
    lock = {};
    emit deviceLost();
}

} // namespace ostrel

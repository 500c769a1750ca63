#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>

namespace ostrel {

// The serial port Comm1: fixed line settings (8N1, XON/XOFF, DTR and RTS on), a write that only
// queues the bytes and returns at once, and received bytes grouped into chunks.
//
// The object and its QSerialPort belong to the thread that created it (the user-interface
// thread). write() may be called from any thread: a request goes straight to the driver when
// nothing is waiting, otherwise it is handed over whole by a queued invocation, so requests keep
// their order and never interleave on the line.
// Opening and closing happen on the owning thread only.
class SerialPort : public QObject {
    Q_OBJECT
public:
    enum class WriteResult { Accepted, NotOpen, Empty, QueueFull };

    static constexpr int InitialBaudRate = 9600;
    static constexpr char XonByte = 0x11;
    static constexpr char XoffByte = 0x13;
    // A chunk ends after this long without a new byte, or when it reaches MaxChunk bytes.
    static constexpr std::chrono::milliseconds ChunkGap{100};
    static constexpr qsizetype MaxChunk = 2048;
    // Bytes handed to the port and not yet on the line, beyond which a further request is
    // refused as QueueFull. A single request into an empty queue is always taken, however long.
    static constexpr qsizetype QueueCapacity = 1 << 20;

    // `guard`, when given, is taken while the port closes itself after a device failure, the
    // same lock the owner holds around open, close and write.
    explicit SerialPort(std::recursive_mutex* guard = nullptr, QObject* parent = nullptr);
    ~SerialPort() override;

    void setPortName(const QString& devicePath);
    QString portName() const;
    // Takes effect at once on an open port.
    void setBaudRate(int baud);
    int baudRate() const { return baud_; }
    // Data bits 7 or 8, parity 'N', 'E' or 'O', stop bits 1 or 2: what the next opening uses.
    void setFraming(int dataBits, char parity, int stopBits);

    // Opens with the fixed line settings and purges both directions. False on any failure; the
    // port is then closed.
    bool open();
    // Does nothing when the port is not open. Requests still waiting to be written are dropped.
    void close();
    // Safe from any thread (it reads a flag the owning thread keeps).
    bool isOpen() const { return open_.load(); }

    // Any thread. Accepted means the bytes are queued and will go out in the background.
    WriteResult write(const QByteArray& bytes);
    // Lets queued bytes drain for up to `wait`: on the owning thread by pushing them to the
    // device, elsewhere by waiting for the owning thread to do so.
    void waitForRoom(std::chrono::milliseconds wait);

    qsizetype queuedBytes() const { return queued_.load(); }
    // Received bytes not yet handed out as chunks (the port's buffer, the chunk being gathered
    // and chunks waiting for delivery).
    qsizetype receivedPending() const;
    QSerialPort& device() { return port_; }

signals:
    // A received chunk of 1..MaxChunk bytes, on the owning thread.
    void chunkReceived(const QByteArray& chunk);
    // The port was closed because the device failed (for example it disappeared).
    void deviceLost();

private:
    void writeNow(const QByteArray& bytes, quint64 generation);
    // Hands bytes to the driver without waiting; returns how many it took.
    qsizetype writeDirect(const QByteArray& bytes);
    void onReadyRead();
    void flushChunk();
    // Chunks are handed out from the event loop, never from inside the port's own read signal:
    // a receiver may run an event loop of its own (a message box), and the port does not signal
    // new data while its read signal is still being handled, so its buffer would grow unread.
    void deliver(const QByteArray& chunk);
    void deliverReady();
    void onError(QSerialPort::SerialPortError error);

    void closeAfterFailure(quint64 generation);
    // Line settings the port class cannot express, set on the open descriptor.
    bool applyLineDiscipline();

    std::recursive_mutex* guard_;
    // Serialises writes from any thread with each other and with opening and closing, which
    // change the descriptor the direct writes use. Taken after guard_, never before it.
    std::recursive_mutex lineMutex_;
    QSerialPort port_;
    QTimer gapTimer_;
    QByteArray chunk_;
    QList<QByteArray> ready_; // complete chunks in arrival order, not yet delivered
    bool deliveryPosted_ = false;
    int baud_ = InitialBaudRate;
    QSerialPort::DataBits dataBits_ = QSerialPort::Data8;
    QSerialPort::Parity parity_ = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits_ = QSerialPort::OneStop;
    std::atomic<bool> open_{false};
    // Counts opens, so a request handed over before a close is never written after a reopen.
    std::atomic<quint64> generation_{0};
    std::atomic<qsizetype> queued_{0};
    std::atomic<int> handedOver_{0}; // requests posted to the owning thread and not yet run
};

} // namespace ostrel

#pragma once

#include "Ports.h"
#include "ReplyFetcher.h"
#include "SerialPort.h"
#include "TrafficView.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace ostrel {

// The one road by which commands reach the matrix (serial port or network client) and by which
// received chunks come back. Lives on the user-interface thread; SendViaSerial may also be
// called from other threads.
class MatrixLink : public QObject {
    Q_OBJECT
public:
    explicit MatrixLink(QObject* parent = nullptr);
    ~MatrixLink() override;

    TrafficView& sentView() { return sent_; }
    TrafficView& recvView() { return recv_; }

    void SubmitCommand(const QByteArray& command, bool binary);
    void SendToMatrix(const QByteArray& bytes);
    void SendViaSerial(const QByteArray& bytes);
    void SendViaNetwork(const QByteArray& bytes);
    void AddLogMsg(const QByteArray& line, bool sent);

    // Port operations of the link choice. Both take PortLock while they close and open.
    // OpenPort closes the port, sets the name ("COM1".."COM8"), opens it and sets both flags
    // from the outcome; ReopenAtSpeed closes and reopens the last named port at a new speed and
    // leaves the flags alone. Each returns whether the port is open afterwards.
    bool OpenPort(const QString& comName);
    // The same for a device given by its path; `name` is what messages call it.
    bool OpenDevice(const QString& name, const QString& devicePath);
    bool ReopenAtSpeed(int baud);
    bool isPortOpen() const;
    // The port name of the last opening ("COM1", or what the owner called a device path).
    QString portName() const { return lastPortName_; }

    // When the device goes away, try to open the same port again every ReconnectInterval
    // until it opens (both flags set, as after the operator's own choice) or the owner's next
    // port operation takes over. Off until the owner turns it on.
    static constexpr std::chrono::milliseconds ReconnectInterval{2000};
    void setReconnect(bool on);
    bool isReconnecting() const { return reconnect_.isActive(); }
    void stopReconnecting() { reconnect_.stop(); }
    // The speed the next opening uses, without opening or closing anything.
    void setBaudRate(int baud) { comm_.setBaudRate(baud); }
    SerialPort& comm() { return comm_; }

    static constexpr quint16 DefaultRemotePort = ControlPort;
    // How long a network command may hold the window while the server is looked up and
    // connected, and again while the bytes are sent.
    static constexpr std::chrono::milliseconds NetworkWait{3000};
    void setRemoteHost(const QByteArray& host) { remoteHost_ = host; }
    QByteArray remoteHost() const { return remoteHost_; }
    void setRemotePort(quint16 port) { remotePort_ = port; }
    quint16 remotePort() const { return remotePort_; }
    // After each command sent on the network link, fetch the server's latest reply and hand it
    // on as a received chunk when it is new. Off until the owner turns it on from its settings.
    void setNetworkReplies(bool on) { networkReplies_ = on; }

    // Pacing for devices that lose commands coming in a burst: between the end of one command
    // on the serial line (at the port's speed) and the start of the next, at least `gap`. 0
    // writes each command at once. Paced commands wait in order, whichever thread sent them;
    // none is merged or dropped by the pacing (a port that is closed when a command's turn comes
    // refuses it as it would at once).
    void setPacing(std::chrono::milliseconds gap) { pacing_ = gap; }
    std::chrono::milliseconds pacing() const { return pacing_; }
    // Commands waiting for their turn on the line.
    qsizetype pacedWaiting() const;

    // Whether a command may still be on its way or answered: bytes waiting for the serial line
    // or arriving from it, a command sent less than AnswerWindow ago, or a network reply still
    // to be fetched. What polls for the routing waits for this to pass.
    static constexpr std::chrono::milliseconds AnswerWindow = ReplyFetcher::SettleBase;
    bool isBusy() const;
    bool networkReplies() const { return networkReplies_; }
    ReplyFetcher& replyFetcher() { return fetcher_; }

    // The serial port's receive event: hands the chunk on as chunkReceived.
    void Comm1ReceiveData(const QByteArray& chunk);

signals:
    // A received chunk (1..2048 bytes), on the user-interface thread.
    void chunkReceived(const QByteArray& chunk);
    // With reconnecting on: the device of port `name` went away and is being waited for.
    void portWaiting(const QString& name);
    // ...and it opened again.
    void portReconnected(const QString& name);
    // The port was opened, closed, lost or reopened: whoever shows its state looks again.
    void portStateChanged();

private:
    bool openLogged(); // under PortLock
    void onDeviceLost();
    void writeSerial(const QByteArray& bytes);
    void pumpPaced(); // on the owning thread
    void tryReconnect();

    TrafficView sent_;
    TrafficView recv_;
    SerialPort comm_;
    QString lastPortName_;
    QString lastPortPath_;
    QByteArray remoteHost_;
    quint16 remotePort_ = DefaultRemotePort;
    bool networkReplies_ = false;
    bool reconnectOn_ = false;
    std::atomic<std::chrono::milliseconds> pacing_{std::chrono::milliseconds(0)};
    mutable std::mutex pacedMutex_;
    std::deque<QByteArray> paced_;
    QTimer paceTimer_;
    QElapsedTimer lineClock_;
    qint64 lineFreeAtMs_ = 0; // lineClock_ time after which the next command may go
    std::atomic<qint64> lastSentAtMs_{-AnswerWindow.count()}; // lineClock_ time of the last command
    QTimer reconnect_;
    ReplyFetcher fetcher_;
};

} // namespace ostrel

#pragma once

#include "Ask.h"
#include "NetworkTransport.h"
#include "Ports.h"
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
// the matrix's answers come back: received chunks on the serial link, fetched answers to the
// commands that ask for them on the network link. Lives on the user-interface thread;
// SendViaSerial may also be called from other threads.
class MatrixLink : public QObject {
    Q_OBJECT
public:
    explicit MatrixLink(QObject* parent = nullptr);
    ~MatrixLink() override;

    // The link choice: the serial port of this machine, or the control server of another
    // (network). Every command goes the way it names when it is sent.
    void setSerialLink(bool serial) { serialLink_ = serial; }
    bool serialLink() const { return serialLink_; }

    // The two flags of the port selection, read and written under the port's lock, which the
    // control server's workers take as well: whether the port may be written (ready) and whether
    // the selection opened it (opened). Port operations set them; setPortFlags sets both as one
    // would, until the next one.
    struct PortFlags {
        bool ready = true;
        bool opened = false;
    };
    PortFlags portFlags() const;
    void setPortFlags(PortFlags flags);

    // The text of the most recent reply, at most LastReplyCapacity bytes: what the control
    // server answers every request with. Read and written from any thread.
    static constexpr int LastReplyCapacity = 1024;
    void setLastReply(const QByteArray& text);
    QByteArray lastReply() const;

    TrafficView& sentView() { return sent_; }
    TrafficView& recvView() { return recv_; }

    // `ask` says whether, and as what, the command wants its answer. The serial link hands on
    // everything the matrix says (chunkReceived) and ignores it; the network link fetches the
    // answer of a command that asks and hands it on as answerFetched, and fetches nothing for
    // one that does not.
    void SubmitCommand(const QByteArray& command, bool binary, Ask ask = Ask::None);
    // Bytes that go as they stand and are shown as text (a dialect's commands).
    void WriteText(const QByteArray& bytes, Ask ask = Ask::None);
    void SendToMatrix(const QByteArray& bytes, Ask ask = Ask::None);
    void SendViaSerial(const QByteArray& bytes);
    // Queues the command for the server and returns at once (NetworkTransport).
    void SendViaNetwork(const QByteArray& bytes, Ask ask = Ask::None);
    void AddLogMsg(const QByteArray& line, bool sent);

    // Port operations of the link choice. Each takes the port's lock while it closes and opens.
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
    // The opened device went away and has not been opened again (by reconnecting or by the
    // owner's next port operation).
    bool isDeviceGone() const { return deviceGone_; }
    void stopReconnecting() { reconnect_.stop(); }
    // The speed the next opening uses, without opening or closing anything.
    void setBaudRate(int baud) { comm_.setBaudRate(baud); }
    SerialPort& comm() { return comm_; }

    static constexpr quint16 DefaultRemotePort = ControlPort;
    // How long a network command may take to look the server up and connect, and again to be
    // sent and answered, before it is dropped. Neither holds the window.
    static constexpr std::chrono::milliseconds NetworkWait = NetworkTransport::ConnectWait;
    static_assert(NetworkTransport::AnswerWait == NetworkWait);
    void setRemoteHost(const QByteArray& host) { remoteHost_ = host; }
    QByteArray remoteHost() const { return remoteHost_; }
    void setRemotePort(quint16 port) { remotePort_ = port; }
    quint16 remotePort() const { return remotePort_; }
    // Whether a network command that asks for its answer has it fetched (ReplyFetcher) and
    // handed on as answerFetched. Off until the owner turns it on from its settings.
    void setNetworkReplies(bool on) { network_.setReplies(on); }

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
    // or arriving from it, network commands queued or under way, a command sent or delivered
    // less than AnswerWindow ago, or an asked network answer still to be fetched. What polls for
    // the routing waits for this to pass.
    static constexpr std::chrono::milliseconds AnswerWindow{500};
    bool isBusy() const;
    bool networkReplies() const { return network_.replies(); }
    // Network commands not yet taken from the queue.
    qsizetype networkWaiting() const { return network_.waiting(); }

    // The serial port's receive event: hands the chunk on as chunkReceived.
    void Comm1ReceiveData(const QByteArray& chunk);

signals:
    // A received chunk (1..2048 bytes), on the user-interface thread.
    void chunkReceived(const QByteArray& chunk);
    // Network link only: the answer fetched for a command submitted with `ask` (not None), at
    // most once per such command, in the order of the commands.
    void answerFetched(const QByteArray& answer, ostrel::Ask ask);
    // With reconnecting on: the device of port `name` went away and is being waited for.
    void portWaiting(const QString& name);
    // ...and it opened again.
    void portReconnected(const QString& name);
    // The port was opened, closed, lost or reopened: whoever shows its state looks again.
    void portStateChanged();

private:
    bool openLogged(); // under portLock_
    void onDeviceLost();
    bool deviceGone_ = false;
    void writeSerial(const QByteArray& bytes);
    void pumpPaced(); // on the owning thread
    void tryReconnect();

    TrafficView sent_;
    TrafficView recv_;
    std::atomic<bool> serialLink_{false};
    // Guards the serial port with its flags against the control server's workers; before the
    // port, which is made with it.
    mutable std::recursive_mutex portLock_;
    PortFlags portFlags_;
    mutable std::mutex replyLock_;
    QByteArray lastReply_;
    SerialPort comm_;
    QString lastPortName_;
    QString lastPortPath_;
    QByteArray remoteHost_;
    quint16 remotePort_ = DefaultRemotePort;
    bool reconnectOn_ = false;
    std::atomic<std::chrono::milliseconds> pacing_{std::chrono::milliseconds(0)};
    mutable std::mutex pacedMutex_;
    std::deque<QByteArray> paced_;
    QTimer paceTimer_;
    QElapsedTimer lineClock_;
    qint64 lineFreeAtMs_ = 0; // lineClock_ time after which the next command may go
    std::atomic<qint64> lastSentAtMs_{-AnswerWindow.count()}; // lineClock_ time of the last command
    QTimer reconnect_;
    NetworkTransport network_;
};

} // namespace ostrel

#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>

class QTcpSocket;

namespace ostrel {

// Brings the control server's latest reply back to a network client without changing the
// protocol: once the line has had time to carry a command and the matrix's answer, it opens a
// connection of its own, sends nothing, half-closes, and reads what the server answers. An empty
// request writes nothing to the matrix and is answered with the server's last reply.
//
// Everything runs on the owning thread from signals and timers: the window is never held while
// a server is slow or gone. An answer is handed out only when it differs from the last one
// handed out, so the same old reply is not interpreted over and over.
class ReplyFetcher : public QObject {
    Q_OBJECT
public:
    // Time for the matrix to take a command and finish its longest answer at 9600 baud, plus
    // the server's chunk gap: a status reply of 128 outputs is "X:", 256 digits and CR LF, 260
    // bytes of 10 bits each, 271 ms on the line; the server's port closes a chunk after 100 ms
    // of silence; 129 ms more cover the matrix acting on the command and the network.
    static constexpr std::chrono::milliseconds SettleBase{500};
    // Bound on one fetch, connection and answer together; a server that takes longer is given
    // up on and the answer waits for the next command.
    static constexpr std::chrono::milliseconds FetchWait{3000};

    explicit ReplyFetcher(QObject* parent = nullptr);
    ~ReplyFetcher() override;

    // How long to wait after a command of `bytes` bytes went to the server: the command's own
    // time on a 9600-baud line, then SettleBase.
    static std::chrono::milliseconds SettlingDelay(qsizetype bytes);

    // A command of `bytes` bytes went to the server at `address`:`port`. A fetch already
    // waiting is pushed back, so a burst of commands is followed by one fetch.
    void commandSent(const QHostAddress& address, quint16 port, qsizetype bytes);
    bool isBusy() const { return settle_.isActive() || socket_ != nullptr; }
    // The next complete answer is handed out even when it equals the last one: someone asked
    // for it to compare it, and the same routing is an answer too.
    void handOutNextAnswer() { handOutNext_ = true; }

signals:
    // The server's reply, when it is not empty and differs from the one handed out before.
    void replyFetched(const QByteArray& reply);

private:
    void fetch();
    void finish(bool complete);

    QTimer settle_;
    QTimer giveUp_;
    QHostAddress address_;
    quint16 port_ = 0;
    QTcpSocket* socket_ = nullptr;
    QByteArray answer_;
    QByteArray lastHanded_;
    bool handOutNext_ = false;
};

} // namespace ostrel

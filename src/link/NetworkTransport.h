#pragma once

#include "Ask.h"
#include "ReplyFetcher.h"
#include "ServerName.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>

class QTcpSocket;

namespace ostrel {

// The network link's road to the control server, one connection per command as the protocol
// has it: look the server up, connect, write the command's bytes, half-close, and read the
// server's answer until it closes. Commands wait in a queue and go one after another, in the
// order they came; nothing here ever waits on the thread, so the window stays responsive while
// a server is slow, unknown or gone. Each command has its bounds (ConnectWait, AnswerWait); one
// that does not make it within them is dropped with a log line and the queue goes on.
//
// With replies on, a command that asks for its answer has it fetched (ReplyFetcher) from the
// server's answer to its own connection on. The next asking command waits until that answer is
// settled, so each answer belongs to its question; commands that ask nothing go on meanwhile.
//
// Lives on the thread that owns it, and is used only there.
class NetworkTransport : public QObject {
    Q_OBJECT
public:
    // Looking the server up and connecting to it.
    static constexpr std::chrono::milliseconds ConnectWait{3000};
    // Writing the command and reading the server's answer, from the connection on.
    static constexpr std::chrono::milliseconds AnswerWait{3000};
    // A switch that reaches the matrix long after it was made does more harm than one that
    // never does: commands waiting longer than this are dropped unsent, with a log line, and at
    // most MaxQueued wait at once (a new one beyond that drops the oldest).
    static constexpr std::chrono::milliseconds MaxQueueAge{10000};
    static constexpr qsizetype MaxQueued = 256;

    explicit NetworkTransport(QObject* parent = nullptr);
    ~NetworkTransport() override;

    // Queues `bytes` for `server`, at its own port or else `defaultPort`.
    void submit(const ServerName& server, quint16 defaultPort, const QByteArray& bytes, Ask ask);
    // Whether asking commands have their answers fetched. Off, `ask` means nothing.
    void setReplies(bool on) { replies_ = on; }
    bool replies() const { return replies_; }

    // Commands waiting or under way, or an answer still being fetched.
    bool isBusy() const;
    // Commands not yet taken from the queue.
    qsizetype waiting() const { return static_cast<qsizetype>(queue_.size()); }

signals:
    // The server took a command of `bytes` bytes and answered it.
    void delivered(qsizetype bytes);
    // The matrix's answer to a command that asked (see ReplyFetcher): once per such command
    // that was delivered and for which the server had something to say.
    void answerFetched(const QByteArray& answer, ostrel::Ask ask);

private:
    struct Job {
        ServerName server;
        quint16 port = 0;
        QByteArray bytes;
        Ask ask = Ask::None;
        std::chrono::steady_clock::time_point queued;
    };

    void startNext();
    void connectTo(const QHostAddress& address);
    void onConnected();
    void onBytesWritten();
    void onClosed();
    void drop(const QString& why);
    void endJob();
    QString serverText() const;

    std::deque<Job> queue_;
    std::optional<Job> current_;
    QHostAddress address_; // of the current job, once known
    int lookupId_ = -1;    // a host lookup under way
    QTcpSocket* socket_ = nullptr;
    bool written_ = false; // every byte of the current job has left
    QByteArray answer_;    // the server's answer to the current job
    QTimer bound_;
    bool replies_ = false;
    ReplyFetcher fetcher_;
};

} // namespace ostrel

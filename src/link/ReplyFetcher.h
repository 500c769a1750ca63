#pragma once

#include "Ask.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>

class QTcpSocket;

namespace ostrel {

// Brings the matrix's answer to one command back from the control server without changing the
// protocol. The server answers every request with the last text its matrix sent, and it answers
// before the matrix has even seen the request; so the answer on the command's own connection is
// the one from before the question (the baseline), and the answer to the question has to be
// fetched later: a connection of its own that sends nothing, half-closes and reads what the
// server answers. An empty request writes nothing to the matrix.
//
// When to fetch: the command's time on a 9600-baud line plus FirstWait, then again every
// RefetchGap while the answer still equals the baseline (or is empty), until AnswerBound after
// the command. The first answer that differs is handed out; at the bound the last answer fetched
// is handed out even when it equals the baseline, since a matrix asked twice for the same thing
// answers the same text twice. Nothing comes when no fetch got a non-empty answer.
//
// One question at a time; everything runs on the owning thread from signals and timers.
class ReplyFetcher : public QObject {
    Q_OBJECT
public:
    // The matrix acts within a few milliseconds; its answer then takes its own line time (a
    // status reply of 16 outputs is 38 bytes, 40 ms at 9600 baud) and the server closes a chunk
    // after 100 ms of silence. 300 ms covers that for matrices up to 64 outputs (134 bytes,
    // 140 ms); the routing of 128 outputs (260 bytes, 271 ms) is caught by the next fetch.
    static constexpr std::chrono::milliseconds FirstWait{300};
    // Between fetches while the answer has not changed: a handful of empty requests a second.
    static constexpr std::chrono::milliseconds RefetchGap{200};
    // From the command to the last fetch: a matrix that has not answered by then is taken to
    // have answered what the server already had.
    static constexpr std::chrono::milliseconds AnswerBound{3000};
    // A fetch started close to the bound may still take this long.
    static constexpr std::chrono::milliseconds LastFetchWait{500};

    explicit ReplyFetcher(QObject* parent = nullptr);
    ~ReplyFetcher() override;

    // How long after a command of `bytes` bytes the first fetch goes: the command's own time on
    // a 9600-baud line (10 bits a byte), then FirstWait.
    static std::chrono::milliseconds FirstFetchDelay(qsizetype bytes);

    // A command of `commandBytes` bytes that asks `ask` has just reached the server at
    // `address`:`port`, which answered it `baseline`. Only while not busy.
    void fetchAfter(const QHostAddress& address, quint16 port, qsizetype commandBytes,
                    const QByteArray& baseline, Ask ask);
    // From fetchAfter until the answer has been handed out or given up.
    bool isBusy() const { return ask_ != Ask::None; }

signals:
    // Once per question that got a non-empty answer.
    void answerFetched(const QByteArray& answer, ostrel::Ask ask);
    // The question is settled, answered or not; the next one may go.
    void idle();

private:
    void fetch();
    void fetchEnded(bool complete);
    void settle(const QByteArray& answer);

    QTimer wait_;
    QTimer giveUp_;
    QDeadlineTimer bound_;
    QHostAddress address_;
    quint16 port_ = 0;
    QTcpSocket* socket_ = nullptr;
    QByteArray answer_;   // of the fetch under way
    QByteArray baseline_; // the server's answer from before the question
    QByteArray latest_;   // the last complete non-empty answer of this question
    Ask ask_ = Ask::None;
};

} // namespace ostrel

#pragma once

#include "routing/Router.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace ostrel {

// One switch as the history keeps it.
struct HistoryRow {
    qint64 id = 0;
    qint64 at = 0; // milliseconds since the epoch, UTC
    QString origin;
    QString actor;
    char type = 0; // the type character sent; 0 for a port list without one
    QList<RoutingHistory::Route> routes;
    QByteArray bytes;
    QString verdict; // the read-back's word when there is one: "ok", "mismatch"
};

// Which rows a reader wants: newest first, at or after `since`, touching `output` (0: any),
// older than row `before` (0: from the newest), at most `limit`; with an `origin`, only the rows
// of that origin (OriginName) and `actor`.
struct HistoryQuery {
    qint64 since = 0;
    int output = 0;
    qint64 before = 0;
    int limit = 100;
    QString origin;
    QString actor;
    static constexpr int MaxLimit = 1000;
};

// The history of every switch, in an SQLite database in WAL mode. Rows are handed to a writer
// thread of its own, so a switch never waits for the disk; once the writer has committed a row
// it survives the program being killed (the write-ahead log is in the file system by then).
// Rows older than `maxDays` and beyond the newest `maxRows` are pruned there too. A database
// that cannot be opened or written is reported once; switching goes on without it.
class SwitchHistory : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString path;
        int maxDays = 90;
        qint64 maxRows = 1'000'000;
    };
    explicit SwitchHistory(Options options, QObject* parent = nullptr);
    // Commits what was handed over, then stops the writer.
    ~SwitchHistory() override;

    // Opens (and creates) the database and starts the writer. False when it cannot be used;
    // the reason was logged.
    bool open();
    // Usable and, as far as the last write tells, writing: false from a failed write (a full
    // disk, a corrupt or locked file) until one succeeds again.
    bool isAvailable() const { return available_ && writing_.load(); }
    const Options& options() const { return options_; }

    // Hands a switch to the writer; returns its ticket, which `committed` reports.
    quint64 append(const SwitchRecord& record, qint64 atMs = QDateTime::currentMSecsSinceEpoch());
    // The newest ticket handed over, and the newest committed (or given up: a row that could
    // not be written counts as done, so nobody waits for it).
    quint64 lastTicket() const { return appended_; }
    quint64 committedTicket() const { return committed_.load(); }
    // The read-back's word on the switch of `ticket` ("ok", "mismatch"), written after its row.
    void setVerdict(quint64 ticket, const QString& verdict);
    // Waits until `ticket` is committed, at most `timeoutMs`; for tests and shutdown.
    bool waitCommitted(quint64 ticket, int timeoutMs);

    // Reads on the caller's thread, beside the writer (WAL lets both go on).
    QList<HistoryRow> query(const HistoryQuery& query) const;
    // Runs the pruning now, on the writer thread; returns once it has.
    void pruneNow();

    // "3:5 4:6": the routes of a row as text, output first.
    static QString RoutesText(const QList<RoutingHistory::Route>& routes);

signals:
    void committed(quint64 ticket);
    // Said once: the database cannot be used, or stopped being usable.
    void unavailable(const QString& reason);
    // Writing works again after it failed; said once per failure, as `unavailable` is.
    void resumed();

private:
    struct Pending {
        quint64 ticket;
        qint64 at;
        SwitchRecord record;
        QString verdict; // set: not a row but the verdict on row `ticket`
    };
    void run();
    bool writeBatch(const std::deque<Pending>& batch);
    bool writeFailed(const QString& reason);
    void prune();
    void report(const QString& reason);
    QString readConnection() const;

    Options options_;
    QString connection_;
    bool available_ = false;
    quint64 appended_ = 0;
    std::atomic<quint64> committed_{0};
    std::atomic<bool> reported_{false};
    std::atomic<bool> writing_{true};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Pending> queue_;
    bool stop_ = false;
    bool pruneAsked_ = false;
    quint64 pruneDone_ = 0;
    std::thread writer_;
    // The writer's own: the row of each recent ticket, for its verdict.
    std::map<quint64, qint64> rowOfTicket_;
};

} // namespace ostrel

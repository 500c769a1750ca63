#include "SwitchHistory.h"

#include "Logging.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <algorithm>
#include <chrono>

namespace ostrel {

namespace {
constexpr int BusyTimeoutMs = 2000;
// Pruning runs after this many rows, and at the start.
constexpr quint64 PruneEvery = 1000;
constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

const char* const Schema[] = {
    "CREATE TABLE IF NOT EXISTS switches(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, "
    "origin TEXT NOT NULL, actor TEXT NOT NULL, type TEXT NOT NULL, routes TEXT NOT NULL, "
    "bytes BLOB NOT NULL, verdict TEXT)",
    "CREATE INDEX IF NOT EXISTS switches_at ON switches(at)",
    // One row per output a switch addressed: the query by output reads this index only.
    "CREATE TABLE IF NOT EXISTS switch_outputs(output INTEGER NOT NULL, switch_id INTEGER NOT "
    "NULL, input INTEGER NOT NULL, PRIMARY KEY(output, switch_id)) WITHOUT ROWID",
    "CREATE INDEX IF NOT EXISTS switch_outputs_id ON switch_outputs(switch_id)",
    // A browser operator reads its own switches: by this index, however few they are.
    "CREATE INDEX IF NOT EXISTS switches_actor ON switches(origin, actor, id)",
};

// Opens a connection of this thread with the pragmas every user needs; the error text on
// failure.
QString openConnection(const QString& name, const QString& path, bool writer) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open()) return db.lastError().text();
    QSqlQuery q(db);
    // A file that is not a database fails here, at the first read of its header.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
        return q.lastError().text().isEmpty() ? QStringLiteral("not a database")
                                              : q.lastError().text();
    if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the journal cannot be switched to WAL");
    if (writer) {
        // In WAL mode NORMAL still keeps every committed transaction when the process dies;
        // only a power cut may take the last ones.
        q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        for (const char* statement : Schema)
            if (!q.exec(QString::fromLatin1(statement))) return q.lastError().text();
    }
    return {};
}

void closeConnection(const QString& name) {
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QList<RoutingHistory::Route> parseRoutes(const QString& text) {
    QList<RoutingHistory::Route> routes;
    for (const QString& pair : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype colon = pair.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        routes.append({pair.left(colon).toInt(), pair.mid(colon + 1).toInt()});
    }
    return routes;
}
} // namespace

SwitchHistory::SwitchHistory(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)),
      connection_(QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
}

SwitchHistory::~SwitchHistory() {
    if (writer_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        writer_.join();
    }
    if (QSqlDatabase::contains(readConnection())) closeConnection(readConnection());
}

QString SwitchHistory::readConnection() const {
    return connection_ + QStringLiteral("-read");
}

void SwitchHistory::report(const QString& reason) {
    if (reported_.exchange(true)) return;
    qCWarning(lcHistory).noquote()
        << "history of switches" << options_.path << "not kept:" << reason;
    emit unavailable(reason);
}

bool SwitchHistory::open() {
    if (writer_.joinable()) return available_;
    const QFileInfo file(options_.path);
    if (!QDir().mkpath(file.absolutePath())) {
        report(QStringLiteral("cannot make the folder %1").arg(file.absolutePath()));
        return false;
    }
    // The schema is made once here, so that a bad file is known before the first switch.
    const QString probe = connection_ + QStringLiteral("-open");
    const QString error = openConnection(probe, options_.path, true);
    closeConnection(probe);
    if (!error.isEmpty()) {
        report(error);
        return false;
    }
    available_ = true;
    writer_ = std::thread([this] { run(); });
    return true;
}

quint64 SwitchHistory::append(const SwitchRecord& record, qint64 atMs) {
    const quint64 ticket = ++appended_;
    if (!available_) {
        committed_.store(ticket);
        emit committed(ticket);
        return ticket;
    }
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({ticket, atMs, record});
    }
    wake_.notify_one();
    return ticket;
}

void SwitchHistory::setVerdict(quint64 ticket, const QString& verdict) {
    if (!available_) return;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({0, 0, {}, verdict});
        queue_.back().record.bytes = QByteArray::number(ticket);
    }
    wake_.notify_one();
}

bool SwitchHistory::waitCommitted(quint64 ticket, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return committed_.load() >= ticket; });
}

void SwitchHistory::pruneNow() {
    if (!writer_.joinable()) return;
    std::unique_lock lock(mutex_);
    const quint64 before = pruneDone_;
    pruneAsked_ = true;
    wake_.notify_one();
    done_.wait(lock, [&] { return pruneDone_ != before; });
}

void SwitchHistory::run() {
    const QString error = openConnection(connection_, options_.path, true);
    if (!error.isEmpty()) report(error);
    quint64 sincePrune = PruneEvery; // prune at the start
    for (;;) {
        std::deque<Pending> batch;
        bool pruneAsked = false;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || pruneAsked_ || !queue_.empty(); });
            batch.swap(queue_);
            pruneAsked = pruneAsked_;
            pruneAsked_ = false;
            if (batch.empty() && stop_ && !pruneAsked) break;
        }
        if (!batch.empty()) {
            // A batch that cannot be written is given up: the switch has happened all the same.
            if (error.isEmpty()) writeBatch(batch);
            sincePrune += batch.size();
            quint64 last = 0;
            for (const Pending& p : batch)
                last = std::max(last, p.ticket);
            if (last) {
                {
                    std::lock_guard lock(mutex_);
                    committed_.store(last);
                }
                done_.notify_all();
                emit committed(last);
            }
        }
        if (error.isEmpty() && (pruneAsked || sincePrune >= PruneEvery)) {
            prune();
            sincePrune = 0;
        }
        if (pruneAsked) {
            {
                std::lock_guard lock(mutex_);
                ++pruneDone_;
            }
            done_.notify_all();
        }
    }
    closeConnection(connection_);
}

QString SwitchHistory::RoutesText(const QList<RoutingHistory::Route>& routes) {
    QStringList pairs;
    pairs.reserve(routes.size());
    for (const RoutingHistory::Route& r : routes)
        pairs << QString::number(r.output) + QLatin1Char(':') + QString::number(r.input);
    return pairs.join(QLatin1Char(' '));
}

bool SwitchHistory::writeBatch(const std::deque<Pending>& batch) {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    if (!db.transaction()) return writeFailed(db.lastError().text());
    QSqlQuery row(db);
    row.prepare(QStringLiteral("INSERT INTO switches(at, origin, actor, type, routes, bytes, "
                               "verdict) VALUES(?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery output(db);
    output.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO switch_outputs(output, switch_id, input) VALUES(?, ?, ?)"));
    QSqlQuery verdict(db);
    verdict.prepare(QStringLiteral("UPDATE switches SET verdict = ? WHERE id = ?"));
    for (const Pending& p : batch) {
        if (!p.verdict.isEmpty()) {
            const auto known = rowOfTicket_.find(p.record.bytes.toULongLong());
            if (known == rowOfTicket_.end()) continue;
            verdict.bindValue(0, p.verdict);
            verdict.bindValue(1, known->second);
            verdict.exec();
            rowOfTicket_.erase(known);
            continue;
        }
        row.bindValue(0, p.at);
        row.bindValue(1, OriginName(p.record.origin));
        // Empty, not NULL: the columns do not take NULL.
        row.bindValue(2, p.record.actor.isNull() ? QStringLiteral("") : p.record.actor);
        row.bindValue(3, p.record.type ? QString(QLatin1Char(p.record.type)) : QString(""));
        row.bindValue(4, RoutesText(p.record.routes) + QStringLiteral(""));
        row.bindValue(5, p.record.bytes.isNull() ? QByteArray("") : p.record.bytes);
        // A verdict known at once ("unchecked"); NULL while the read-back may still give one.
        row.bindValue(6, p.record.verdict.isEmpty() ? QVariant() : QVariant(p.record.verdict));
        if (!row.exec()) {
            db.rollback();
            return writeFailed(row.lastError().text());
        }
        const qint64 id = row.lastInsertId().toLongLong();
        rowOfTicket_[p.ticket] = id;
        // Verdicts come within seconds; tickets that never get one are let go.
        while (rowOfTicket_.size() > 4096)
            rowOfTicket_.erase(rowOfTicket_.begin());
        for (const RoutingHistory::Route& r : p.record.routes) {
            output.bindValue(0, r.output);
            output.bindValue(1, id);
            output.bindValue(2, r.input);
            output.exec();
        }
    }
    if (!db.commit()) {
        db.rollback();
        return writeFailed(db.lastError().text());
    }
    if (!writing_.exchange(true)) {
        // The failure was said once; so is its end, and a later failure is said again.
        qCInfo(lcHistory).noquote() << "history of switches" << options_.path << "written again";
        reported_ = false;
        emit resumed();
    }
    return true;
}

bool SwitchHistory::writeFailed(const QString& reason) {
    writing_ = false;
    report(reason);
    return false;
}

void SwitchHistory::prune() {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    db.transaction();
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - options_.maxDays * DayMs;
    q.prepare(QStringLiteral("DELETE FROM switches WHERE at < ?"));
    q.bindValue(0, cutoff);
    q.exec();
    q.prepare(QStringLiteral("DELETE FROM switches WHERE id <= (SELECT id FROM switches ORDER BY "
                             "id DESC LIMIT 1 OFFSET ?)"));
    q.bindValue(0, options_.maxRows);
    q.exec();
    q.exec(QStringLiteral("DELETE FROM switch_outputs WHERE switch_id < "
                          "coalesce((SELECT min(id) FROM switches), 9223372036854775807)"));
    if (!db.commit()) db.rollback();
}

QList<HistoryRow> SwitchHistory::query(const HistoryQuery& query) const {
    QList<HistoryRow> rows;
    if (!available_) return rows;
    const QString name = readConnection();
    if (!QSqlDatabase::contains(name)) {
        const QString error = openConnection(name, options_.path, false);
        if (!error.isEmpty()) {
            closeConnection(name);
            return rows;
        }
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    const int limit = std::clamp(query.limit, 1, HistoryQuery::MaxLimit);
    const qint64 before = query.before > 0 ? query.before : std::numeric_limits<qint64>::max();
    QSqlQuery q(db);
    if (query.output > 0 && !query.origin.isEmpty()) {
        // A sign-in's own rows for one output: the sign-in's index is walked alone (it holds
        // the ids), each id looked up in the output's index, and only the page's rows are read.
        q.prepare(QStringLiteral(
            "SELECT s.id, s.at, s.origin, s.actor, s.type, s.routes, s.bytes, s.verdict "
            "FROM switches s WHERE s.id IN (SELECT a.id FROM switches a INDEXED BY "
            "switches_actor WHERE a.origin = ? AND a.actor = ? AND a.id < ? AND EXISTS "
            "(SELECT 1 FROM switch_outputs o WHERE o.output = ? AND o.switch_id = a.id) "
            "ORDER BY a.id DESC LIMIT ?) AND s.at >= ? ORDER BY s.id DESC"));
        q.addBindValue(query.origin);
        q.addBindValue(query.actor);
        q.addBindValue(before);
        q.addBindValue(query.output);
        q.addBindValue(limit);
        q.addBindValue(query.since);
    } else if (query.output > 0) {
        // Ids grow with time: the first row at or after `since` bounds the walk down the
        // output's index, which then reads no more than the page.
        qint64 first = 0;
        if (query.since > 0) {
            QSqlQuery bound(db);
            // By the time index: min(id) would walk the table from its oldest row.
            bound.prepare(QStringLiteral(
                "SELECT id FROM switches INDEXED BY switches_at WHERE at >= ? ORDER BY at LIMIT 1"));
            bound.bindValue(0, query.since);
            if (!bound.exec() || !bound.next()) return rows;
            first = bound.value(0).toLongLong();
        }
        q.prepare(QStringLiteral(
            "SELECT s.id, s.at, s.origin, s.actor, s.type, s.routes, s.bytes, s.verdict "
            "FROM switch_outputs o JOIN switches s ON s.id = o.switch_id "
            "WHERE o.output = ? AND o.switch_id < ? AND o.switch_id >= ? "
            "ORDER BY o.switch_id DESC LIMIT ?"));
        q.addBindValue(query.output);
        q.addBindValue(before);
        q.addBindValue(first);
        q.addBindValue(limit);
    } else {
        q.prepare(QStringLiteral("SELECT id, at, origin, actor, type, routes, bytes, verdict "
                                 "FROM switches WHERE id < ? AND at >= ? %1"
                                 "ORDER BY id DESC LIMIT ?")
                      .arg(query.origin.isEmpty()
                               ? QString()
                               : QStringLiteral("AND origin = ? AND actor = ? ")));
        q.addBindValue(before);
        q.addBindValue(query.since);
        if (!query.origin.isEmpty()) {
            q.addBindValue(query.origin);
            q.addBindValue(query.actor);
        }
        q.addBindValue(limit);
    }
    if (!q.exec()) return rows;
    while (q.next()) {
        HistoryRow row;
        row.id = q.value(0).toLongLong();
        row.at = q.value(1).toLongLong();
        row.origin = q.value(2).toString();
        row.actor = q.value(3).toString();
        const QString type = q.value(4).toString();
        row.type = type.isEmpty() ? 0 : type.at(0).toLatin1();
        row.routes = parseRoutes(q.value(5).toString());
        row.bytes = q.value(6).toByteArray();
        row.verdict = q.value(7).toString();
        rows.append(row);
    }
    return rows;
}

} // namespace ostrel

// The history database on its own: rows as they were handed over, the queries the panel and the
// API make, the bounds, and a database that cannot be used.

#include "history/SwitchHistory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

constexpr qint64 DayMs = 24LL * 60 * 60 * 1000;

SwitchRecord record(Origin origin, QList<RoutingHistory::Route> routes, QByteArray bytes,
                    char type = '<', QString actor = {}) {
    return {origin, type, std::move(routes), std::move(bytes), std::move(actor)};
}

QList<qint64> ids(const QList<HistoryRow>& rows) {
    QList<qint64> out;
    for (const HistoryRow& row : rows)
        out.append(row.id);
    return out;
}

TEST(SwitchHistory, RowsComeBackAsHandedOverAndByOutput) {
    QTemporaryDir dir;
    SwitchHistory history({dir.filePath("state/history.sqlite")});
    ASSERT_TRUE(history.open());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    history.append(record(Origin::Grid, {{3, 5}}, "A03<05!"), now - 3000);
    history.append(record(Origin::Browser, {{1, 2}, {3, 4}}, QByteArray("A\x01\x02\x03\x04[#", 8),
                          '[', "Lectern tablet 127.0.0.1"),
                   now - 2000);
    history.append(record(Origin::Preset, {{2, 9}}, QByteArray("A\x02\x09#", 4), 0), now - 1000);
    history.setVerdict(2, "mismatch"); // the read-back's word, after the row
    history.setVerdict(99, "ok");      // a ticket without a row changes nothing
    const quint64 last = history.append(record(Origin::Undo, {{3, 3}}, "A03{03!", '{'), now);
    ASSERT_TRUE(history.waitCommitted(last, 5000));

    const QList<HistoryRow> all = history.query({});
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(ids(all), (QList<qint64>{4, 3, 2, 1})); // newest first
    const HistoryRow& browser = all[2];
    EXPECT_EQ(browser.at, now - 2000);
    EXPECT_EQ(browser.origin, "browser");
    EXPECT_EQ(browser.actor, "Lectern tablet 127.0.0.1");
    EXPECT_EQ(browser.type, '[');
    ASSERT_EQ(browser.routes.size(), 2);
    EXPECT_EQ(browser.routes[1].output, 3);
    EXPECT_EQ(browser.routes[1].input, 4);
    EXPECT_EQ(browser.bytes, QByteArray("A\x01\x02\x03\x04[#", 8));
    EXPECT_EQ(all[1].type, 0);
    EXPECT_EQ(browser.verdict, "mismatch");
    EXPECT_TRUE(all[0].verdict.isEmpty());

    struct Case {
        const char* probes;
        HistoryQuery query;
        QList<qint64> rows;
    } cases[] = {
        {"one output, every origin", {0, 3, 0, 100}, {4, 2, 1}},
        {"an output nobody switched", {0, 7, 0, 100}, {}},
        {"since a moment", {now - 2000, 0, 0, 100}, {4, 3, 2}},
        {"since, by output", {now - 1500, 3, 0, 100}, {4}},
        {"since after the newest", {now + 1, 3, 0, 100}, {}},
        {"a page of two", {0, 0, 0, 2}, {4, 3}},
        {"the page after row 3", {0, 0, 3, 2}, {2, 1}},
        {"by output, after row 4", {0, 3, 4, 1}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probes);
        EXPECT_EQ(ids(history.query(c.query)), c.rows);
    }
}

// Rows beyond the age and the count are pruned, with their outputs; the newest stay.
TEST(SwitchHistory, PruningKeepsTheNewestWithinTheBounds) {
    QTemporaryDir dir;
    SwitchHistory history({dir.filePath("history.sqlite"), 90, 5});
    ASSERT_TRUE(history.open());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    quint64 last = 0;
    for (int i = 1; i <= 8; ++i) // the first two older than 90 days
        last = history.append(record(Origin::Grid, {{i, 1}}, "x"), i <= 2 ? now - 91 * DayMs : now);
    ASSERT_TRUE(history.waitCommitted(last, 5000));
    history.pruneNow();
    EXPECT_EQ(ids(history.query({})), (QList<qint64>{8, 7, 6, 5, 4}));
    EXPECT_TRUE(history.query({0, 3, 0, 100}).isEmpty());
    EXPECT_EQ(history.query({0, 4, 0, 100}).size(), 1);
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "prune-check");
    db.setDatabaseName(dir.filePath("history.sqlite"));
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT count(*) FROM switch_outputs") && q.next());
    EXPECT_EQ(q.value(0).toInt(), 5);
    q.finish();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("prune-check");
}

// A file that is no database, a folder where the file should be, and a database another
// program holds locked: said once, and appends still finish so that nobody waits for them.
TEST(SwitchHistory, UnusableDatabaseIsReportedOnceAndSwitchingGoesOn) {
    enum class Fault { Garbage, Folder, Locked };
    for (const Fault fault : {Fault::Garbage, Fault::Folder, Fault::Locked}) {
        SCOPED_TRACE(static_cast<int>(fault));
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite");
        if (fault == Fault::Garbage) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, '\x5a'));
        }
        if (fault == Fault::Folder) ASSERT_TRUE(QDir().mkpath(path));
        std::optional<QSqlDatabase> holder;
        if (fault == Fault::Locked) {
            SwitchHistory({path}).open(); // made as the program makes it
            holder = QSqlDatabase::addDatabase("QSQLITE", "holder");
            holder->setDatabaseName(path);
            ASSERT_TRUE(holder->open());
            ASSERT_TRUE(QSqlQuery(*holder).exec("BEGIN EXCLUSIVE"));
        }
        {
            SwitchHistory history({path});
            QSignalSpy unavailable(&history, &SwitchHistory::unavailable);
            QSignalSpy committed(&history, &SwitchHistory::committed);
            const bool opened = history.open();
            EXPECT_EQ(opened, fault == Fault::Locked); // a lock is met at the first write
            history.append(record(Origin::Grid, {{1, 1}}, "A01<01!"));
            const quint64 last = history.append(record(Origin::Grid, {{1, 2}}, "A01<02!"));
            EXPECT_TRUE(history.waitCommitted(last, 10000));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return unavailable.count() >= 1 && committed.count() >= 1; }, 10000));
            QCoreApplication::processEvents(); // deliver what is queued
            EXPECT_EQ(unavailable.count(), 1);
        }
        if (holder) {
            QSqlQuery(*holder).exec("ROLLBACK");
            holder->close();
            holder.reset();
            QSqlDatabase::removeDatabase("holder");
        }
    }
}

// A history whose writes fail says so while they fail (not available), says once when they work
// again, and a later failure is said again.
TEST(SwitchHistory, AvailabilityFollowsTheWritesAndTheirRecovery) {
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    SwitchHistory history({path});
    ASSERT_TRUE(history.open());
    QSignalSpy unavailable(&history, &SwitchHistory::unavailable);
    QSignalSpy resumed(&history, &SwitchHistory::resumed);
    QSqlDatabase holder = QSqlDatabase::addDatabase("QSQLITE", "recovery-holder");
    holder.setDatabaseName(path);
    ASSERT_TRUE(holder.open());
    const auto lock = [&] { return QSqlQuery(holder).exec("BEGIN EXCLUSIVE"); };
    const auto unlock = [&] { return QSqlQuery(holder).exec("ROLLBACK"); };
    const auto write = [&](int input) {
        return history.waitCommitted(history.append(record(Origin::Grid, {{1, input}}, "x")), 20000);
    };

    ASSERT_TRUE(write(1));
    EXPECT_TRUE(history.isAvailable());
    ASSERT_TRUE(lock());
    ASSERT_TRUE(write(2));
    EXPECT_FALSE(history.isAvailable());
    ASSERT_TRUE(unlock());
    ASSERT_TRUE(write(3));
    EXPECT_TRUE(history.isAvailable());
    ASSERT_TRUE(lock());
    ASSERT_TRUE(write(4));
    EXPECT_FALSE(history.isAvailable());
    ASSERT_TRUE(unlock());
    QTest::qWaitFor([&] { return unavailable.count() == 2 && resumed.count() == 1; }, 5000);
    EXPECT_EQ(unavailable.count(), 2);
    EXPECT_EQ(resumed.count(), 1);
    holder.close();
    holder = {};
    QSqlDatabase::removeDatabase("recovery-holder");
}

} // namespace

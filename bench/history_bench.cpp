// The history of switches at its bound: a database of 1 000 000 rows over 128 outputs, then the
// query the panel and the API make for one output (a page of 100, newest first, with and without
// a start time), each timed alone; then what recording costs a switch: 10 000 grid switches
// through the routing core timed one by one, without the history and with it, p50 and p99.
// Run: build/release/bench/history_bench [rows]

#include "history/SwitchHistory.h"
#include "routing/Router.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace ostrel;

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void fill(const QString& path, qint64 rows, qint64 newest) {
    {
        SwitchHistory made({path}); // the schema as the program makes it
        made.open();
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
    db.setDatabaseName(path);
    db.open();
    QSqlQuery q(db);
    q.exec("PRAGMA synchronous=OFF");
    db.transaction();
    QSqlQuery row(db), output(db);
    row.prepare("INSERT INTO switches(id, at, origin, actor, type, routes, bytes) "
                "VALUES(?, ?, ?, ?, '<', ?, ?)");
    output.prepare("INSERT INTO switch_outputs(output, switch_id, input) VALUES(?, ?, ?)");
    std::mt19937 random(7);
    for (qint64 id = 1; id <= rows; ++id) {
        const int o = static_cast<int>(random() % 128) + 1;
        const int i = static_cast<int>(random() % 128) + 1;
        // One switch in 50 from a signed-in browser, the rest from the grid.
        const bool browser = id % 50 == 0;
        row.bindValue(0, id);
        row.bindValue(1, newest - (rows - id) * 1000); // one a second
        row.bindValue(2, browser ? QStringLiteral("browser") : QStringLiteral("grid"));
        row.bindValue(3, browser ? QStringLiteral("Lectern (10.0.0.9)") : QString(""));
        row.bindValue(4, QString("%1:%2").arg(o).arg(i));
        row.bindValue(5, QByteArray("A\x01\x02<#", 5));
        row.exec();
        output.bindValue(0, o);
        output.bindValue(1, id);
        output.bindValue(2, i);
        output.exec();
    }
    db.commit();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const QString path = dir.filePath("history.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QElapsedTimer timer;
    timer.start();
    fill(path, rows, now);
    std::printf("filled %lld rows in %.1f s\n", static_cast<long long>(rows),
                static_cast<double>(timer.elapsed()) / 1000.0);

    SwitchHistory history({path, 36500, rows + 1'000'000});
    if (!history.open()) return 1;
    std::mt19937 random(11);
    for (const qint64 since : {qint64(0), now - 3'600'000}) {
        std::vector<double> ms;
        for (int n = 0; n < 300; ++n) {
            HistoryQuery query;
            query.output = static_cast<int>(random() % 128) + 1;
            query.since = since;
            timer.start();
            const QList<HistoryRow> found = history.query(query);
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            if (found.isEmpty()) std::printf("  (output %d: nothing)\n", query.output);
        }
        std::printf("query one output, page of 100%s: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                    since ? ", last hour" : "", percentile(ms, 0.5), percentile(ms, 0.99),
                    *std::max_element(ms.begin(), ms.end()));
    }

    // An operator's page: its own switches only, one in 50 of the rows, or none at all (a
    // sign-in that never switched, the worst case).
    for (const char* actor : {"Lectern (10.0.0.9)", "Nobody (10.0.0.99)"})
        for (const bool byOutput : {false, true}) {
            std::vector<double> ms;
            for (int n = 0; n < 100; ++n) {
                HistoryQuery query;
                query.origin = "browser";
                query.actor = QString::fromLatin1(actor);
                query.output = byOutput ? static_cast<int>(random() % 128) + 1 : 0;
                timer.start();
                history.query(query);
                ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
            }
            std::printf("query an operator's own (%s)%s: p50 %.2f ms, p99 %.2f ms\n", actor,
                        byOutput ? ", one output" : "", percentile(ms, 0.5),
                        percentile(ms, 0.99));
        }

    // A switch's own time in the core, with and without the history listening.
    for (const bool recorded : {false, true}) {
        Router router(Router::Line{[](const QByteArray&, bool, Ask) {}, [] { return false; }});
        router.setDimensions({128, 128}, {});
        router.setDeviceIdText("A");
        if (recorded)
            QObject::connect(&router, &Router::switched,
                             [&](const SwitchRecord& record) { history.append(record); });
        std::vector<double> us;
        for (int n = 0; n < 10'000; ++n) {
            const int o = n % 128 + 1;
            const int i = (n * 7) % 128 + 1;
            timer.start();
            router.switchCell(o, i, SwitchMode::All, Origin::Grid);
            us.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        }
        std::printf("switch %s history: p50 %.1f us, p99 %.1f us\n", recorded ? "with" : "without",
                    percentile(us, 0.5), percentile(us, 0.99));
    }
    history.waitCommitted(history.lastTicket(), 60'000);
    return 0;
}

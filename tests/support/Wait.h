#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace ostrel::test {

// Waits until `done` holds, at most `boundMs`, serving events meanwhile. Unlike QTest::qWaitFor,
// which looks only every few milliseconds, it looks again as soon as anything happened: for loops
// of a thousand exchanges on loopback, where those few milliseconds are most of the time.
template <typename Done>
bool WaitUntil(Done done, int boundMs = 5000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick; // wakes the wait below at least this often, when nothing else does
    tick.start(2);
    while (!done()) {
        if (clock.elapsed() > boundMs) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace ostrel::test

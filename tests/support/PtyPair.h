#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace ostrel::test {

// A pseudo-terminal pair standing in for a serial device: the program opens slavePath(), the
// test reads and writes the master side. One slave descriptor stays open so that reads of the
// master do not fail with EIO while the program has the port closed.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return master_ >= 0; }
    QString slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    // Writes bytes as the device would send them.
    bool write(const QByteArray& bytes);
    // Collects what the program wrote until `count` bytes arrived or `timeout` passed; events
    // of the calling thread keep being processed meanwhile.
    QByteArray readAtLeast(qsizetype count, std::chrono::milliseconds timeout);
    // Collects whatever arrives within `window` (for proving that nothing was written).
    QByteArray readFor(std::chrono::milliseconds window);
    // Closes the master: the device disappears.
    void closeMaster();

private:
    QByteArray readSome(std::chrono::milliseconds wait);
    int master_ = -1;
    int slaveKeep_ = -1;
    QString slavePath_;
};

// Points the symbolic link `link` at `target` in one step, as udev does for a device that comes
// back: the name never dangles while it changes.
bool RepointLink(const QString& link, const QString& target);

// Maps "COMn" to a path in the settings store that RegUtil uses.
void MapComPort(const QString& comName, const QString& devicePath);

} // namespace ostrel::test

#pragma once

#include "link/ControlServer.h"
#include "link/MatrixLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace ostrel {

// The control server without a window: what a workstation next to the matrix runs as a service.
// It opens the stored serial port, serves it over TCP and records what the matrix sends as the
// window would, so that clients get the same answers. Everything it does is reported on
// standard error, one line per event.
class HeadlessServer : public QObject {
    Q_OBJECT
public:
    explicit HeadlessServer(QObject* parent = nullptr);
    ~HeadlessServer() override;

    // Opens the port stored in the settings record and starts listening. On failure the reason
    // is printed and false returned.
    bool start(quint16 port);

    // Records a received chunk as LastReply: up to its first zero byte, at most 1024 bytes.
    void HandleReply(const QByteArray& chunk);

signals:
    // The serial device went away; serving further requests would silently drop them.
    void portLost();

private:
    MatrixLink link_;
    ControlServer server_; // after link_: stopped before the link its workers write to
};

// Runs the headless mode: its own event loop on a QCoreApplication, until SIGTERM or SIGINT.
// Returns the process exit status.
int RunHeadlessServer(int argc, char** argv);

// One line on standard error, written with a single system call so that lines from worker
// threads never mix.
void PrintLine(const QByteArray& line);

// Bytes as a log shows them: printable ASCII as it is, other bytes as \xNN, long texts cut.
QByteArray Printable(const QByteArray& bytes);

} // namespace ostrel

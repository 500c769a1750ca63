#include "HeadlessServer.h"

#include "Application.h"
#include "protocol/Reply.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"

#include <QCoreApplication>

#include <unistd.h>

namespace ostrel {

namespace {

constexpr int kShownBytes = 200;
constexpr int kBaudRates[] = {4800, 9600, 19200};

enum ExitStatus { Ok = 0, StartFailure = 1, DeviceLost = 2 };

} // namespace

void PrintLine(const QByteArray& line) {
    const QByteArray text = "ostrel: " + line + "\n";
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.constData() + done,
                                  static_cast<size_t>(text.size() - done));
        if (n <= 0) return;
        done += n;
    }
}

QByteArray Printable(const QByteArray& bytes) {
    QByteArray out;
    for (qsizetype i = 0; i < bytes.size() && i < kShownBytes; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\')
            out.append(static_cast<char>(c));
        else
            out.append("\\x").append(QByteArray::number(c, 16).rightJustified(2, '0'));
    }
    if (bytes.size() > kShownBytes) out.append("...");
    return out;
}

HeadlessServer::HeadlessServer(QObject* parent)
    : QObject(parent), server_(
                           [this](const QByteArray& request) {
                               PrintLine("request, " + QByteArray::number(request.size()) +
                                         " bytes: " + Printable(request));
                               link_.SendViaSerial(request);
                           },
                           [] { return Data().lastReply(); }) {
    connect(&link_, &MatrixLink::chunkReceived, this, &HeadlessServer::HandleReply);
    connect(&link_.comm(), &SerialPort::deviceLost, this, &HeadlessServer::portLost);
}

HeadlessServer::~HeadlessServer() {
    server_.stop();
}

bool HeadlessServer::start(quint16 port) {
    const SystemData& stored = systemData();
    const int portIndex = stored.ComPortIndex();
    if (portIndex < 0 || portIndex > 7) {
        PrintLine("no serial port is stored in the settings (choose one in the window first)");
        return false;
    }
    const QString comName = "COM" + QString::number(portIndex + 1);
    const QString device = RegUtil::ResolvePortName(comName);
    // An out-of-range stored speed leaves the window's initial choice, 9600.
    const int speedIndex = stored.BaudRateIndex();
    const int baud = speedIndex >= 0 && speedIndex <= 2 ? kBaudRates[speedIndex] : 9600;
    link_.setBaudRate(baud);
    if (!link_.OpenPort(comName)) {
        PrintLine("cannot open serial port " + comName.toLocal8Bit() + " (" + device.toLocal8Bit() +
                  "): " + link_.comm().device().errorString().toLocal8Bit());
        return false;
    }
    if (!server_.start(port)) {
        PrintLine("cannot listen on TCP port " + QByteArray::number(port) +
                  " (is another server running?)");
        return false;
    }
    PrintLine("serving " + comName.toLocal8Bit() + " (" + device.toLocal8Bit() + ") at " +
              QByteArray::number(baud) + " baud on TCP port " + QByteArray::number(server_.port()));
    return true;
}

void HeadlessServer::HandleReply(const QByteArray& chunk) {
    Data().setLastReply(ReplyText(chunk));
    PrintLine("received, " + QByteArray::number(chunk.size()) + " bytes: " + Printable(chunk));
}

int RunHeadlessServer(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("Ostrel");
    app.setOrganizationName("Pelmora");
    InitSystemData();

    const quint16 port = ControlServer::ConfiguredPort();

    // Installed first: a signal that arrives while the port opens is handled once the loop runs.
    InstallTerminationHandler([] {
        PrintLine("stopping");
        QCoreApplication::exit(Ok);
    });
    HeadlessServer server;
    if (!server.start(port)) return StartFailure;
    // A service manager restarts the server when the device comes back; carrying on without
    // it would accept requests and drop every one.
    QObject::connect(&server, &HeadlessServer::portLost, &app, [] {
        PrintLine("serial port lost, stopping");
        QCoreApplication::exit(DeviceLost);
    });
    return app.exec();
}

} // namespace ostrel

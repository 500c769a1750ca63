#include "HeadlessServer.h"

#include "Application.h"
#include "CommandLine.h"
#include "protocol/Reply.h"
#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "settings/RegUtil.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <csignal>

// The lines operators read: what the server does, each request and each reply from the matrix.
Q_LOGGING_CATEGORY(lcHeadless, "ostrel.server", QtInfoMsg)

namespace ostrel {

namespace {

constexpr int kShownBytes = 200;
constexpr int kBaudRates[] = {4800, 9600, 19200};

enum ExitStatus { Ok = 0, StartFailure = 1, DeviceLost = 2 };

QString addressText(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv6Protocol ? "[" + address.toString() + "]"
                                                               : address.toString();
}

} // namespace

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

HeadlessServer::HeadlessServer(const ServerSettings& settings, const QString& device, int baud,
                               QObject* parent)
    : QObject(parent), settings_(settings), device_(device), baud_(baud),
      server_(
          [this](const QByteArray& request) {
              // The line goes to the log sink's queue: the worker never waits for stderr.
              qCInfo(lcHeadless).noquote()
                  << "request, " + QByteArray::number(request.size()) +
                         " bytes: " + Printable(request);
              link_.SendViaSerial(request);
          },
          [] { return Data().lastReply(); }) {
    connect(&link_, &MatrixLink::chunkReceived, this, &HeadlessServer::HandleReply);
    connect(&link_.comm(), &SerialPort::deviceLost, this, &HeadlessServer::portLost);
    connect(&link_, &MatrixLink::portWaiting, this, [this] {
        qCWarning(lcHeadless).noquote()
            << "serial port lost, trying to reopen" << portName_ << "(" + portPath_ + ") every"
            << MatrixLink::ReconnectInterval.count() / 1000 << "s; requests meanwhile are dropped";
    });
    connect(&link_, &MatrixLink::portReconnected, this, [this] {
        qCInfo(lcHeadless).noquote() << "serial port back: serving" << portName_
                                     << "(" + portPath_ + ") again";
    });
}

HeadlessServer::~HeadlessServer() {
    server_.stop();
}

bool HeadlessServer::openPort() {
    const SystemData& stored = systemData();
    QString name = device_;
    if (name.isEmpty()) {
        const int portIndex = stored.ComPortIndex();
        if (portIndex < 0 || portIndex > 7) {
            qCCritical(lcHeadless) << "no serial port is stored in the settings (choose one in "
                                      "the window first, or give --device)";
            return false;
        }
        name = "COM" + QString::number(portIndex + 1);
    }
    // An out-of-range stored speed leaves the window's initial choice, 9600.
    const int speedIndex = stored.BaudRateIndex();
    const int baud = baud_ != 0                           ? baud_
                     : speedIndex >= 0 && speedIndex <= 2 ? kBaudRates[speedIndex]
                                                          : 9600;
    link_.setBaudRate(baud);
    const int pacingMs = LinkSettings::loadStored().pacingMs;
    link_.setPacing(std::chrono::milliseconds(pacingMs));
    if (pacingMs > 0)
        qCInfo(lcHeadless).noquote() << "commands paced" << pacingMs << "ms apart on the line";
    portName_ = name;
    portPath_ = name.startsWith("COM") ? RegUtil::ResolvePortName(name) : name;
    // The link logs why an opening failed.
    return link_.OpenDevice(portName_, portPath_);
}

bool HeadlessServer::start() {
    if (!openPort()) return false;
    if (!server_.start(settings_)) {
        qCCritical(lcHeadless).noquote()
            << "cannot listen on" << addressText(settings_.bind) + ":" +
                                         QString::number(settings_.port)
            << "(is another server running?)";
        return false;
    }
    qCInfo(lcHeadless).noquote() << "serving" << portName_ << "(" + portPath_ + ") at"
                                 << link_.comm().baudRate() << "baud on"
                                 << addressText(settings_.bind) << "TCP port" << server_.port();
    return true;
}

bool HeadlessServer::reload() {
    qCInfo(lcHeadless) << "reloading the settings and reopening the serial port";
    Data().systemData = SystemData();
    LoadSystemData();
    return openPort();
}

void HeadlessServer::HandleReply(const QByteArray& chunk) {
    Data().setLastReply(ReplyText(chunk));
    qCInfo(lcHeadless).noquote() << "received, " + QByteArray::number(chunk.size()) +
                                        " bytes: " + Printable(chunk);
}

int RunHeadlessServer(int argc, char** argv, const Options& options) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("Ostrel");
    app.setOrganizationName("Pelmora");
    InitSystemData();

    HeadlessServer server(options.serverSettings, options.device, options.baud);
    server.setReconnect(options.reconnect);
    // Installed before the port opens: a signal that arrives meanwhile is handled once the loop
    // runs.
    InstallSignalHandler([&server](int signal) {
#ifdef SIGHUP
        if (signal == SIGHUP) {
            // Carrying on without the port would accept requests and drop every one.
            if (!server.reload()) QCoreApplication::exit(StartFailure);
            return;
        }
#endif
        qCInfo(lcHeadless) << "stopping";
        QCoreApplication::exit(Ok);
    });
    if (!server.start()) return StartFailure;
    // Without --reconnect a service manager restarts the server when the device comes back.
    if (!options.reconnect)
        QObject::connect(&server, &HeadlessServer::portLost, &app, [] {
            qCCritical(lcHeadless) << "serial port lost, stopping";
            QCoreApplication::exit(DeviceLost);
        });
    return app.exec();
}

} // namespace ostrel

#include "HeadlessServer.h"

#include "Application.h"
#include "CommandLine.h"
#include "WindowWebPanel.h"
#include "presets/PresetFile.h"
#include "protocol/Commands.h"
#include "protocol/MatrixKind.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/LinkSettings.h"
#include "settings/PortNames.h"
#include "settings/RegUtil.h"
#include "settings/UiSettings.h"
#include "settings/WebSettings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

#include <algorithm>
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
              // The bytes go to the line before anything is made of them for the log; the line
              // then goes to the log sink's queue, so the worker never waits for stderr.
              link_.SendViaSerial(request);
              qCInfo(lcHeadless).noquote() << "request, " + QByteArray::number(request.size()) +
                                                  " bytes: " + Printable(request);
          },
          [] { return Data().lastReply(); }),
      panel_([this](const QByteArray& command, bool binary) {
          // As SubmitCommand would, without the traffic views that nobody reads here.
          QByteArray bytes = command;
          if (!binary) DecodeEscapes(bytes);
          link_.SendViaSerial(bytes);
      }),
      poller_(link_, [this] { sendLogged(StatusQueryCommand(), "poll"); }) {
    connect(&link_, &MatrixLink::chunkReceived, this, &HeadlessServer::HandleReply);
    connect(&link_.comm(), &SerialPort::deviceLost, this, &HeadlessServer::portLost);
    connect(&link_.comm(), &SerialPort::deviceLost, this,
            [this] { panel_.setLink("closed", portName_); });
    connect(&link_, &MatrixLink::portWaiting, this, [this] {
        panel_.setLink("waiting", portName_);
        qCWarning(lcHeadless).noquote()
            << "serial port lost, trying to reopen" << portName_ << "(" + portPath_ + ") every"
            << MatrixLink::ReconnectInterval.count() / 1000 << "s; requests meanwhile are dropped";
    });
    connect(&link_, &MatrixLink::portReconnected, this, [this] {
        panel_.setLink("open", portName_);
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
    const bool opened = link_.OpenDevice(portName_, portPath_);
    panel_.setLink(opened ? "open" : "closed", portName_);
    return opened;
}

void HeadlessServer::sendLogged(const QByteArray& bytes, const char* from) {
    qCInfo(lcHeadless).noquote() << QString(from) + ", " + QString::number(bytes.size()) +
                                        " bytes: " + QString::fromLatin1(Printable(bytes));
    link_.SendViaSerial(bytes);
}

bool HeadlessServer::startWeb() {
    // What the window last knew, until the matrix says otherwise.
    const SystemData& stored = systemData();
    MatrixDimensions dims{std::clamp(stored.Inputs(), 2, 128),
                          std::clamp(stored.Outputs(), 2, 128)};
    panel_.setDimensions(dims, stored.MtrxKind());
    panel_.setDeviceIdText(stored.DeviceId() ? QByteArray(1, stored.DeviceId()) : QByteArray());
    panel_.setNames(PortNames::loadStored());
    panel_.setPresets(web_.presets);

    WebServer::Options options;
    options.listen = settings_;
    options.listen.port = static_cast<quint16>(web_.port);
    options.api.tokenDigest = web_.tokenDigest;
    options.api.raw = web_.raw;
    options.api.language = web_.language;
    webServer_ = std::make_unique<WebServer>(panel_, options);
    if (!webServer_->start()) return false;
    qCInfo(lcHeadless).noquote() << "browser panel on http://" + addressText(settings_.bind) + ":" +
                                        QString::number(webServer_->port()) + "/"
                                 << (web_.raw ? "(raw commands allowed)" : "");
    return true;
}

void HeadlessServer::askMatrix() {
    // The model first: the routing reply is read against the number of outputs. The status
    // query follows once the model answer has had its time on the line.
    sendLogged(ModelQueryCommand(), "model query");
    QTimer::singleShot(MatrixLink::AnswerWindow, this,
                       [this] { sendLogged(StatusQueryCommand(), "routing query"); });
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
    if (web_.port >= 0) {
        if (!startWeb()) return false;
        askMatrix();
    }
    if (pollSeconds_ > 0) {
        poller_.setSeconds(pollSeconds_);
        qCInfo(lcHeadless) << "asking the matrix for its routing every" << pollSeconds_ << "s";
    }
    return true;
}

bool HeadlessServer::reload() {
    qCInfo(lcHeadless) << "reloading the settings and reopening the serial port";
    Data().systemData = SystemData();
    LoadSystemData();
    if (webServer_) panel_.setNames(PortNames::loadStored());
    return openPort();
}

void HeadlessServer::HandleReply(const QByteArray& chunk) {
    const QByteArray text = ReplyText(chunk);
    Data().setLastReply(text);
    qCInfo(lcHeadless).noquote() << "received, " + QByteArray::number(chunk.size()) +
                                        " bytes: " + Printable(chunk);
    if (webServer_) panel_.HandleReply(text);
}

int RunHeadlessServer(int argc, char** argv, const Options& options) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("Ostrel");
    app.setOrganizationName("Pelmora");
    InitSystemData();

    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    WebSettings web = WebSettings::load(store);
    if (options.httpTokenReset) {
        const QByteArray token = WebSettings::NewToken();
        web.tokenDigest = WebSettings::Digest(token);
        if (!web.saveTokenStored()) {
            qCCritical(lcHeadless).noquote()
                << "cannot store the new browser panel token in" << RegUtil::StoreFile();
            return StartFailure;
        }
        qCInfo(lcHeadless).noquote() << "new browser panel token:" << token;
        return Ok;
    }

    HeadlessServer server(options.serverSettings, options.device, options.baud);
    server.setReconnect(options.reconnect);
    server.setPollSeconds(options.pollSeconds);
    HeadlessServer::WebConfig webConfig;
    webConfig.port = options.httpPort >= 0 ? options.httpPort : web.port;
    if (webConfig.port >= 0) {
        if (!EnsureWebToken(web)) return StartFailure;
        webConfig.tokenDigest = web.tokenDigest;
        webConfig.raw = options.httpRaw;
        webConfig.language =
            !options.language.isEmpty() ? options.language : UiSettings::load(store).language;
        if (!options.presets.isEmpty()) {
            try {
                const auto entries = ReadPresetFile(options.presets);
                if (!entries) {
                    qCCritical(lcHeadless).noquote() << "no preset file" << options.presets;
                    return StartFailure;
                }
                webConfig.presets = *entries;
            } catch (const std::exception& e) {
                qCCritical(lcHeadless).noquote() << e.what();
                return StartFailure;
            }
        }
    }
    server.setWeb(webConfig);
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

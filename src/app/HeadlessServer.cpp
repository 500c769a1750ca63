#include "HeadlessServer.h"

#include "Application.h"
#include "CommandLine.h"
#include "MqttOptions.h"
#include "ServiceToken.h"
#include "WebOptions.h"
#include "presets/Logging.h"
#include "presets/PresetFile.h"
#include "protocol/Commands.h"
#include "protocol/MatrixKind.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/HistorySettings.h"
#include "settings/LinkSettings.h"
#include "settings/PortNames.h"
#include "settings/ProgramFiles.h"
#include "settings/RegUtil.h"
#include "settings/StateStore.h"
#include "settings/UiSettings.h"
#include "settings/WebSettings.h"
#include "settings/WebTokenFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

// The lines operators read: what the server does, each request and each reply from the matrix.
Q_LOGGING_CATEGORY(lcHeadless, "ostrel.server", QtInfoMsg)

namespace ostrel {

namespace {

constexpr int kShownBytes = 200;

enum ExitStatus { Ok = 0, StartFailure = 1, DeviceLost = 2 };

// Why the settings or state file `file` could not be written, as far as the file system tells.
QString storeFailure(const QString& file) {
    const char* why = "writing failed, the disk may be full";
    switch (RegUtil::StoreFaultOf(file)) {
    case RegUtil::StoreFault::FolderIsAFile: why = "a file stands where its folder should be"; break;
    case RegUtil::StoreFault::ReadOnlyFile: why = "the file is read-only"; break;
    case RegUtil::StoreFault::ReadOnlyFolder: why = "its folder is not writable"; break;
    case RegUtil::StoreFault::WriteFailed: break;
    }
    return file + QStringLiteral(" (%1)").arg(QLatin1String(why));
}

// Whether this process may replace `path` and put a lock file beside it, as a preset edit does.
bool canRewrite(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    return ::access(folder.constData(), W_OK) == 0 &&
           (::access(file.constData(), F_OK) != 0 || ::access(file.constData(), W_OK) == 0);
}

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
    : QObject(parent), device_(device), baud_(baud), service_(settings) {
    // A browser's salvo is in the preset file now: the list the browsers and MQTT see follows it
    // at once, and the file is looked at as after any other writer. Neither fires before
    // setPresetFile gives a file.
    connect(&service_.webPanel(), &WebPanel::presetFileWritten, this,
            [this](const QString&, const QList<PresetEntry>& written) {
                presets_.replaceAll(written);
                presetWatch_.check();
            });
    connect(&presetWatch_, &PresetFileWatch::changed, this, &HeadlessServer::reloadPresets);
    MatrixLink& link = service_.link();
    // Called once the bytes have gone to the line; the log line then goes to the log sink's
    // queue, so the worker never waits for stderr.
    service_.setRequestObserver([this](const QByteArray& request) {
        pollAnswerNext_ = false;
        qCInfo(lcHeadless).noquote() << "request, " + QByteArray::number(request.size()) +
                                            " bytes: " + Printable(request);
    });
    connect(&link, &MatrixLink::chunkReceived, this, [this](const QByteArray& chunk) {
        const QByteArray line =
            "received, " + QByteArray::number(chunk.size()) + " bytes: " + Printable(chunk);
        if (pollAnswerNext_.exchange(false))
            qCDebug(lcHeadless).noquote() << line;
        else
            qCInfo(lcHeadless).noquote() << line;
    });
    connect(&service_, &MatrixService::replyNotUnderstood, this, [](const QString& error) {
        qCWarning(lcHeadless).noquote() << "reply not understood:" << error;
    });
    // Every few seconds all day long: the poll and its answer are debug lines.
    connect(&service_.router(), &Router::polling, this, [this] {
        pollAnswerNext_ = true;
        qCDebug(lcHeadless).noquote() << "poll, " + QString::number(StatusQueryCommand().size()) +
                                             " bytes: " + QString::fromLatin1(StatusQueryCommand());
    });
    connect(&service_.router(), &Router::switched, this, [this] { pollAnswerNext_ = false; });
    if (const HistorySettings kept = HistorySettings::loadStored(); kept.enabled)
        service_.openHistory({kept.effectivePath(), kept.maxDays, kept.maxRows});
    connect(&link.comm(), &SerialPort::deviceLost, this, &HeadlessServer::portLost);
    connect(&link, &MatrixLink::portWaiting, this, [this] {
        qCWarning(lcHeadless).noquote()
            << "serial port lost, trying to reopen" << portName_ << "(" + portPath_ + ") every"
            << MatrixLink::ReconnectInterval.count() / 1000 << "s; requests meanwhile are dropped";
    });
    connect(&link, &MatrixLink::portReconnected, this, [this] {
        qCInfo(lcHeadless).noquote() << "serial port back: serving" << portName_
                                     << "(" + portPath_ + ") again";
    });
}

HeadlessServer::~HeadlessServer() {
    service_.stopServing();
}

void HeadlessServer::setWeb(const std::optional<WebServer::Options>& options) {
    web_ = options.has_value();
    webRaw_ = options && options->api.raw;
    service_.setWebOptions(options);
}

bool HeadlessServer::setPresetFile(const QString& path) {
    bool looksLikeUtf8 = false;
    QByteArray digest;
    std::optional<QList<PresetEntry>> entries;
    try {
        entries = ReadPresetFile(path, &looksLikeUtf8, &digest);
    } catch (const std::exception& e) {
        qCCritical(lcHeadless).noquote() << e.what();
        return false;
    }
    if (!entries) {
        if (path != StateStore::PresetFile()) {
            qCCritical(lcHeadless).noquote() << "no preset file" << path;
            return false;
        }
        entries.emplace(); // none saved yet: a browser's first salvo makes the file
    }
    if (looksLikeUtf8) LogUtf8PresetFile(path);
    presetFile_ = path;
    presets_.replaceAll(*entries);
    service_.setPresets(&presets_);
    WebPanel& panel = service_.webPanel();
    panel.setPresetFile(path);
    panel.setPresetsLookLikeUtf8(looksLikeUtf8);
    presetWatch_.setFile(path);
    presetWatch_.setKnown(digest);
    return true;
}

void HeadlessServer::reloadPresets() {
    bool looksLikeUtf8 = false;
    QByteArray digest;
    std::optional<QList<PresetEntry>> entries;
    try {
        entries = ReadPresetFile(presetFile_, &looksLikeUtf8, &digest);
    } catch (const std::exception& e) {
        qCWarning(lcHeadless).noquote()
            << "the presets stay as they were: the preset file changed on disk cannot be read:"
            << e.what();
        return;
    }
    if (!entries) return; // gone meanwhile: the presets stay
    presetWatch_.setKnown(digest);
    service_.webPanel().setPresetsLookLikeUtf8(looksLikeUtf8);
    // What this server's own browsers wrote is in the list already.
    if (*entries == presets_.entries()) return;
    presets_.replaceAll(*entries);
    if (looksLikeUtf8) LogUtf8PresetFile(presetFile_);
    qCInfo(lcHeadless).noquote() << "preset file" << presetFile_ << "changed on disk: read again,"
                                 << entries->size() << "presets";
}

bool HeadlessServer::openPort() {
    // Whatever link the window chose last, the server's matrix is on its serial port.
    MatrixLink& link = service_.link();
    link.setSerialLink(true);
    QString name = device_;
    if (name.isEmpty()) {
        name = session_->portName();
        if (name.isEmpty()) {
            qCCritical(lcHeadless) << "no serial port is stored in the settings (choose one in "
                                      "the window first, or give --device)";
            return false;
        }
    }
    // An out-of-range stored speed leaves the window's initial choice, 9600.
    const Router& router = service_.router();
    // A matrix of another dialect runs at its family's speed unless --baud says otherwise.
    link.setBaudRate(baud_ != 0          ? baud_
                     : !router.isNative() ? router.dialect().line().baud
                                          : session_->baudRate());
    const int pacingMs = LinkSettings::loadStored().pacingMs;
    link.setPacing(std::chrono::milliseconds(pacingMs));
    if (pacingMs > 0)
        qCInfo(lcHeadless).noquote() << "commands paced" << pacingMs << "ms apart on the line";
    portName_ = name;
    portPath_ = name.startsWith("COM") ? RegUtil::ResolvePortName(name) : name;
    // The link logs why an opening failed.
    return link.OpenDevice(portName_, portPath_);
}

void HeadlessServer::askMatrix() {
    // Another dialect has no model to ask for: the stored dimensions stand.
    if (!service_.router().isNative()) {
        qCInfo(lcHeadless).noquote() << "routing query in dialect" << service_.router().dialect().name();
        service_.router().queryRouting();
        return;
    }
    // The model first: the routing reply is read against the number of outputs. The status
    // query follows once the model answer has had its time on the line.
    qCInfo(lcHeadless).noquote() << "model query, 3 bytes: " + QString::fromLatin1(ModelQueryCommand());
    service_.router().queryModel();
    QTimer::singleShot(MatrixLink::AnswerWindow, this, [this] {
        qCInfo(lcHeadless).noquote()
            << "routing query, 2 bytes: " + QString::fromLatin1(StatusQueryCommand());
        service_.router().queryRouting();
    });
}

bool HeadlessServer::start() {
    // What the window last knew, until the matrix says otherwise.
    session_ = SessionState::restore();
    session_->handTo(service_);
    Router& router = service_.router();
    if (!model_.isEmpty()) router.setMatrixKind(model_); // checked on the command line
    // Read-back as the window last had it: the history's verdicts are the server's too.
    router.setVerify(LinkSettings::loadStored().verify);
    storedNames_ = PortNames::loadStored();
    router.setNames(storedNames_);
    if (!openPort()) return false;
    const ServerSettings& settings = service_.serverSettings();
    if (!service_.startControlServer()) {
        qCCritical(lcHeadless).noquote()
            << "cannot listen on" << addressText(settings.bind) + ":" +
                                         QString::number(settings.port)
            << "(is another server running?)";
        return false;
    }
    qCInfo(lcHeadless).noquote() << "serving" << portName_ << "(" + portPath_ + ") at"
                                 << service_.link().comm().baudRate() << "baud on"
                                 << addressText(settings.bind) << "TCP port" << port();
    if (web_) {
        if (!service_.startWeb()) return false;
        qCInfo(lcHeadless).noquote()
            << "browser panel on http://" + addressText(settings.bind) + ":" +
                   QString::number(service_.webPort()) + "/"
            << (webRaw_ ? "(raw commands allowed)" : "");
    }
    const bool gateways = service_.hasVideohubOptions() || service_.hasSwp08Options();
    if (web_ || gateways) {
        // An admin's names and locks from a browser are stored before they apply, and refused
        // when they cannot be.
        service_.webPanel().setNamesKeeper(
            [this](const PortNames& names) { return keepNames(names); });
        // Whatever else changes the names (labels router-protocol clients give) is kept as the
        // window's names dialog keeps them.
        const auto keep = [this] {
            const PortNames& names = service_.router().names();
            if (names == storedNames_) return; // stored already, before it applied
            const bool stored = names.saveStored();
            if (!stored && !namesUnsaved_)
                qCWarning(lcHeadless).noquote()
                    << "cannot store the port names and locks in" << StateStore::File();
            namesUnsaved_ = !stored;
            if (stored) storedNames_ = names;
        };
        connect(&router, &Router::namesChanged, this, keep);
        connect(&router, &Router::locksChanged, this, keep);
    }
    if (service_.hasVideohubOptions() && !service_.startVideohub()) return false;
    if (service_.hasSwp08Options() && !service_.startSwp08()) return false;
    if (!StartMqtt(service_, mqtt_)) return false;
    if (web_ || gateways || mqtt_) askMatrix();
    if (pollSeconds_ > 0) {
        service_.router().poller().setSeconds(pollSeconds_);
        qCInfo(lcHeadless) << "asking the matrix for its routing every" << pollSeconds_ << "s";
    }
    return true;
}

QString HeadlessServer::keepNames(const PortNames& names) {
    if (!names.saveStored()) {
        const QString reason =
            "cannot store the port names and locks in " + storeFailure(StateStore::File());
        qCWarning(lcHeadless).noquote() << reason + ": the change is refused";
        return reason;
    }
    storedNames_ = names;
    namesUnsaved_ = false;
    return {};
}

bool HeadlessServer::reload() {
    qCInfo(lcHeadless) << "reloading the settings and reopening the serial port";
    // The port and speed stored now; the core keeps what the matrix has told it meanwhile.
    session_ = SessionState::reread();
    storedNames_ = PortNames::loadStored();
    service_.router().setNames(storedNames_);
    // A token made anew by an administrator's command signs in from now on.
    if (const auto& options = service_.webOptions()) {
        const WebSettings web = WebSettings::loadStored();
        if (web.tokenDigest != options->api.tokenDigest ||
            web.adminTokenDigest != options->api.adminTokenDigest) {
            service_.replaceWebToken(web.tokenDigest, web.adminTokenDigest);
            qCInfo(lcHeadless) << "browser panel tokens read again";
        }
    }
    return openPort();
}

bool HeadlessServer::storeSession() {
    // A model the command line gave is for this run, as a device or a speed given there is.
    if (!session_ || !model_.isEmpty() || session_->store(service_, std::nullopt)) return true;
    qCWarning(lcHeadless).noquote()
        << "cannot store what the matrix told in" << storeFailure(RegUtil::StoreFile());
    return false;
}

QString ServicePresetFile(const QString& given) {
    const QString kept = StateStore::PresetFile();
    if (kept.isEmpty() || (!given.isEmpty() && canRewrite(given))) return given;
    if (given.isEmpty() || QFileInfo::exists(kept)) {
        if (!given.isEmpty())
            qCInfo(lcHeadless).noquote() << "presets of" << given << "kept and edited in" << kept;
        return kept;
    }
    // The browsers' salvos go where this service may write; they start from the given file.
    if (QFile::exists(given) && !QFile::copy(given, kept)) {
        qCCritical(lcHeadless).noquote()
            << "cannot copy the preset file" << given << "to" << storeFailure(kept);
        return given;
    }
    qCInfo(lcHeadless).noquote() << "presets of" << given << "(read-only here) copied to" << kept
                                 << "and edited there";
    return kept;
}

int UseServiceInstance(const Options& options) {
    if (!options.serviceInstance) return -1;
    const QString& name = *options.serviceInstance;
    const ServiceFolders folders = ServiceFoldersOf(name);
    const QString unit = name.isEmpty() ? QStringLiteral("ostrel-server")
                                        : QStringLiteral("ostrel-server@") + name;
    const bool oneShot = options.httpTokenReset || !options.httpTokenFile.isEmpty();
    const auto refuse = [](const QString& reason) {
        std::fputs(qPrintable("ostrel: --instance: " + reason + "\n"), stderr);
        return Options::UsageError;
    };
    // A name mistyped by hand would make the folders of an instance nobody runs. The unit's own
    // commands (the service manager gives each run an invocation id) make them at the first start.
    if (!name.isEmpty() && !qEnvironmentVariableIsSet("INVOCATION_ID") &&
        !QFileInfo(folders.configHome).isDir() && !QFileInfo(folders.stateDirectory).isDir())
        return refuse("no instance '" + name + "' here: neither " + folders.configHome + " nor " +
                      folders.stateDirectory + " exists (the first start of " + unit +
                      " makes them)");
    // Files a server run by root made in the state directory would be root's, and the service,
    // which runs as a user of its own, could not write them any more.
    if (!oneShot && ::geteuid() == 0)
        return refuse("run " + unit + " as the service (systemctl start " + unit +
                      "), not by hand as root");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folders.configHome));
    qputenv("STATE_DIRECTORY", QFile::encodeName(folders.stateDirectory));
    return -1;
}

int RunHeadlessServer(int argc, char** argv, const Options& options) {
    // Before anything reads the folders from the environment.
    if (const int refused = UseServiceInstance(options); refused >= 0) return refused;
    QCoreApplication app(argc, argv);
    app.setApplicationName("Ostrel");
    app.setOrganizationName("Pelmora");
    InitSystemData();

    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    WebSettings web = WebSettings::loadStored();
    if (!options.httpTokenFile.isEmpty()) return PrepareWebTokenFile(options, store);
    if (options.httpTokenReset) {
        const QByteArray token = WebSettings::NewToken();
        (options.httpAdminToken ? web.adminTokenDigest : web.tokenDigest) =
            WebSettings::Digest(token);
        const char* whose = options.httpAdminToken ? "admin token" : "token";
        // The service's operators' token is its token file, which the unit's start keeps: the
        // new one goes there too, or that start would bring back the old one.
        if (options.serviceInstance && !options.httpAdminToken) {
            const QString file = ServiceFoldersOf(*options.serviceInstance).configHome + "/web-token";
            if (const QString reason = WebTokenFile::replace(file, token); !reason.isEmpty()) {
                qCCritical(lcHeadless).noquote()
                    << "cannot write the new browser panel token to" << file + ":" << reason;
                return StartFailure;
            }
        }
        if (!web.saveTokenStored()) {
            qCCritical(lcHeadless).noquote() << "cannot store the new browser panel" << whose
                                             << "in" << storeFailure(StateStore::File());
            return StartFailure;
        }
        qCInfo(lcHeadless).noquote() << "new browser panel" << whose + QStringLiteral(":")
                                     << token;
        if (options.serviceInstance) {
            const QString unit = options.serviceInstance->isEmpty()
                                     ? QStringLiteral("ostrel-server")
                                     : "ostrel-server@" + *options.serviceInstance;
            qCInfo(lcHeadless).noquote() << "a running" << unit << "takes it on: systemctl reload"
                                         << unit;
        }
        return Ok;
    }

    HeadlessServer server(options.serverSettings, options.device, options.baud);
    server.setReconnect(options.reconnect);
    server.setPollSeconds(options.pollSeconds);
    server.setModel(options.model);
    const QString language =
        !options.language.isEmpty() ? options.language : UiSettings::load(store).language;
    const std::optional<WebServer::Options> webOptions = WebOptionsFor(options, web, language);
    const bool webWanted = (options.httpPort >= 0 ? options.httpPort : web.port) >= 0;
    if (webWanted && !webOptions) return StartFailure; // the token could not be stored
    bool mqttFailed = false;
    const std::optional<MqttBridge::Options> mqtt = StoredMqttOptions(options, &mqttFailed);
    if (mqttFailed) return Options::UsageError;
    server.setMqtt(mqtt);
    if (webOptions || mqtt) {
        const QString presets = ServicePresetFile(options.presets);
        if (!presets.isEmpty() && !server.setPresetFile(presets)) return StartFailure;
    }
    server.setWeb(webOptions);
    std::optional<MatrixService::VideohubOptions> videohub = VideohubOptionsFor(options);
    if (videohub)
        videohub->gateway.keepNames = [&server](const PortNames& names) {
            return server.keepNames(names).isEmpty();
        };
    server.service().setVideohubOptions(videohub);
    server.service().setSwp08Options(Swp08OptionsFor(options));
    {
        // Checked on the command line already; a stored one may have gone bad since.
        const QString dialect =
            !options.dialect.isEmpty() ? options.dialect : LinkSettings::loadStored().dialect;
        QString error;
        if (!server.service().useDialect(dialect, options.baud != 0, &error)) {
            qCCritical(lcHeadless).noquote() << "[link] Dialect:" << error;
            return StartFailure;
        }
    }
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
    const int status = app.exec();
    server.storeSession();
    // A service manager and whoever reads the journal learn that changes were lost.
    if (status == Ok && server.namesUnsaved()) {
        qCCritical(lcHeadless).noquote() << "stopping with port names that could not be stored in"
                                         << storeFailure(StateStore::File());
        return StartFailure;
    }
    return status;
}

} // namespace ostrel

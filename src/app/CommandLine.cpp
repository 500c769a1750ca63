#include "CommandLine.h"

#include "protocol/Dialect.h"
#include "protocol/MatrixKind.h"
#include "protocol/TextUtils.h"

#include "gateways/MqttSession.h"
#include "settings/MqttSettings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace ostrel {

namespace {

constexpr auto Usage = "Usage: ostrel [options] [preset-file]";

struct OptionInfo {
    QStringList names;
    QString valueName; // empty: a switch
    QString description;
};

// The options people use, in the order --help lists them.
const QList<OptionInfo>& optionInfos() {
    static const QList<OptionInfo> options = {
        {{"h", "help"}, {}, "Show this help and exit."},
        {{"v", "version"}, {}, "Show the version and exit."},
        {{"instance"},
         "[NAME]",
         "Use the settings and state of the installed service ostrel-server@NAME (without NAME: "
         "ostrel-server) as the service does, for example to make its browser panel tokens "
         "(--http-token-reset) or to run it by hand; implies --server."},
        {{"server"}, {}, "Serve the stored serial port over TCP without a window."},
        {{"port"},
         "N",
         "TCP port of the control server, in both modes (0 picks a free port). Default: "
         "OSTREL_SERVER_PORT when set, otherwise 64710."},
        {{"bind"},
         "ADDRESS",
         "Address the control server listens on, IPv4 or IPv6 (127.0.0.1, ::1, ...). "
         "Default: every IPv4 address."},
        {{"allow"},
         "CIDR",
         "Serve only clients from this address or network (192.168.1.0/24, ::1, fd00::/8); "
         "repeat for more. Others are closed unanswered. Default: every client."},
        {{"max-per-address"},
         "N",
         "Connections of one client address served at once, 1..1000; further ones wait (32 "
         "at most, then they are closed unanswered). Default: 4."},
        {{"receive-timeout"},
         "MS",
         "Milliseconds a connection may stay silent before it counts as an empty request, "
         "1..3600000. Default: 5000."},
        {{"max-connections"},
         "N",
         "Connections the browser panel holds at once, 1..100000; beyond them, and beyond 32 of "
         "one client address, new ones are closed unanswered. Default: 512."},
        {{"idle-timeout"},
         "SECONDS",
         "Seconds a browser panel connection may stay silent between requests before it is "
         "closed, 1..86400; live channels are pinged and kept while the browser answers. A "
         "request's head must arrive within 10 seconds and its body within 30. Default: 60."},
        {{"device"},
         "PATH|COMn",
         "With --server: the serial device to open (a path, or COM1..COM8 as the [ports] "
         "settings map them) instead of the stored port. Nothing stored changes."},
        {{"baud"},
         "N",
         "With --server: the speed, 4800, 9600 or 19200, instead of the stored one. Nothing "
         "stored changes."},
        {{"dialect"},
         "NAME|PATH",
         "The dialect the matrix speaks: native (the default), a built-in one (extron-sis, "
         "kramer-p3000, lightware-lw2, ...) or the path of a dialect file. Default: [link] "
         "Dialect of the settings, otherwise native."},
        {{"model"},
         "TEXT",
         "With --server: the matrix's model (AV-16x16, VGA-8x4, ...: its dimensions) instead of "
         "the stored one, for a matrix whose dialect cannot be asked for it. Nothing stored "
         "changes."},
        {{"reconnect"},
         {},
         "With --server: when the serial device goes away, keep serving and try to reopen it "
         "every 2 seconds (requests meanwhile reach no matrix) instead of exiting with status 2."},
        {{"http"},
         "PORT",
         "Serve the browser panel on this TCP port (0 picks a free one), on the --bind address, "
         "to the --allow clients; in window mode while its control server runs. Default: [web] "
         "Port of the settings, otherwise off."},
        {{"http-raw"}, {}, "Let signed-in browsers send any command, unchecked (POST /api/raw)."},
        {{"http-token-reset"},
         {},
         "With --server: store a new access token for the browser panel, print it and exit; "
         "the old token and every browser session signed in with it stop working."},
        {{"role"},
         "ROLE",
         "With --http-token-reset: whose token is made anew, operator (the default: switch, "
         "recall presets, take) or admin (also edit names, locks and presets, and read everyone's "
         "history)."},
        {{"http-token-file"},
         "FILE",
         "With --server: make sure FILE holds the browser panel's token, readable by its owner "
         "only (a new token when it holds none), store the token's digest in the settings, and "
         "exit. Run as root before the packaged service starts; nothing happens while the browser "
         "panel is off."},
        {{"presets"},
         "FILE",
         "With --server: the preset file whose entries the browser panel can recall."},
        {{"videohub"},
         "[PORT]",
         "Serve the router protocol of common hardware panels and control apps on this TCP "
         "port (0 picks a free one; without PORT: [videohub] Port, otherwise 9990), on the "
         "--bind address, to the --allow clients, and advertise it with DNS-SD. It has no "
         "password: --bind and --allow are its only guard. Default: on when [videohub] Port is "
         "set, otherwise off."},
        {{"swp08"},
         "[PORT]",
         "Serve the SW-P-08 router protocol of broadcast control systems and panels on this TCP "
         "port (0 picks a free one; without PORT: [swp08] Port, otherwise 8910), on the --bind "
         "address, to the --allow clients. It has no password: --bind and --allow are its only "
         "guard. Default: on when [swp08] Port is set, otherwise off."},
        {{"videohub-max-per-address"},
         "N",
         "Router-protocol clients of one address held at once, 1..100000; further ones are "
         "closed unanswered. Default: [videohub] MaxPerAddress, otherwise 32."},
        {{"videohub-idle-timeout"},
         "SECONDS",
         "Seconds a router-protocol client may send nothing (a panel's PING counts) before it is "
         "closed, 0..86400; 0 keeps silent clients. Default: [videohub] IdleTimeout, otherwise "
         "120."},
        {{"trusted-proxy"},
         "ADDRESS",
         "A reverse proxy in front of the browser panel (an IP address; repeat for more): only "
         "from it are X-Forwarded-For and Forwarded believed, for sign-in throttling, the "
         "per-address limits and the history's names. Default: [web] TrustedProxies, otherwise "
         "none."},
        {{"name"},
         "NAME",
         "The name under which --videohub is advertised (spaces allowed). Default: [videohub] "
         "Name, otherwise \"Ostrel <host> <model>\"."},
        {{"poll"},
         "SECONDS",
         "With --server: ask the matrix for its routing every SECONDS (1..3600), so that "
         "changes made elsewhere reach the browser panel. Default: 0, no polling."},
        {{"mqtt"},
         "URL",
         "Publish the routing to an MQTT broker and take commands from it: mqtt://host:port or "
         "mqtts://host:port (TLS). Default: [mqtt] Url of the settings, otherwise off."},
        {{"mqtt-ca"},
         "FILE",
         "With an mqtts broker: the certificate authorities to check it against. Default: "
         "[mqtt] CaFile, otherwise the system's."},
        {{"mqtt-password-file"},
         "FILE",
         "The broker password, read from this file at start (the user name is [mqtt] User). "
         "Default: [mqtt] PasswordFile."},
        {{"mqtt-node"},
         "NAME",
         "The node in the topics ostrel/NAME/...: lower case letters, digits and underscores. "
         "Default: [mqtt] Node, otherwise the -name given to the program, otherwise the host "
         "name."},
        {{"lang"},
         "en|zh",
         "Language of the window, and of the browser panel for browsers that ask for neither: "
         "zh (Chinese) or en (English). Default: the [ui] language setting, otherwise Chinese."},
    };
    return options;
}

// The application object's own options. They are taken here only so that they are not
// mistaken for unknown ones; the application object reads them from argv itself.
const QList<OptionInfo>& qtOptionInfos() {
    static const QList<OptionInfo> options = {
        {{"platform"}, "name", {}},
        {{"platformpluginpath"}, "path", {}},
        {{"platformtheme"}, "name", {}},
        {{"plugin"}, "name", {}},
        {{"qwindowgeometry"}, "geometry", {}},
        {{"qwindowicon"}, "icon", {}},
        {{"qwindowtitle"}, "title", {}},
        {{"style"}, "style", {}},
        {{"stylesheet"}, "file", {}},
        {{"session"}, "id", {}},
        {{"display"}, "display", {}},
        {{"geometry"}, "geometry", {}},
        {{"title"}, "title", {}},
        {{"visual"}, "visual", {}},
        {{"qmljsdebugger"}, "options", {}},
        {{"reverse"}, {}, {}},
        {{"widgetcount"}, {}, {}},
        {{"nograb"}, {}, {}},
        {{"dograb"}, {}, {}},
        {{"sync"}, {}, {}},
    };
    return options;
}

struct Invalid {
    QString reason;
};

std::optional<qint64> parseNumber(const QString& text) {
    static const QRegularExpression digits("^[0-9]{1,9}$");
    if (!digits.match(text).hasMatch()) return std::nullopt;
    return text.toLongLong();
}

quint16 parsePort(const QString& where, const QString& text) {
    const auto number = parseNumber(text);
    if (!number || *number > 65535)
        throw Invalid{where + ": '" + text + "' is not a TCP port number (0..65535)"};
    return static_cast<quint16>(*number);
}

int parseRange(const QString& where, const QString& text, int low, int high) {
    const auto number = parseNumber(text);
    if (!number || *number < low || *number > high)
        throw Invalid{where + ": '" + text + "' is not a whole number from " +
                      QString::number(low) + " to " + QString::number(high)};
    return static_cast<int>(*number);
}

// A literal address: four dotted decimals for IPv4 (Qt alone would also take "10.1"), or IPv6.
std::optional<QHostAddress> parseAddress(const QString& text) {
    static const QRegularExpression dotted("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$");
    if (!text.contains(':') && !dotted.match(text).hasMatch()) return std::nullopt;
    QHostAddress address;
    if (!address.setAddress(text)) return std::nullopt;
    return address;
}

QPair<QHostAddress, int> parseNetwork(const QString& text) {
    const QString addressText = text.section('/', 0, 0);
    const auto address = parseAddress(addressText);
    if (!address || text.count('/') > 1)
        throw Invalid{"--allow: '" + text + "' is not an address or a network (address/bits)"};
    const int full = address->protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128;
    if (!text.contains('/')) return {*address, full};
    const auto bits = parseNumber(text.section('/', 1));
    if (!bits || *bits > full)
        throw Invalid{"--allow: '" + text + "' has a prefix length outside 0.." +
                      QString::number(full)};
    return {*address, static_cast<int>(*bits)};
}

QString parseDevice(const QString& text) {
    static const QRegularExpression comName("^COM[1-8]$");
    if (comName.match(text).hasMatch() || QDir::isAbsolutePath(text)) return text;
    throw Invalid{"--device: '" + text + "' is neither COM1..COM8 nor an absolute device path"};
}

// --videohub and --swp08 take their port only when one follows; the parser knows no optional
// values.
QStringList withOptionalValues(const QStringList& arguments) {
    static const QRegularExpression digits("^[0-9]+$");
    QStringList result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == "--") {
            result += arguments.mid(i);
            break;
        }
        if (argument == "--instance" || argument == "-instance") {
            const bool named = i + 1 < arguments.size() && !arguments[i + 1].startsWith('-');
            result.append("--instance=" + (named ? arguments[++i] : QString()));
            continue;
        }
        if (argument == "--videohub" || argument == "-videohub" || argument == "--swp08" ||
            argument == "-swp08") {
            const bool valued =
                i + 1 < arguments.size() && digits.match(arguments[i + 1]).hasMatch();
            const QString name = argument.mid(argument.lastIndexOf('-') + 1);
            result.append("--" + name + "=" + (valued ? arguments[++i] : QString()));
            continue;
        }
        result.append(argument);
    }
    return result;
}

Options parse(const QStringList& givenArguments, const QProcessEnvironment& environment) {
    const QStringList arguments = withOptionalValues(givenArguments);
    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform offscreen); ours work with either form.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const auto* table : {&optionInfos(), &qtOptionInfos()})
        for (const OptionInfo& option : *table)
            parser.addOption(
                QCommandLineOption(option.names, option.description, option.valueName));
    parser.addPositionalArgument("preset-file", "The preset file to load.");
    if (!parser.parse(arguments)) throw Invalid{parser.errorText()};

    Options options;
    if (parser.isSet("help")) {
        options.outcome = Options::Outcome::ShowHelp;
        options.text = helpText();
        return options;
    }
    if (parser.isSet("version")) {
        options.outcome = Options::Outcome::ShowVersion;
        options.text = QStringLiteral("ostrel " OSTREL_VERSION "\n");
        return options;
    }
    // Each option once, except the lists (--allow, --trusted-proxy): a second value would
    // silently win otherwise.
    for (const OptionInfo& option : optionInfos())
        if (option.names.last() != "allow" && option.names.last() != "trusted-proxy" &&
            parser.values(option.names.last()).size() > 1)
            throw Invalid{"--" + option.names.last() + " is given more than once"};

    if (parser.isSet("instance")) {
        // The name becomes a folder name and a unit's: nothing that leaves the folder or needs
        // escaping in a unit name.
        static const QRegularExpression unitName("^[A-Za-z0-9_][A-Za-z0-9_.:-]{0,99}$");
        const QString name = parser.value("instance");
        if (!name.isEmpty() && !unitName.match(name).hasMatch())
            throw Invalid{"--instance: '" + name +
                          "' is no instance name (letters, digits, '_', '.', ':' and '-')"};
        options.serviceInstance = name;
    }
    options.server = parser.isSet("server") || options.serviceInstance.has_value();
    options.platformChosen = parser.isSet("platform");
    ServerSettings& server = options.serverSettings;
    if (parser.isSet("port")) {
        server.port = parsePort("--port", parser.value("port"));
    } else if (const QString fromEnvironment = environment.value("OSTREL_SERVER_PORT");
               !fromEnvironment.isEmpty()) {
        server.port = parsePort("OSTREL_SERVER_PORT", fromEnvironment);
    }
    if (parser.isSet("bind")) {
        const auto address = parseAddress(parser.value("bind"));
        if (!address) throw Invalid{"--bind: '" + parser.value("bind") + "' is not an IP address"};
        server.bind = *address;
    }
    for (const QString& network : parser.values("allow"))
        server.allow.append(parseNetwork(network));
    if (parser.isSet("max-per-address"))
        server.perAddressLimit =
            parseRange("--max-per-address", parser.value("max-per-address"), 1, 1000);
    if (parser.isSet("receive-timeout"))
        server.receiveTimeout = std::chrono::milliseconds(
            parseRange("--receive-timeout", parser.value("receive-timeout"), 1, 3600000));
    if (parser.isSet("max-connections"))
        server.admission.total =
            parseRange("--max-connections", parser.value("max-connections"), 1, 100000);
    if (parser.isSet("idle-timeout"))
        server.admission.idle = std::chrono::seconds(
            parseRange("--idle-timeout", parser.value("idle-timeout"), 1, 86400));

    for (const char* headlessOnly :
         {"device", "baud", "model", "reconnect", "http-token-reset", "http-token-file", "presets",
          "poll"})
        if (parser.isSet(headlessOnly) && !options.server)
            throw Invalid{QString("--") + headlessOnly + " applies to --server only"};
    if (parser.isSet("device")) options.device = parseDevice(parser.value("device"));
    options.reconnect = parser.isSet("reconnect");
    if (parser.isSet("dialect")) {
        QString error;
        options.dialect = parser.value("dialect");
        if (!Dialect::Load(options.dialect, &error)) throw Invalid{"--dialect: " + error};
    }
    if (parser.isSet("http")) options.httpPort = parsePort("--http", parser.value("http"));
    options.httpRaw = parser.isSet("http-raw");
    options.httpTokenReset = parser.isSet("http-token-reset");
    if (parser.isSet("role")) {
        const QString role = parser.value("role");
        if (role != "operator" && role != "admin")
            throw Invalid{"--role: '" + role + "' is neither operator nor admin"};
        if (!options.httpTokenReset) throw Invalid{"--role goes with --http-token-reset only"};
        options.httpAdminToken = role == "admin";
    }
    if (parser.isSet("http-token-file")) {
        options.httpTokenFile = parser.value("http-token-file");
        if (!QDir::isAbsolutePath(options.httpTokenFile))
            throw Invalid{"--http-token-file: '" + options.httpTokenFile + "' is not an absolute path"};
        if (options.httpTokenReset)
            throw Invalid{"--http-token-file and --http-token-reset do not go together"};
    }
    if (parser.isSet("presets")) {
        options.presets = parser.value("presets");
        if (options.presets.isEmpty()) throw Invalid{"--presets: the file name is empty"};
    }
    if (parser.isSet("videohub")) {
        options.videohub = true;
        if (const QString port = parser.value("videohub"); !port.isEmpty())
            options.videohubPort = parsePort("--videohub", port);
    }
    if (parser.isSet("swp08")) {
        options.swp08 = true;
        if (const QString port = parser.value("swp08"); !port.isEmpty())
            options.swp08Port = parsePort("--swp08", port);
    }
    if (parser.isSet("videohub-max-per-address"))
        options.videohubPerAddress = parseRange(
            "--videohub-max-per-address", parser.value("videohub-max-per-address"), 1, 100000);
    if (parser.isSet("videohub-idle-timeout"))
        options.videohubIdleSeconds = parseRange(
            "--videohub-idle-timeout", parser.value("videohub-idle-timeout"), 0, 86400);
    for (const QString& proxy : parser.values("trusted-proxy")) {
        const auto address = parseAddress(proxy.trimmed());
        if (!address) throw Invalid{"--trusted-proxy: '" + proxy + "' is not an IP address"};
        options.trustedProxies.append(*address);
    }
    if (parser.isSet("name")) {
        options.instanceName = parser.value("name").trimmed();
        if (options.instanceName.isEmpty()) throw Invalid{"--name: the name is empty"};
        // DNS-SD instance names are at most 63 bytes.
        if (options.instanceName.toUtf8().size() > 63)
            throw Invalid{"--name: '" + options.instanceName + "' is longer than 63 bytes"};
    }
    if (parser.isSet("poll"))
        options.pollSeconds = parseRange("--poll", parser.value("poll"), 1, 3600);
    if (parser.isSet("model")) {
        options.model = parser.value("model").toUtf8();
        try {
            ParseMatrixKind(options.model);
        } catch (const ConvertError&) {
            throw Invalid{"--model: '" + parser.value("model") +
                          "' names no dimensions (two numbers, such as AV-16x8)"};
        }
    }
    if (parser.isSet("baud")) {
        const QString baud = parser.value("baud");
        if (baud != "4800" && baud != "9600" && baud != "19200")
            throw Invalid{"--baud: '" + baud + "' is not one of 4800, 9600, 19200"};
        options.baud = baud.toInt();
    }
    if (parser.isSet("lang")) {
        options.language = parser.value("lang");
        if (options.language != "en" && options.language != "zh")
            throw Invalid{"--lang: '" + options.language + "' is not one of en, zh"};
    }

    if (parser.isSet("mqtt")) {
        options.mqttUrl = parser.value("mqtt");
        if (!ParseMqttUrl(options.mqttUrl))
            throw Invalid{"--mqtt: '" + options.mqttUrl +
                          "' is not mqtt://host[:port] or mqtts://host[:port]"};
    }
    for (const auto& [name, field] : {std::pair{"mqtt-ca", &options.mqttCa},
                                      std::pair{"mqtt-password-file", &options.mqttPasswordFile}})
        if (parser.isSet(name)) {
            *field = parser.value(name);
            if (field->isEmpty()) throw Invalid{QString("--") + name + ": the file name is empty"};
        }
    if (parser.isSet("mqtt-node")) {
        options.mqttNode = parser.value("mqtt-node");
        if (options.mqttNode.isEmpty() || NodeSlug(options.mqttNode) != options.mqttNode)
            throw Invalid{"--mqtt-node: '" + options.mqttNode +
                          "' is not lower case letters, digits and underscores"};
    }
    options.name = parser.value("name");

    const QStringList positional = parser.positionalArguments();
    if (options.server && !positional.isEmpty())
        throw Invalid{"--server loads no preset file, but '" + positional.first() + "' was given"};
    // Further arguments are ignored, as they always were.
    if (!positional.isEmpty()) options.presetFile = positional.first();
    return options;
}

} // namespace

QString helpText() {
    QString text = QString(Usage) +
                   "\n\n"
                   "Controls a matrix switcher over a serial port or through a control server, "
                   "or with --server\nserves the serial port to other workstations.\n\n"
                   "Options:\n";
    for (const OptionInfo& option : optionInfos()) {
        QStringList forms;
        for (const QString& name : option.names)
            forms.append((name.size() == 1 ? "-" : "--") + name);
        QString left = "  " + forms.join(", ");
        if (!option.valueName.isEmpty()) left += " " + option.valueName;
        // Descriptions wrapped at 80 columns, aligned after the option.
        QString line = left.leftJustified(30);
        if (left.size() >= 30) line += "\n" + QString(30, ' ');
        int column = 30;
        for (const QString& word : option.description.split(' ')) {
            if (column > 30 && column + 1 + word.size() > 80) {
                line += "\n" + QString(30, ' ');
                column = 30;
            } else if (column > 30) {
                line += ' ';
                ++column;
            }
            line += word;
            column += static_cast<int>(word.size());
        }
        text += line + "\n";
    }
    text += "\nArguments:\n"
            "  preset-file                 Preset file to load (default: Tavrix.QPL).\n"
            "\nQt's own options (-platform, -style, ...) are accepted in window mode; -- ends "
            "the options.\n"
            "Exit status: 0 on success, 1 when the server cannot start, 2 for a bad command "
            "line\nor a serial device lost while serving.\n";
    return text;
}

Options parseOptions(const QStringList& arguments, const QProcessEnvironment& environment) {
    try {
        return parse(arguments, environment);
    } catch (const Invalid& invalid) {
        Options options;
        options.outcome = Options::Outcome::Invalid;
        options.text = "ostrel: " + invalid.reason + "\n" + Usage +
                       "\nRun 'ostrel --help' for every option.\n";
        return options;
    }
}

QStringList ArgumentList(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int ReportOutcome(const Options& options) {
    const QByteArray text = options.text.toLocal8Bit();
    const bool failed = options.outcome == Options::Outcome::Invalid;
    std::fputs(text.constData(), failed ? stderr : stdout);
    return failed ? Options::UsageError : 0;
}

bool DisplayAvailable(const Options& options) {
#if defined(Q_OS_LINUX)
    return options.platformChosen || qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
#else
    Q_UNUSED(options);
    return true;
#endif
}

int ReportHttpOnNetworkLink() {
    std::fputs("ostrel: --http needs the window on the serial link.\n"
               "  The browser panel runs beside the window's control server, and a window that\n"
               "  reaches the matrix through another workstation runs none. Choose the serial\n"
               "  link in the settings page, or start the panel where the matrix is connected:\n"
               "  ostrel --server --http PORT\n",
               stderr);
    return 2;
}

int ReportNoDisplay() {
    std::fputs("ostrel: no display found.\n"
               "  Set DISPLAY to an X server (for example run it under Xvfb: xvfb-run ostrel),\n"
               "  or run it without a window: QT_QPA_PLATFORM=offscreen ostrel,\n"
               "  or serve the serial port without one: ostrel --server\n",
               stderr);
    return 2;
}

} // namespace ostrel

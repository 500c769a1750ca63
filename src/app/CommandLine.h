#pragma once

#include "link/ControlServer.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

// What the command line asks for, checked before any window or server exists.
struct Options {
    enum class Outcome {
        Run,         // start the window, or the headless server with `server`
        ShowHelp,    // print `text` to standard output, exit 0
        ShowVersion, // print `text` to standard output, exit 0
        Invalid,     // print `text` (reason and usage) to standard error, exit UsageError
    };
    static constexpr int UsageError = 2;

    Outcome outcome = Outcome::Run;
    QString text;

    bool server = false;       // --server: no window
    ServerSettings serverSettings; // --port, --bind, --allow, --max-per-address, --receive-timeout,
                                   // --max-connections, --idle-timeout
    QString device;            // --device: a device path or "COM1".."COM8"; empty: the stored port
    int baud = 0;              // --baud: 4800, 9600 or 19200; 0: the stored speed
    QByteArray model;          // --model: the matrix's model text; empty: the stored one
    bool reconnect = false;    // --reconnect: wait for a lost device instead of exiting
    int httpPort = -1;         // --http: the browser panel's TCP port; -1: the [web] setting
    bool httpRaw = false;      // --http-raw: browsers may send any command
    bool httpTokenReset = false; // --http-token-reset: store a new token and exit
    bool httpAdminToken = false; // --role admin: the token made anew is the admins'
    QString httpTokenFile;     // --http-token-file: keep the token in this file, then exit
    QString presets;           // --presets: the preset file the browser panel offers
    bool videohub = false;     // --videohub: serve the router protocol
    int videohubPort = -1;     // its PORT; -1: [videohub] Port, otherwise 9990
    bool swp08 = false;        // --swp08: serve the general switcher protocol
    int swp08Port = -1;        // its PORT; -1: [swp08] Port, otherwise 8910
    QString instanceName;      // --name: the advertised name; empty: [videohub] Name or the default
    int videohubPerAddress = -1; // --videohub-max-per-address; -1: [videohub] MaxPerAddress
    int videohubIdleSeconds = -1; // --videohub-idle-timeout (0: never); -1: [videohub] IdleTimeout
    QList<QHostAddress> trustedProxies; // --trusted-proxy: addresses whose forwarding headers are believed
    int pollSeconds = 0;       // --poll: ask the matrix for its routing every N seconds
    QString dialect;           // --dialect: a built-in dialect's name or a dialect file; empty: [link] Dialect
    QString language;          // --lang: "en" or "zh"; empty: not chosen
    QString mqttUrl;           // --mqtt: mqtt://host:port or mqtts://host:port; empty: [mqtt] Url
    QString mqttCa;            // --mqtt-ca: certificate authorities for mqtts
    QString mqttPasswordFile;  // --mqtt-password-file: where the broker password is kept
    QString mqttNode;          // --mqtt-node: the topic prefix's node, a NodeSlug
    QString name;              // -name (Qt's own): the program's name, the node's fallback
    // --instance [NAME]: the folders of the service unit ostrel-server@NAME (without NAME:
    // ostrel-server) are used as that unit uses them; implies --server. Unset: none.
    std::optional<QString> serviceInstance;
    QString presetFile;        // the first positional argument; empty: the default file
    bool platformChosen = false; // -platform: the window needs no DISPLAY
};

// `arguments` as main() gets them, the program name first. The environment supplies
// OSTREL_SERVER_PORT when --port is not given. Qt's own options (-platform, -style, ...) are
// accepted and left for the application object.
Options parseOptions(const QStringList& arguments,
                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());

// The usage line and every option, as --help prints them.
QString helpText();

// The arguments of main() as parseOptions() takes them.
QStringList ArgumentList(int argc, char** argv);
// Prints the help, the version or the reason for refusing the command line, and returns the
// exit status for it.
int ReportOutcome(const Options& options);

// Whether a window can be shown at all, and the advice when it cannot (returns the exit status).
bool DisplayAvailable(const Options& options);
int ReportNoDisplay();
// The window on the network link runs no control server, so a browser panel asked for with
// --http would never listen. Says so on standard error; returns the usage error status.
int ReportHttpOnNetworkLink();

} // namespace ostrel

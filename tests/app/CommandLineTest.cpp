// The command line of both modes: every option, OSTREL_SERVER_PORT, and what a bad value does.

#include "app/CommandLine.h"
#include "app/MqttOptions.h"
#include "settings/MqttSettings.h"

#include <QTemporaryDir>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using ostrel::Options;
using ostrel::parseOptions;
using Outcome = Options::Outcome;

namespace {

QProcessEnvironment environmentWithPort(const char* port) {
    QProcessEnvironment environment;
    if (port) environment.insert("OSTREL_SERVER_PORT", port);
    return environment;
}

Options parse(const QStringList& arguments, const char* environmentPort = nullptr) {
    return parseOptions(QStringList{"ostrel"} + arguments, environmentWithPort(environmentPort));
}

TEST(CommandLine, CommandLinesAndTheirOutcome) {
    struct Case {
        QStringList arguments;
        const char* environmentPort; // nullptr: unset
        Outcome outcome;
        int port;          // expected listening port; -1: not checked
        bool server;
        QString presetFile;
    } cases[] = {
        {{}, nullptr, Outcome::Run, 64710, false, ""},
        {{"studio.vxp"}, nullptr, Outcome::Run, 64710, false, "studio.vxp"},
        {{"a.vxp", "b.vxp"}, nullptr, Outcome::Run, -1, false, "a.vxp"}, // the first one counts
        {{"--", "--server"}, nullptr, Outcome::Run, -1, false, "--server"}, // -- ends the options
        {{"--help"}, nullptr, Outcome::ShowHelp, -1, false, ""},
        {{"-h"}, nullptr, Outcome::ShowHelp, -1, false, ""},
        {{"--version"}, nullptr, Outcome::ShowVersion, -1, false, ""},
        {{"-v"}, nullptr, Outcome::ShowVersion, -1, false, ""},
        {{"--server"}, nullptr, Outcome::Run, 64710, true, ""},
        {{"--server", "--port", "0"}, nullptr, Outcome::Run, 0, true, ""},
        {{"--server", "--reconnect"}, nullptr, Outcome::Run, 64710, true, ""},
        {{"--port=65535"}, nullptr, Outcome::Run, 65535, false, ""}, // the window's server too
        {{"--port", "1234"}, "999", Outcome::Run, 1234, false, ""},  // the option wins
        {{}, "999", Outcome::Run, 999, false, ""},
        {{}, "0", Outcome::Run, 0, false, ""},
        {{}, "", Outcome::Run, 64710, false, ""}, // set but empty counts as unset
        // Qt's own options are left for the application object, with their values.
        {{"-platform", "offscreen", "-style", "fusion", "p.vxp"}, nullptr, Outcome::Run, -1, false,
         "p.vxp"},
        {{"-reverse", "--lang", "en"}, nullptr, Outcome::Run, -1, false, ""},
        // Refused, whatever the mode.
        {{"--bogus"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--server", "--bogus"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port", "abc"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port", "70000"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port", "-1"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port", " 80"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--port", "80", "--port", "81"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{}, "abc", Outcome::Invalid, -1, false, ""},
        {{"--server"}, "70000", Outcome::Invalid, -1, false, ""},
        {{"--bind", "localhost"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--bind", "10.1"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--bind", "256.0.0.1"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--allow", "10.0.0.0/33"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--allow", "::1/129"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--allow", "10.0.0.0/"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--allow", "10.0.0.0/8/8"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--allow", "example.org"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--max-per-address", "0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--max-per-address", "many"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--receive-timeout", "0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--receive-timeout", "5s"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--max-connections", "0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--max-connections", "100001"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--idle-timeout", "0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--idle-timeout", "1m"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--server", "--baud", "115200"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--server", "--device", "ttyUSB0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--server", "--device", "COM9"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--baud", "9600"}, nullptr, Outcome::Invalid, -1, false, ""}, // the window's own choice
        {{"--device", "/dev/ttyS0"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--reconnect"}, nullptr, Outcome::Invalid, -1, false, ""}, // the window has a setting
        {{"--server", "presets.vxp"}, nullptr, Outcome::Invalid, -1, false, ""},
        {{"--lang", "fr"}, nullptr, Outcome::Invalid, -1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(("ostrel " + c.arguments.join(' ') + " with OSTREL_SERVER_PORT=" +
                      (c.environmentPort ? c.environmentPort : "(unset)"))
                         .toStdString());
        const Options options = parse(c.arguments, c.environmentPort);
        EXPECT_EQ(options.outcome, c.outcome) << options.text.toStdString();
        if (c.outcome == Outcome::Invalid) {
            // One line of reason, then the usage.
            const QStringList lines = options.text.split('\n');
            ASSERT_GE(lines.size(), 2);
            EXPECT_TRUE(lines[0].startsWith("ostrel: ")) << lines[0].toStdString();
            EXPECT_TRUE(lines[1].startsWith("Usage: ostrel")) << lines[1].toStdString();
            continue;
        }
        if (c.outcome != Outcome::Run) continue;
        EXPECT_EQ(options.server, c.server);
        EXPECT_EQ(options.presetFile, c.presetFile);
        if (c.port >= 0) EXPECT_EQ(options.serverSettings.port, c.port);
    }
}

TEST(CommandLine, ServerOptionsReachTheSettings) {
    const Options options =
        parse({"--server", "--bind", "::1", "--allow", "192.168.1.0/24", "--allow", "fd00::/8",
               "--allow", "10.0.0.7", "--max-per-address", "7", "--receive-timeout", "250",
               "--max-connections", "900", "--idle-timeout", "15",
               "--device", "/dev/ttyUSB1", "--baud", "4800", "--lang", "zh", "--reconnect"});
    ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
    const ostrel::ServerSettings& s = options.serverSettings;
    EXPECT_EQ(s.bind, QHostAddress("::1"));
    ASSERT_EQ(s.allow.size(), 3);
    EXPECT_TRUE(s.allows(QHostAddress("192.168.1.200")));
    EXPECT_FALSE(s.allows(QHostAddress("192.168.2.1")));
    EXPECT_TRUE(s.allows(QHostAddress("fd12::1")));
    EXPECT_TRUE(s.allows(QHostAddress("10.0.0.7")));
    EXPECT_FALSE(s.allows(QHostAddress("10.0.0.8"))); // an address alone is one host
    EXPECT_EQ(s.perAddressLimit, 7);
    EXPECT_EQ(s.receiveTimeout, std::chrono::milliseconds(250));
    EXPECT_EQ(s.admission.total, 900);
    EXPECT_EQ(s.admission.idle, std::chrono::seconds(15));
    EXPECT_EQ(options.device, "/dev/ttyUSB1");
    EXPECT_EQ(options.baud, 4800);
    EXPECT_EQ(options.language, "zh");
    EXPECT_TRUE(options.reconnect);

    // Without the options: the program's defaults.
    const Options plain = parse({"--server", "--device", "COM3"});
    ASSERT_EQ(plain.outcome, Outcome::Run) << plain.text.toStdString();
    EXPECT_EQ(plain.serverSettings.bind, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_TRUE(plain.serverSettings.allow.isEmpty());
    EXPECT_EQ(plain.serverSettings.perAddressLimit, 4);
    EXPECT_EQ(plain.serverSettings.receiveTimeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(plain.device, "COM3");
    EXPECT_EQ(plain.baud, 0);
    EXPECT_FALSE(plain.reconnect); // a lost device ends the server, as it always did
}

TEST(CommandLine, BrowserPanelOptionsBelongToTheServer) {
    const Options options =
        parse({"--server", "--http", "0", "--http-raw", "--presets", "studio.vxp", "--poll", "5"});
    ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
    EXPECT_EQ(options.httpPort, 0);
    EXPECT_TRUE(options.httpRaw);
    EXPECT_FALSE(options.httpTokenReset);
    EXPECT_EQ(options.presets, "studio.vxp");
    EXPECT_EQ(options.pollSeconds, 5);
    EXPECT_EQ(parse({"--server"}).httpPort, -1); // off unless the settings say otherwise
    EXPECT_EQ(parse({"--server", "--http-token-file", "/etc/ostrel/web-token"}).httpTokenFile,
              "/etc/ostrel/web-token");
    EXPECT_EQ(parse({"--http", "8080", "--http-raw"}).httpPort, 8080); // the window's server too

    struct Case {
        QStringList arguments;
        const char* reason;
    } refused[] = {
        {{"--presets", "a.vxp"}, "--presets applies to --server only"},
        {{"--http-token-reset"}, "--http-token-reset applies to --server only"},
        {{"--server", "--http", "65536"}, "--http: '65536'"},
        {{"--server", "--poll", "0"}, "--poll: '0'"},
        {{"--server", "--presets", ""}, "--presets"},
        {{"--http-token-file", "/etc/ostrel/web-token"}, "--http-token-file applies to --server only"},
        {{"--server", "--http-token-file", "web-token"}, "not an absolute path"},
        {{"--server", "--http-token-reset", "--http-token-file", "/etc/ostrel/web-token"},
         "do not go together"},
        {{"--server", "--http-token-reset", "--role", "root"}, "--role: 'root'"},
        {{"--server", "--http", "0", "--role", "admin"}, "--role goes with --http-token-reset"},
    };
    EXPECT_TRUE(parse({"--server", "--http-token-reset", "--role", "admin"}).httpAdminToken);
    EXPECT_FALSE(parse({"--server", "--http-token-reset", "--role", "operator"}).httpAdminToken);
    for (const Case& c : refused) {
        const Options bad = parse(c.arguments);
        EXPECT_EQ(bad.outcome, Outcome::Invalid) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(bad.text.contains(c.reason)) << bad.text.toStdString();
    }
}

// The listeners' bounds and the proxies whose forwarding headers are believed: taken, and
// refused out of range or when not an address.
TEST(CommandLine, ListenerBoundsAndTrustedProxies) {
    const Options options =
        parse({"--server", "--videohub", "--videohub-max-per-address", "4",
               "--videohub-idle-timeout", "0", "--trusted-proxy", "10.0.0.1", "--trusted-proxy",
               "::1"});
    ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
    EXPECT_EQ(options.videohubPerAddress, 4);
    EXPECT_EQ(options.videohubIdleSeconds, 0);
    EXPECT_EQ(options.trustedProxies,
              (QList<QHostAddress>{QHostAddress("10.0.0.1"), QHostAddress("::1")}));
    const Options plain = parse({"--server"});
    EXPECT_EQ(plain.videohubPerAddress, -1);
    EXPECT_EQ(plain.videohubIdleSeconds, -1);
    EXPECT_TRUE(plain.trustedProxies.isEmpty());
    struct Case {
        QStringList arguments;
        const char* reason;
    } refused[] = {
        {{"--videohub-max-per-address", "0"}, "--videohub-max-per-address: '0'"},
        {{"--videohub-idle-timeout", "86401"}, "--videohub-idle-timeout: '86401'"},
        {{"--trusted-proxy", "10.0.0.0/8"}, "--trusted-proxy: '10.0.0.0/8'"},
        {{"--trusted-proxy", "proxy.local"}, "--trusted-proxy: 'proxy.local'"},
    };
    for (const Case& c : refused) {
        const Options bad = parse(c.arguments);
        EXPECT_EQ(bad.outcome, Outcome::Invalid) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(bad.text.contains(c.reason)) << bad.text.toStdString();
    }
}

// --instance takes a name only when one follows, names a unit's instance (which becomes a folder
// name) and, being about the service, is a server's command line.
TEST(CommandLine, InstanceNamesTheServiceItWorksOn) {
    struct Case {
        QStringList arguments;
        const char* instance; // nullptr: refused
    } cases[] = {
        {{"--instance", "hall-b", "--http-token-reset", "--role", "admin"}, "hall-b"},
        {{"--instance", "--http-token-reset"}, ""}, // the single unit
        {{"--http-token-reset", "--instance"}, ""},
        {{"--instance=stage.2"}, "stage.2"},
        {{"--instance", "a:b_c"}, "a:b_c"},
        {{"--server", "--instance", "x", "--device", "/dev/ttyUSB0"}, "x"},
        {{"--instance", "../etc"}, nullptr}, // out of the service's folders
        {{"--instance", ".hidden"}, nullptr},
        {{"--instance", "hall b"}, nullptr},
        {{"--instance", "a/b"}, nullptr},
        {{"--instance", QString(101, 'n')}, nullptr},
        {{"--instance", "a", "--instance", "b"}, nullptr},
        {{"--instance", "a", "presets.vxp"}, nullptr}, // a server loads no preset file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Options options = parse(c.arguments);
        if (!c.instance) {
            EXPECT_EQ(options.outcome, Outcome::Invalid);
            continue;
        }
        ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
        ASSERT_TRUE(options.serviceInstance.has_value());
        EXPECT_EQ(*options.serviceInstance, QString(c.instance));
        EXPECT_TRUE(options.server);
    }
    EXPECT_FALSE(parse({"--server"}).serviceInstance.has_value());
}

TEST(CommandLine, EveryOptionIsInTheHelpAndTheReadme) {
    QFile readme(OSTREL_SOURCE_DIR "/README.md");
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString readmeText = QString::fromUtf8(readme.readAll());
    const QString help = parse({"--help"}).text;
    for (const char* option :
         {"--help", "--version", "--server", "--port", "--bind", "--allow", "--max-per-address",
          "--receive-timeout", "--max-connections", "--idle-timeout", "--device", "--baud", "--reconnect", "--http", "--http-raw",
          "--http-token-reset", "--role", "--http-token-file", "--presets", "--poll", "--lang",
          "--swp08", "--videohub-max-per-address", "--videohub-idle-timeout", "--trusted-proxy",
          "--instance"}) {
        EXPECT_TRUE(help.contains(option)) << option;
        EXPECT_TRUE(readmeText.contains(option)) << option;
    }
    EXPECT_TRUE(readmeText.contains("OSTREL_SERVER_PORT"));
    EXPECT_TRUE(readmeText.contains("QT_LOGGING_RULES"));
}

// The manual page describes every option --help lists, written as roff writes dashes.
TEST(CommandLine, EveryOptionOfTheHelpIsInTheManualPage) {
    QFile page(OSTREL_SOURCE_DIR "/packaging/ostrel.1.in");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString manual = QString::fromUtf8(page.readAll());
    const QString help = parse({"--help"}).text;
    QSet<QString> options;
    for (const auto& match : QRegularExpression("(?<![\\w-])--[a-z][a-z0-9-]*").globalMatch(help))
        options.insert(match.captured());
    EXPECT_GT(options.size(), 25);
    for (const QString& option : std::as_const(options)) {
        QString roff = option;
        roff.replace('-', "\\-");
        EXPECT_TRUE(manual.contains(roff)) << option.toStdString();
    }
}

TEST(CommandLine, MqttOptionsServeBothModesAndPickTheNode) {
    const Options options = parse({"--mqtt", "mqtts://broker:8884", "--mqtt-ca", "/etc/ca.pem",
                                   "--mqtt-password-file", "/etc/pw", "--mqtt-node", "hall_2"});
    ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
    EXPECT_EQ(options.mqttUrl, "mqtts://broker:8884");
    EXPECT_EQ(options.mqttCa, "/etc/ca.pem");
    EXPECT_EQ(options.mqttPasswordFile, "/etc/pw");
    EXPECT_EQ(options.mqttNode, "hall_2");
    struct Refused {
        QStringList arguments;
        const char* reason;
    } refused[] = {
        {{"--mqtt", "tcp://broker"}, "--mqtt: 'tcp://broker'"},
        {{"--mqtt", "mqtt://user:pw@broker"}, "--mqtt:"}, // no password in the address
        {{"--mqtt-node", "Hall 2"}, "--mqtt-node: 'Hall 2'"},
        {{"--mqtt-node", "a/#"}, "--mqtt-node"},
        {{"--mqtt-password-file", ""}, "--mqtt-password-file: the file name is empty"},
        {{"--mqtt", "mqtt://a", "--mqtt", "mqtt://b"}, "--mqtt is given more than once"},
    };
    for (const Refused& c : refused) {
        const Options bad = parse(c.arguments);
        EXPECT_EQ(bad.outcome, Outcome::Invalid) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(bad.text.contains(c.reason)) << bad.text.toStdString();
    }
    const QString help = parse({"--help"}).text;
    for (const char* option : {"--mqtt", "--mqtt-ca", "--mqtt-password-file", "--mqtt-node"})
        EXPECT_TRUE(help.contains(option)) << option;

    // The node: --mqtt-node, else [mqtt] Node, else -name, else the host name, each as a slug.
    ostrel::MqttSettings settings;
    settings.url = "mqtt://broker";
    struct Node {
        QStringList arguments;
        QString stored;
        const char* node;
    } nodes[] = {
        {{"--mqtt-node", "given"}, "Stored", "given"},
        {{"-name", "Main Hall"}, "Stored Node", "stored_node"},
        {{"-name", "Main Hall"}, "", "main_hall"},
        {{}, "", "studio_pc_1"},
        {{"-name", "???"}, "", "studio_pc_1"},
    };
    for (const Node& c : nodes) {
        settings.node = c.stored;
        const auto choice = ostrel::MqttChoiceFor(parse(c.arguments), settings, "Studio-PC-1");
        ASSERT_TRUE(choice.bridge) << choice.error.toStdString();
        EXPECT_EQ(choice.bridge->node, c.node) << c.arguments.join(' ').toStdString();
    }
    EXPECT_FALSE(ostrel::MqttChoiceFor(parse({}), {}, "host").bridge); // off without a URL

    QTemporaryDir dir;
    const auto missing = ostrel::MqttChoiceFor(
        parse({"--mqtt-password-file", dir.filePath("none")}), settings, "host");
    EXPECT_FALSE(missing.bridge);
    EXPECT_TRUE(missing.error.contains("cannot read")) << missing.error.toStdString();
}

// --swp08 takes its port only when a number follows; the settings decide otherwise.
TEST(CommandLine, Swp08TakesAPortOnlyWhenANumberFollows) {
    struct Case {
        QStringList arguments;
        bool on;
        int port; // -1: [swp08] Port, otherwise 8910
        QString presetFile;
    } cases[] = {
        {{}, false, -1, ""},
        {{"--swp08"}, true, -1, ""},
        {{"--swp08", "2008"}, true, 2008, ""},
        {{"--swp08", "0", "--videohub", "9990"}, true, 0, ""},
        {{"--swp08", "studio.vxp"}, true, -1, "studio.vxp"}, // not a number: the preset file
        {{"-swp08", "8911"}, true, 8911, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Options options = parse(c.arguments);
        ASSERT_EQ(options.outcome, Outcome::Run) << options.text.toStdString();
        EXPECT_EQ(options.swp08, c.on);
        EXPECT_EQ(options.swp08Port, c.port);
        EXPECT_EQ(options.presetFile, c.presetFile);
    }
    for (const char* refused : {"65536", "99999999999"}) {
        const Options options = parse({"--swp08", refused});
        EXPECT_EQ(options.outcome, Outcome::Invalid) << refused;
        EXPECT_TRUE(options.text.contains("--swp08")) << options.text.toStdString();
    }
    EXPECT_EQ(parse({"--swp08", "--swp08"}).outcome, Outcome::Invalid);
}

} // namespace

// The MQTT bridge's protocol without a broker: what a command on a topic sends to the matrix or
// refuses, what goes out retained on connecting, and what follows a change from any road.

#include "gateways/MqttSession.h"
#include "presets/PresetList.h"
#include "protocol/TextUtils.h"
#include "settings/MqttSettings.h"
#include "support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

using namespace ostrel;
using ostrel::test::bytes;

namespace ostrel {
// Failures show the messages as text.
void PrintTo(const MqttMessage& m, std::ostream* os) {
    *os << m.topic.constData() << " = \"" << m.payload.constData() << "\"" << (m.retain ? " retained" : "");
}
} // namespace ostrel

namespace {

// A matrix of 16 inputs by 8 outputs, identifier "A", output 4 locked, inputs named (two of them
// alike, one with a name that is a number), three presets; the line is open. Every byte sent and
// every message published is kept.
struct Fixture {
    QList<QByteArray> sent;
    QList<MqttMessage> published;
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    PresetList presets;
    MqttSession session{router, {"hall", "2.1.0"},
                        [this](const MqttMessage& m) { published.append(m); }};

    Fixture() {
        router.setDimensions({16, 8}, "AV-16x8");
        router.setDeviceIdText("A");
        PortNames names;
        names.inputs = {{1, "Camera"}, {2, "PC"}, {3, "PC"}, {5, "7"}};
        names.outputs = {{1, "Projector"}};
        names.lockedOutputs = {4};
        router.setNames(names);
        router.setLink("open", "COM1");
        presets.replaceAll({{"Morning", "1 1 2 2<", {}}, {"Keeps air", "3 2 4 3 [", {}},
                            {"Only air", "4 1", {}}});
        session.setPresets(&presets);
        // The matrix has answered the model and the routing queries.
        session.matrixAnswered("A:AV-16x8");
        session.matrixAnswered("A:0102030405060708");
    }

    void connect() {
        session.connected();
        published.clear();
    }
    QList<MqttMessage> on(QByteArrayView suffix) const {
        QList<MqttMessage> found;
        for (const MqttMessage& m : published)
            if (m.topic == "ostrel/hall/" + suffix.toByteArray()) found.append(m);
        return found;
    }
    QJsonObject config(QByteArrayView entity) const {
        for (const MqttMessage& m : published)
            if (m.topic == "homeassistant/select/hall_" + entity.toByteArray() + "/config")
                return QJsonDocument::fromJson(m.payload).object();
        return {};
    }
};

TEST(MqttSession, CommandsSwitchThroughTheCoreOrAreRefusedWithOneErrorLine) {
    const QByteArray megabyte(1024 * 1024, '1');
    struct Case {
        const char* probe;
        QByteArray suffix, payload;
        QByteArray bytes; // what reaches the line; empty: nothing may
        const char* error; // part of the one error line; nullptr: no error line
        bool retained = false;
    } cases[] = {
        {"a number", "output/3/input/set", "5", "A03<05!", nullptr},
        {"blanks and a line end around it", "output/3/input/set", " 5\r\n", "A03<05!", nullptr},
        {"a name", "output/3/input/set", "Camera", "A03<01!", nullptr},
        {"the label of an input whose name is shared", "output/3/input/set", "Input 2",
         "A03<02!", nullptr},
        {"a name that is a number is taken as the number", "output/3/input/set", "7", "A03<07!",
         nullptr},
        {"the last input", "output/8/input/set", "16", "A08<16!", nullptr},
        {"an output with leading zero", "output/03/input/set", "1", "A03<01!", nullptr},
        {"a name two inputs share", "output/3/input/set", "PC", {}, "names more than one input"},
        {"no such name", "output/3/input/set", "Kamera", {}, "is no input number or name"},
        {"a name differing in case", "output/3/input/set", "camera", {}, "no input number or name"},
        {"input 0", "output/3/input/set", "0", {}, "out of range (1..16)"},
        {"input above the matrix", "output/3/input/set", "17", {}, "out of range (1..16)"},
        {"a number too long for any port", "output/3/input/set", "99999999999", {},
         "out of range"},
        {"a negative number", "output/3/input/set", "-1", {}, "is no input number or name"},
        {"an empty payload", "output/3/input/set", "", {}, "is no input number or name"},
        {"a megabyte", "output/3/input/set", megabyte, {}, "payload of 1048576 bytes"},
        {"a locked output", "output/4/input/set", "1", {}, "output 4: locked"},
        {"output 0", "output/0/input/set", "1", {}, "no such output (1..8)"},
        {"an output above the matrix", "output/9/input/set", "1", {}, "no such output (1..8)"},
        {"an output that is no number", "output/x/input/set", "1", {}, "no such output"},
        {"a retained command", "output/3/input/set", "5", {}, "retained command", true},
        {"a preset by name", "preset/set", "Morning", bytes({'A', 1, 1, 2, 2, '<', '#'}), nullptr},
        {"a preset by number, its locked pair left out", "preset/set", "2",
         bytes({'A', 3, 2, '[', '#'}), "locked outputs left out: 4"},
        {"a preset of locked outputs only", "preset/set", "Only air", {},
         "every output is locked (4)"},
        {"no such preset", "preset/set", "Evening", {}, "no such preset"},
        {"preset 0", "preset/set", "0", {}, "no such preset"},
        {"a preset by a megabyte", "preset/set", megabyte, {}, "no such preset"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        Fixture f;
        f.connect();
        f.session.handle("ostrel/hall/" + c.suffix, c.payload, c.retained);
        EXPECT_EQ(f.sent, c.bytes.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{c.bytes});
        const QList<MqttMessage> errors = f.on("error");
        if (!c.error) {
            EXPECT_TRUE(errors.isEmpty()) << errors.value(0).payload.constData();
            continue;
        }
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].payload.contains(c.error)) << errors[0].payload.constData();
        EXPECT_FALSE(errors[0].retain);
        EXPECT_FALSE(errors[0].payload.contains('\n'));
        EXPECT_LT(errors[0].payload.size(), 200); // the megabyte is not echoed
    }
}

TEST(MqttSession, CommandsWhileTheLineIsNotOpenAreRefusedNotQueued) {
    for (const char* state : {"waiting", "closed"}) {
        SCOPED_TRACE(state);
        Fixture f;
        f.router.setLink(state, "COM1");
        f.connect();
        f.session.handle("ostrel/hall/output/3/input/set", "5");
        f.session.handle("ostrel/hall/preset/set", "1");
        const QList<MqttMessage> errors = f.on("error");
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors[0].payload.contains(QByteArray("line to the matrix is ") + state));
        // Back open: nothing held back goes out.
        f.router.setLink("open", "COM1");
        EXPECT_TRUE(f.sent.isEmpty());
    }
}

TEST(MqttSession, ConnectingPublishesStateNamesLocksAndDiscoveryRetained) {
    Fixture f;
    f.router.handleReply("A:0102030405060708");
    EXPECT_TRUE(f.published.isEmpty()) << "published before the broker took the connection";
    f.session.connected();
    ASSERT_FALSE(f.published.isEmpty());
    EXPECT_EQ(f.published.first(), (MqttMessage{"ostrel/hall/availability", "online", true}));
    for (const MqttMessage& m : f.published)
        EXPECT_TRUE(m.retain) << m.topic.constData();
    for (int o = 1; o <= 8; ++o)
        EXPECT_EQ(f.on("output/" + QByteArray::number(o) + "/input"),
                  (QList<MqttMessage>{{"ostrel/hall/output/" + QByteArray::number(o) + "/input",
                                       QByteArray::number(o), true}}));
    EXPECT_EQ(f.on("names").value(0).payload,
              R"({"inputs":{"1":"Camera","2":"PC","3":"PC","5":"7"},"outputs":{"1":"Projector"}})");
    EXPECT_EQ(f.on("locks").value(0).payload, "[4]");
    EXPECT_EQ(f.session.offline(), (MqttMessage{"ostrel/hall/availability", "offline", true}));

    const QJsonObject out1 = f.config("out1");
    EXPECT_EQ(out1["name"].toString(), "Projector");
    EXPECT_EQ(out1["unique_id"].toString(), "hall_out1");
    EXPECT_EQ(out1["state_topic"].toString(), "ostrel/hall/output/1/input");
    EXPECT_EQ(out1["command_topic"].toString(), "ostrel/hall/output/1/input/set");
    // Available while the server is on the broker and its matrix is there.
    EXPECT_EQ(out1["availability"].toArray(),
              (QJsonArray{QJsonObject{{"topic", "ostrel/hall/availability"}},
                          QJsonObject{{"topic", "ostrel/hall/link"}}}));
    EXPECT_EQ(out1["availability_mode"].toString(), "all");
    const QJsonArray options = out1["options"].toArray();
    ASSERT_EQ(options.size(), 16);
    EXPECT_EQ(options[0].toString(), "Camera");
    EXPECT_EQ(options[1].toString(), "Input 2"); // two inputs are called "PC"
    EXPECT_EQ(options[4].toString(), "Input 5"); // "7" would read as input 7
    EXPECT_TRUE(out1["value_template"].toString().startsWith(
        R"({% set m = {"1": "Camera", "2": "Input 2", )"));
    EXPECT_TRUE(out1["command_template"].toString().startsWith(
        R"({% set m = {"Camera": "1", "Input 2": "2", )"));
    // A state that names no input (0: not known) is no option: "None" to Home Assistant. A
    // command that is no label goes on as it is.
    EXPECT_TRUE(out1["value_template"].toString().endsWith(
        R"(} %}{{ m[value] if value in m else "None" }})"));
    EXPECT_TRUE(out1["command_template"].toString().endsWith(
        "} %}{{ m[value] if value in m else value }}"));
    EXPECT_EQ(out1["default_entity_id"].toString(), "select.hall_out1");
    EXPECT_FALSE(out1.contains("object_id"));
    const QJsonObject device = out1["device"].toObject();
    EXPECT_EQ(device["identifiers"].toArray().first().toString(), "ostrel_hall");
    EXPECT_EQ(device["model"].toString(), "AV-16x8");
    EXPECT_EQ(device["sw_version"].toString(), "2.1.0");
    EXPECT_EQ(f.config("out2")["name"].toString(), "Output 2");
    EXPECT_TRUE(f.config("out9").isEmpty());

    const QJsonObject presets = f.config("preset");
    EXPECT_EQ(presets["command_topic"].toString(), "ostrel/hall/preset/set");
    EXPECT_EQ(presets["options"].toArray(), (QJsonArray{"Morning", "Keeps air", "Only air"}));
    EXPECT_FALSE(presets.contains("state_topic"));
}

TEST(MqttSession, TemplateLiteralsEscapeWhatCouldEndThemOrOpenATag) {
    Fixture f;
    PortNames names;
    names.inputs = {{1, QString::fromUtf8("演播室")}, {2, R"(a"b}}{%c)"}};
    f.router.setNames(names);
    f.session.connected();
    const QString value = f.config("out1")["value_template"].toString();
    EXPECT_TRUE(value.contains(R"("1": "\u6f14\u64ad\u5ba4")")) << value.toStdString();
    EXPECT_TRUE(value.contains(R"("2": "a\u0022b\u007d\u007d\u007b\u0025c")")) << value.toStdString();
    EXPECT_EQ(value.count("{%"), 1);
    EXPECT_EQ(value.count("}}"), 1);
}

TEST(MqttSession, EveryRoadsChangeIsPublishedForTheOutputsThatChanged) {
    Fixture f;
    f.router.handleReply("A:0102030405060708");
    f.connect();
    f.router.switchCell(2, 6, SwitchMode::All, Origin::Browser);
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/output/2/input", "6", true}}));
    f.published.clear();
    f.router.switchCell(3, 9, SwitchMode::AudioOnly, Origin::Grid); // the video stays
    EXPECT_TRUE(f.published.isEmpty());
    f.session.handle("ostrel/hall/output/5/input/set", "Camera");
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/output/5/input", "1", true}}));
    f.published.clear();
    f.router.handleReply("A:0102030405060708"); // the matrix's word: both back
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/output/2/input", "2", true},
                                               {"ostrel/hall/output/5/input", "5", true}}));
}

TEST(MqttSession, NamesLocksDimensionsAndHomeAssistantsReturnRepublish) {
    Fixture f;
    f.connect();
    f.router.setLocked(2, true);
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/locks", "[2,4]", true}}));

    f.published.clear();
    PortNames names = f.router.names();
    names.inputs[4] = "Lectern";
    f.router.setNames(names);
    EXPECT_EQ(f.on("names").size(), 1);
    EXPECT_EQ(f.config("out8")["options"].toArray()[3].toString(), "Lectern");

    f.published.clear();
    f.session.handle("homeassistant/status", "offline");
    EXPECT_TRUE(f.published.isEmpty());
    f.session.handle("homeassistant/status", "online");
    EXPECT_EQ(f.published.size(), 9); // eight outputs and the presets

    // A smaller matrix: the outputs it lacks lose their entity and their state.
    f.published.clear();
    f.router.setDimensions({4, 6}, "AV-4x6");
    EXPECT_EQ(f.on("output/7/input"), (QList<MqttMessage>{{"ostrel/hall/output/7/input", {}, true}}));
    for (const char* gone : {"out7", "out8"})
        EXPECT_TRUE(std::any_of(f.published.begin(), f.published.end(), [&](const MqttMessage& m) {
            return m.topic == QByteArray("homeassistant/select/hall_") + gone + "/config" &&
                   m.payload.isEmpty() && m.retain;
        })) << gone;
    EXPECT_EQ(f.config("out6")["options"].toArray().size(), 4);

    // Gone from the broker: nothing is published until it is back, and then everything.
    f.session.disconnected();
    f.published.clear();
    f.router.switchCell(1, 2, SwitchMode::All, Origin::Grid);
    f.router.setLocked(3, true);
    EXPECT_TRUE(f.published.isEmpty());
    f.session.connected();
    EXPECT_EQ(f.on("output/1/input").value(0).payload, "2");
    EXPECT_EQ(f.on("locks").value(0).payload, "[2,3,4]");
}

// Until the matrix has answered, its dimensions and routing are the program's guess: nothing of
// them goes to the broker, so what the broker retained stays. The model's answer brings the
// discovery, the routing's answer the routing.
TEST(MqttSession, DimensionsAndRoutingArePublishedOnlyOnceTheMatrixHasSaidThem) {
    Router router{Router::Line{[](const QByteArray&, bool, Ask) {}, [] { return false; }}};
    router.setDimensions({4, 2}, "VGA-4x2"); // the guess a fresh program starts with
    router.setLink("open", "COM1");
    QList<MqttMessage> published;
    MqttSession session(router, {"hall", "2.1.0"},
                        [&](const MqttMessage& m) { published.append(m); });
    session.connected();
    QStringList topics;
    for (const MqttMessage& m : published)
        topics << QString::fromUtf8(m.topic);
    EXPECT_EQ(topics, (QStringList{"ostrel/hall/availability", "ostrel/hall/link",
                                   "ostrel/hall/names", "ostrel/hall/locks"}));

    // A switch of this program's own is known for its output.
    published.clear();
    router.switchCell(2, 3, SwitchMode::All, Origin::Grid);
    EXPECT_EQ(published, (QList<MqttMessage>{{"ostrel/hall/output/2/input", "3", true}}));

    published.clear();
    router.setDimensions({16, 8}, "AV-16x8");
    session.matrixAnswered("A:AV-16x8\r\n");
    ASSERT_EQ(published.size(), 8) << testing::PrintToString(published);
    for (const MqttMessage& m : published)
        EXPECT_TRUE(m.topic.startsWith("homeassistant/select/hall_out")) << m.topic.constData();
    EXPECT_TRUE(published.last().payload.contains("AV-16x8"));

    // The routing's answer, read by the core first (the service hands it over queued): every
    // output once, but output 2, which the broker has as the reply says already.
    published.clear();
    router.handleReply("A:0203040506070809");
    session.matrixAnswered("A:0203040506070809");
    ASSERT_EQ(published.size(), 7) << testing::PrintToString(published);
    for (int o = 1; o <= 8; ++o) {
        if (o == 2) continue;
        const QByteArray topic = "ostrel/hall/output/" + QByteArray::number(o) + "/input";
        EXPECT_EQ(std::count_if(published.begin(), published.end(),
                                [&](const MqttMessage& m) {
                                    return m == MqttMessage{topic, QByteArray::number(o + 1), true};
                                }),
                  1)
            << o;
    }
}

// A port-list switch (a preset, a salvo, a take of many routes) leaves the routing record to the
// matrix's word and shows its routes as pending: they reach the broker at once all the same.
TEST(MqttSession, PendingRoutesArePublishedAtOnce) {
    Fixture f;
    f.router.handleReply("A:0102030405060708");
    f.connect();
    ASSERT_TRUE(f.router.switchPortList("5 9 6 10<", Origin::Preset).sent());
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/output/5/input", "9", true},
                                               {"ostrel/hall/output/6/input", "10", true}}));
    f.published.clear();
    f.router.handleReply("A:0102030409060708"); // output 5 confirmed, output 6 refused
    EXPECT_EQ(f.published, (QList<MqttMessage>{{"ostrel/hall/output/6/input", "6", true}}));
}

// The matrix link's availability follows the line: while the device is gone every entity is
// unavailable in Home Assistant, and available again when it is back.
TEST(MqttSession, TheLinksAvailabilityFollowsTheLine) {
    Fixture f;
    f.connect();
    f.router.setLineDown(true);
    f.router.setLink("waiting", "COM1");
    EXPECT_EQ(f.on("link"), (QList<MqttMessage>{{"ostrel/hall/link", "offline", true}}));
    f.published.clear();
    f.router.setLineDown(false);
    f.router.setLink("open", "COM1");
    EXPECT_EQ(f.on("link"), (QList<MqttMessage>{{"ostrel/hall/link", "online", true}}));
    f.published.clear();
    f.session.disconnected();
    f.session.connected();
    EXPECT_EQ(f.on("link"), (QList<MqttMessage>{{"ostrel/hall/link", "online", true}}));
}

// Every option is one input or one preset, whatever the names: names alike, numbers, "None"
// (which Home Assistant reads as no option) and names in the form of another port's label each
// give way to a numbered label, and a `set` with any label reaches its port.
TEST(MqttSession, OptionLabelsAreUniqueAndEachReachesItsPort) {
    Fixture f;
    PortNames names;
    names.inputs = {{1, "Input 3"}, {2, "None"}, {4, "PC"}, {5, " PC "}, {6, "12"},
                    {7, "Input 9 (None)"}, {8, "Camera"}, {9, "Input 2x"}};
    f.router.setNames(names);
    f.presets.replaceAll({{"Morning", "1 1<", {}}, {"Morning", "2 2<", {}}, {"None", "3 3<", {}},
                          {"Preset 1", "1 2<", {}}, {"5", "2 1<", {}}, {"Empty", "", {}}});
    f.session.connected();
    const QStringList expectedInputs = {"Input 1", "Input 2 (None)", "Input 3", "Input 4",
                                        "Input 5", "Input 6", "Input 7", "Camera", "Input 2x",
                                        "Input 10"};
    const QJsonArray options = f.config("out1")["options"].toArray();
    ASSERT_EQ(options.size(), 16);
    for (int i = 1; i <= expectedInputs.size(); ++i)
        EXPECT_EQ(options[i - 1].toString(), expectedInputs[i - 1]) << "input " << i;
    EXPECT_EQ(f.config("preset")["options"].toArray(),
              (QJsonArray{"Preset 1", "Preset 2", "Preset 3 (None)", "Preset 4", "Preset 5"}));
    QSet<QString> seen;
    for (const QJsonValue option : options)
        EXPECT_TRUE(!seen.contains(option.toString()) && (seen.insert(option.toString()), true))
            << option.toString().toStdString();
    // What Home Assistant sends for an option is the label's number, through the command
    // template; a label sent as it is reaches the same port.
    for (int i = 1; i <= 16; ++i) {
        f.sent.clear();
        f.session.handle("ostrel/hall/output/3/input/set", options[i - 1].toString().toUtf8());
        EXPECT_EQ(f.sent.value(0), QByteArray("A03<") + (i < 10 ? "0" : "") +
                                       QByteArray::number(i) + "!")
            << options[i - 1].toString().toStdString();
    }
    f.sent.clear();
    f.session.handle("ostrel/hall/preset/set", "Preset 3 (None)");
    EXPECT_EQ(f.sent, QList<QByteArray>{bytes({'A', 3, 3, '<', '#'})});
}

// However many birth messages Home Assistant sends, discovery goes out at most once a second:
// the first at once, all the others together at the end of the second. A change of the preset
// list sends the one config it changes.
TEST(MqttSession, BirthMessagesAreAnsweredAtMostOnceASecond) {
    Fixture f;
    f.connect();
    const auto rounds = [&] { return f.config("out1").isEmpty() ? 0 : int(std::count_if(
        f.published.begin(), f.published.end(), [](const MqttMessage& m) {
            return m.topic == "homeassistant/select/hall_out1/config";
        })); };
    for (int i = 0; i < 1000; ++i)
        f.session.handle("homeassistant/status", "online");
    EXPECT_EQ(rounds(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rounds() == 2; }, 5000));
    EXPECT_EQ(f.published.size(), 2 * 9);

    f.published.clear();
    f.presets.setEntry(2, {"Evening", "3 2 4 3 [", {}});
    ASSERT_EQ(f.published.size(), 1);
    EXPECT_EQ(f.published[0].topic, "homeassistant/select/hall_preset/config");
    EXPECT_EQ(f.config("preset")["options"].toArray(),
              (QJsonArray{"Morning", "Evening", "Only air"}));
}

TEST(MqttNames, NodeSlugKeepsLowerCaseLettersDigitsAndUnderscores) {
    const QPair<QString, QString> cases[] = {
        {"Hall", "hall"},
        {"Main Hall 2", "main_hall_2"},
        {"  --Studio/B--  ", "studio_b"},           // runs of others are one underscore, none at the ends
        {"a__b", "a__b"},                             // underscores are kept as they are
        {"+/#", ""},                                  // the topic wildcards never reach a topic
        {QString::fromUtf8("演播室 A"), "a"},          // letters beyond ASCII are left out
        {QString::fromUtf8("Ünïcode"), "n_code"},
    };
    for (const auto& [name, slug] : cases)
        EXPECT_EQ(NodeSlug(name), slug) << name.toStdString();
}

TEST(MqttNames, BrokerAddressesParseAsMqttOrMqtts) {
    struct Case {
        const char* text;
        bool ok, tls;
        const char* host;
        int port;
    } cases[] = {
        {"mqtt://broker.example:1884", true, false, "broker.example", 1884},
        {"mqtt://127.0.0.1", true, false, "127.0.0.1", 1883},
        {"mqtts://broker", true, true, "broker", 8883},
        {"mqtt://[::1]:1883", true, false, "::1", 1883},
        {"mqtt://broker/", true, false, "broker", 1883},
        {"http://broker:1883", false, false, "", 0},      // another scheme
        {"broker:1883", false, false, "", 0},             // no scheme
        {"mqtt://user:secret@broker", false, false, "", 0}, // a password in the address
        {"mqtt://broker:0", false, false, "", 0},
        {"mqtt://broker:65536", false, false, "", 0},
        {"mqtt://broker:", false, false, "", 0},
        {"mqtt://broker/topic", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ParseMqttUrl(c.text);
        ASSERT_EQ(url.has_value(), c.ok);
        if (!url) continue;
        EXPECT_EQ(url->tls, c.tls);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
    }
}

TEST(MqttNames, PasswordFilesLoseOneLineEndAndRefuseWhatIsNoPassword) {
    QTemporaryDir dir;
    const QString path = dir.filePath("password");
    const QPair<QByteArray, QByteArray> cases[] = {
        {"s3cret", "s3cret"}, {"s3cret\n", "s3cret"}, {"s3cret\r\n", "s3cret"},
        {" s3 cret \n\n", " s3 cret \n"}, {"", ""}};
    for (const auto& [content, password] : cases) {
        test::writeFile(path, content);
        QString error;
        EXPECT_EQ(ReadPasswordFile(path, &error), std::optional<QByteArray>(password));
    }
    QString error;
    EXPECT_FALSE(ReadPasswordFile(dir.filePath("missing"), &error));
    EXPECT_FALSE(error.isEmpty());
    test::writeFile(path, QByteArray(4097, 'x'));
    EXPECT_FALSE(ReadPasswordFile(path, &error));
    EXPECT_TRUE(error.contains("4 KiB")) << error.toStdString();
}

} // namespace

// The router protocol without sockets: a block in, the answer and the bytes for the line out, and
// what every other client is told afterwards.

#include "gateways/VideohubGateway.h"
#include "protocol/TextUtils.h"
#include "routing/Router.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::bytes;

namespace {

// A matrix of `dims` (16 inputs by 8 outputs unless told), identifier "A", routed 1:1 by its
// last status reply; two clients whose status blocks are kept, and every byte for the line.
struct Fixture {
    QList<QByteArray> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    std::unique_ptr<VideohubGateway> gateway;
    QByteArray toA, toB;
    std::unique_ptr<VideohubSession> a, b;

    explicit Fixture(MatrixDimensions dims = {16, 8}, SwitchMode level = SwitchMode::All) {
        router.setDimensions(dims, "AV-16x8");
        router.setDeviceIdText("A");
        QByteArray status = "A:";
        for (int o = 1; o <= dims.outputs; ++o)
            status += QByteArray::number(o % 100).rightJustified(2, '0');
        router.handleReply(status);
        gateway = std::make_unique<VideohubGateway>(
            router, VideohubGateway::Options{level, "0A1B2C3D4E5F"});
        gateway->matrixAnswered(status);
        QCoreApplication::processEvents(); // told to nobody yet
        a = gateway->open([this](const QByteArray& bytes) { toA += bytes; });
        b = gateway->open([this](const QByteArray& bytes) { toB += bytes; });
    }
    ~Fixture() {
        a.reset();
        b.reset();
    }

    static VideohubBlock block(const QByteArray& header, QList<QByteArray> lines = {}) {
        return {header, std::move(lines), false};
    }
    // Lets the status blocks go out, and takes what each client got since the last call.
    std::pair<QByteArray, QByteArray> told() {
        QCoreApplication::processEvents();
        return {std::exchange(toA, {}), std::exchange(toB, {})};
    }
};

TEST(VideohubSession, PreludeListsTheMatrixAsItIsKnown) {
    Fixture f({4, 3});
    PortNames names;
    names.inputs = {{2, "摄像机 2"}};
    names.outputs = {{3, "Projector"}};
    names.lockedOutputs = {2};
    f.router.setNames(names);
    f.router.handleReply("A:040102");
    f.router.setDimensions({4, 3}, "");
    ASSERT_TRUE(f.b->handle(Fixture::block("VIDEO OUTPUT LOCKS:", {"0 O"})).startsWith("ACK"));
    EXPECT_EQ(f.a->prelude(), QByteArray("PROTOCOL PREAMBLE:\n"
                                         "Version: 2.8\n\n"
                                         "VIDEOHUB DEVICE:\n"
                                         "Device present: true\n"
                                         "Model name: Ostrel 4x3\n"
                                         "Unique ID: 0A1B2C3D4E5F\n"
                                         "Video inputs: 4\n"
                                         "Video processing units: 0\n"
                                         "Video outputs: 3\n"
                                         "Video monitoring outputs: 0\n"
                                         "Serial ports: 0\n\n"
                                         "INPUT LABELS:\n"
                                         "0 Input 1\n1 摄像机 2\n2 Input 3\n3 Input 4\n\n"
                                         "OUTPUT LABELS:\n"
                                         "0 Output 1\n1 Output 2\n2 Projector\n\n"
                                         "VIDEO OUTPUT LOCKS:\n"
                                         "0 L\n1 L\n2 U\n\n"
                                         "VIDEO OUTPUT ROUTING:\n"
                                         "0 3\n1 0\n2 1\n\n"
                                         "CONFIGURATION:\n"
                                         "Take Mode: false\n\n"
                                         "END PRELUDE:\n\n"));
    EXPECT_TRUE(f.b->prelude().contains("VIDEO OUTPUT LOCKS:\n0 O\n1 L\n2 U\n\n"));
    // A model the matrix told is its name.
    f.router.setMatrixKind("VGA-16x8");
    EXPECT_TRUE(f.a->prelude().contains("Model name: VGA-16x8\n"));
}

// Every routing block: the answer, the bytes on the line, and the status block both clients get.
TEST(VideohubSession, RoutingBlocksBecomeOneSwitchOrNothing) {
    struct Row {
        const char* probe;
        SwitchMode level;
        QList<QByteArray> lines;
        QByteArray answer;
        QList<QByteArray> line;
        QByteArray status; // to every client; empty: nothing
    };
    const QList<Row> rows = {
        {"one route: the character-code command, ports from 1",
         SwitchMode::All,
         {"3 5"},
         "ACK\n\n",
         {"A04<06!"},
         "VIDEO OUTPUT ROUTING:\n3 5\n\n"},
        {"a route that changes nothing is still confirmed",
         SwitchMode::All,
         {"2 2"},
         "ACK\n\n",
         {"A03<03!"},
         "VIDEO OUTPUT ROUTING:\n2 2\n\n"},
        {"video only by choice",
         SwitchMode::VideoOnly,
         {"0 15"},
         "ACK\n\n",
         {"A01[16!"},
         "VIDEO OUTPUT ROUTING:\n0 15\n\n"},
        {"several lines: one binary switch in their order",
         SwitchMode::All,
         {"7 0", "1 9", "4 4"},
         "ACK\n\n",
         {bytes({'A', 8, 1, 2, 10, 5, 5, '<', '#'})},
         "VIDEO OUTPUT ROUTING:\n1 9\n4 4\n7 0\n\n"},
        {"several lines, video only",
         SwitchMode::VideoOnly,
         {"0 1", "1 0"},
         "ACK\n\n",
         {bytes({'A', 1, 2, 2, 1, '[', '#'})},
         "VIDEO OUTPUT ROUTING:\n0 1\n1 0\n\n"},
        {"output beyond the matrix", SwitchMode::All, {"8 0"}, "NAK\n\n", {}, {}},
        {"input beyond the matrix", SwitchMode::All, {"0 16"}, "NAK\n\n", {}, {}},
        {"one bad line refuses the good ones", SwitchMode::All, {"0 1", "1 x"}, "NAK\n\n", {}, {}},
        {"a sign is no port", SwitchMode::All, {"-1 2"}, "NAK\n\n", {}, {}},
        {"no input", SwitchMode::All, {"3"}, "NAK\n\n", {}, {}},
        {"two spaces", SwitchMode::All, {"3  5"}, "NAK\n\n", {}, {}},
        {"a third field", SwitchMode::All, {"3 5 7"}, "NAK\n\n", {}, {}},
        {"output locked by the program", SwitchMode::All, {"0 1", "5 1"}, "NAK\n\n", {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        Fixture f({16, 8}, row.level);
        f.router.setLocked(6, true);
        f.told();
        EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", row.lines)), row.answer);
        EXPECT_EQ(f.sent, row.line);
        const auto [toA, toB] = f.told();
        EXPECT_EQ(toA, row.status);
        EXPECT_EQ(toB, row.status);
    }
}

// Labels are the port names: a whole block is stored or nothing of it.
TEST(VideohubSession, LabelBlocksAreStoredWholeOrRefused) {
    Fixture f;
    f.told();
    EXPECT_EQ(f.a->handle(Fixture::block("INPUT LABELS:", {"0 Camera one", "15 讲台"})), "ACK\n\n");
    EXPECT_EQ(f.router.names().inputName(1), "Camera one");
    EXPECT_EQ(f.router.names().inputName(16), "讲台");
    auto [toA, toB] = f.told();
    EXPECT_EQ(toA, "INPUT LABELS:\n0 Camera one\n15 讲台\n\n");
    EXPECT_EQ(toB, toA);

    const QList<std::pair<const char*, QByteArray>> refused = {
        {"33 characters", "1 " + QByteArray(33, 'x')},
        {"port beyond the matrix", "8 Far"},
        {"no space", "1"},
        {"not UTF-8", bytes({'1', ' ', char(0xC3), '(', 'x'})},
        {"control character", "1 a\tb"},
    };
    for (const auto& [probe, line] : refused) {
        SCOPED_TRACE(probe);
        EXPECT_EQ(f.a->handle(Fixture::block("OUTPUT LABELS:", {"0 Stage", line})), "NAK\n\n");
        EXPECT_TRUE(f.router.names().outputs.isEmpty());
    }
    // 32 characters are the limit; an empty label gives the port its plain name back.
    EXPECT_EQ(f.b->handle(Fixture::block("OUTPUT LABELS:", {"1 " + QByteArray(32, 'y'), "0 "})),
              "ACK\n\n");
    EXPECT_EQ(f.router.names().outputName(2), QString(32, 'y'));
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toA, "OUTPUT LABELS:\n0 Output 1\n1 " + QByteArray(32, 'y') + "\n\n");
    // Names given elsewhere (the names dialog) reach every client too.
    PortNames names = f.router.names();
    names.inputs.insert(3, "Podium");
    f.router.setNames(names);
    EXPECT_EQ(f.told().first, "INPUT LABELS:\n2 Podium\n\n");
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(VideohubSession, LocksAreOwnedSeenAndEnforced) {
    Fixture f;
    f.router.setLocked(8, true); // the program's own: output 7 on this protocol
    f.told();
    EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT LOCKS:", {"2 O", "3 O"})), "ACK\n\n");
    auto [toA, toB] = f.told();
    EXPECT_EQ(toA, "VIDEO OUTPUT LOCKS:\n2 O\n3 O\n\n");
    EXPECT_EQ(toB, "VIDEO OUTPUT LOCKS:\n2 L\n3 L\n\n");

    struct Row {
        const char* probe;
        VideohubSession* session;
        QByteArray header;
        QList<QByteArray> lines;
        QByteArray answer;
    };
    const QList<Row> rows = {
        {"route to another's lock", f.b.get(), "VIDEO OUTPUT ROUTING:", {"2 9"}, "NAK\n\n"},
        {"unlock another's lock", f.b.get(), "VIDEO OUTPUT LOCKS:", {"2 U"}, "NAK\n\n"},
        {"take another's lock", f.b.get(), "VIDEO OUTPUT LOCKS:", {"3 O"}, "NAK\n\n"},
        {"take the program's lock", f.a.get(), "VIDEO OUTPUT LOCKS:", {"7 O"}, "NAK\n\n"},
        {"unlock the program's lock", f.a.get(), "VIDEO OUTPUT LOCKS:", {"7 U"}, "NAK\n\n"},
        {"force the program's lock", f.b.get(), "VIDEO OUTPUT LOCKS:", {"7 F"}, "NAK\n\n"},
        {"route to the program's lock", f.a.get(), "VIDEO OUTPUT ROUTING:", {"7 1"}, "NAK\n\n"},
        {"unknown letter", f.a.get(), "VIDEO OUTPUT LOCKS:", {"1 X"}, "NAK\n\n"},
        {"lock beyond the matrix", f.a.get(), "VIDEO OUTPUT LOCKS:", {"8 O"}, "NAK\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        EXPECT_EQ(row.session->handle(Fixture::block(row.header, row.lines)), row.answer);
    }
    EXPECT_TRUE(f.sent.isEmpty());
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toA + toB, "");

    // The owner routes through its own lock; a route the program locks later is refused.
    EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"2 9"})), "ACK\n\n");
    EXPECT_EQ(f.sent, QList<QByteArray>{"A03<10!"});
    f.router.setLocked(1, true);
    EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"0 9"})), "NAK\n\n");
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toB, "VIDEO OUTPUT LOCKS:\n0 L\n\nVIDEO OUTPUT ROUTING:\n2 9\n\n");

    // Force takes another's lock away; a connection's locks go with it.
    EXPECT_EQ(f.b->handle(Fixture::block("VIDEO OUTPUT LOCKS:", {"2 F"})), "ACK\n\n");
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toA, "VIDEO OUTPUT LOCKS:\n2 U\n\n");
    EXPECT_EQ(f.b->handle(Fixture::block("VIDEO OUTPUT LOCKS:", {"2 O"})), "ACK\n\n");
    f.told();
    f.b.reset();
    EXPECT_EQ(f.told().first, "VIDEO OUTPUT LOCKS:\n2 U\n\n");
    EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT LOCKS:")),
              "ACK\n\nVIDEO OUTPUT LOCKS:\n0 L\n1 U\n2 U\n3 O\n4 U\n5 U\n6 U\n7 L\n\n");
}

TEST(VideohubSession, OtherBlocksAreAnsweredAndNeverEndTheConversation) {
    Fixture f({4, 2});
    struct Row {
        const char* probe;
        VideohubBlock block;
        QByteArray answer;
    };
    const QList<Row> rows = {
        {"ping", Fixture::block("PING:"), "ACK\n\n"},
        {"the whole routing", Fixture::block("VIDEO OUTPUT ROUTING:"),
         "ACK\n\nVIDEO OUTPUT ROUTING:\n0 0\n1 1\n\n"},
        {"the input labels", Fixture::block("INPUT LABELS:"),
         "ACK\n\nINPUT LABELS:\n0 Input 1\n1 Input 2\n2 Input 3\n3 Input 4\n\n"},
        {"the preamble", Fixture::block("PROTOCOL PREAMBLE:"),
         "ACK\n\nPROTOCOL PREAMBLE:\nVersion: 2.8\n\n"},
        {"take mode stays off", Fixture::block("CONFIGURATION:", {"Take Mode: false"}),
         "ACK\n\nCONFIGURATION:\nTake Mode: false\n\n"},
        {"take mode is not offered", Fixture::block("CONFIGURATION:", {"Take Mode: true"}),
         "NAK\n\n"},
        {"unknown block", Fixture::block("VIDEO MONITORING OUTPUT ROUTING:", {"0 1"}), "NAK\n\n"},
        {"a device cannot be told what it is", Fixture::block("VIDEOHUB DEVICE:", {"x"}),
         "NAK\n\n"},
        {"binary garbage", Fixture::block(bytes({char(0xFF), 0, 1, ':'}), {"\x01\x02"}), "NAK\n\n"},
        {"over a thousand lines", {"VIDEO OUTPUT ROUTING:", {}, true}, "NAK\n\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        EXPECT_EQ(f.a->handle(row.block), row.answer);
    }
    EXPECT_TRUE(f.sent.isEmpty());
}

TEST(VideohubFramer, CutsBlocksWithinBounds) {
    VideohubFramer framer;
    QList<VideohubBlock> blocks;
    // Split anywhere, CR LF or LF, empty lines between blocks skipped.
    const QByteArray stream = "\r\nPING:\r\n\r\nVIDEO OUTPUT ROUTING:\n1 2\r\n3 4\n\n";
    for (const char c : stream)
        ASSERT_TRUE(framer.feed(QByteArrayView(&c, 1), blocks));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[0].header, "PING:");
    EXPECT_TRUE(blocks[0].lines.isEmpty());
    EXPECT_EQ(blocks[1].lines, (QList<QByteArray>{"1 2", "3 4"}));

    // 1001 lines: read to the end, marked, kept no line; the next block is whole.
    blocks.clear();
    QByteArray big = "VIDEO OUTPUT ROUTING:\n";
    for (int i = 0; i <= VideohubFramer::MaxBlockLines; ++i)
        big += "0 0\n";
    ASSERT_TRUE(framer.feed(big + "\nPING:\n\n", blocks));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].oversized);
    EXPECT_TRUE(blocks[0].lines.isEmpty());
    EXPECT_FALSE(blocks[1].oversized);

    // 4096 bytes make a line; one more, with or without its end in sight, end the stream.
    blocks.clear();
    EXPECT_TRUE(framer.feed(QByteArray(VideohubFramer::MaxLineBytes, 'x') + "\n\n", blocks));
    EXPECT_EQ(blocks.size(), 1);
    VideohubFramer endless;
    EXPECT_TRUE(endless.feed(QByteArray(4000, 'x'), blocks));
    EXPECT_FALSE(endless.feed(QByteArray(97, 'x'), blocks));
}

// A block that goes on and on, in lines as long as a line may be: what is held for it stays
// below a line and a block's bytes, however long it goes on, and it still ends as one oversized
// block, the next one whole. A block just under the byte bound is kept whole.
TEST(VideohubFramer, HoldsAtMostALineAndABlockWhateverTheClientSends) {
    const QByteArray longLine = "0 " + QByteArray(VideohubFramer::MaxLineBytes - 2, 'x') + "\n";
    VideohubFramer framer;
    QList<VideohubBlock> blocks;
    ASSERT_TRUE(framer.feed("INPUT LABELS:\n", blocks));
    qsizetype most = 0;
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(framer.feed(longLine, blocks));
        most = std::max(most, framer.held());
    }
    EXPECT_LE(most, VideohubFramer::MaxBlockBytes + VideohubFramer::MaxLineBytes);
    EXPECT_TRUE(blocks.isEmpty());
    ASSERT_TRUE(framer.feed("\nPING:\n\n", blocks));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].oversized);
    EXPECT_TRUE(blocks[0].lines.isEmpty());
    EXPECT_EQ(blocks[1].header, "PING:");
    EXPECT_EQ(framer.held(), 0);

    // Labels of 1000 ports at 120 bytes each: 120 KB, under the bound, kept whole.
    blocks.clear();
    QByteArray labels = "INPUT LABELS:\n";
    for (int i = 0; i < 1000; ++i)
        labels += QByteArray::number(i).rightJustified(4, '0') + ' ' + QByteArray(115, 'n') + '\n';
    ASSERT_TRUE(framer.feed(labels + "\n", blocks));
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_FALSE(blocks[0].oversized);
    EXPECT_EQ(blocks[0].lines.size(), 1000);
}

// A route from the window, a poll, another client: every client hears of it. A 128-route block
// on a 128x128 matrix is one binary switch; 300 routes take two, the first of 256 pairs.
TEST(VideohubGateway, EveryRoadIsAnnouncedAndLargeBlocksTakeFewestSwitches) {
    Fixture f({128, 128});
    f.told();
    f.router.switchCell(100, 128, SwitchMode::All, Origin::Grid);
    f.router.handleReply("A:3031"); // from 100 inputs, groups above 28 are plain
    auto [toA, toB] = f.told();
    EXPECT_EQ(toA, "VIDEO OUTPUT ROUTING:\n0 29\n1 30\n99 127\n\n");
    EXPECT_EQ(toB, toA);

    QList<QByteArray> lines;
    QByteArray expected = "A";
    for (int o = 0; o < 128; ++o) {
        lines.append(QByteArray::number(o) + ' ' + QByteArray::number(127 - o));
        expected += char(o + 1);
        expected += char(128 - o);
    }
    ASSERT_EQ(f.b->handle(Fixture::block("VIDEO OUTPUT ROUTING:", lines)), "ACK\n\n");
    EXPECT_EQ(f.sent.last(), expected + "<#");
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toA.count('\n'), 128 + 2) << toA.data();

    f.sent.clear();
    lines.clear();
    for (int i = 0; i < 300; ++i)
        lines.append(QByteArray::number(i % 128) + " 5");
    ASSERT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", lines)), "ACK\n\n");
    ASSERT_EQ(f.sent.size(), 2);
    EXPECT_EQ(f.sent[0].size(), 1 + 512 + 2);
    EXPECT_EQ(f.sent[1].size(), 1 + 88 + 2);
}

// With read-back on, a client's route is announced once a status reply answers for it: as
// asked when the matrix confirms it, the real route when it does not.
TEST(VideohubGateway, ReadBackDecidesWhatIsAnnounced) {
    Fixture f({16, 4});
    f.router.setVerify(true);
    f.told();
    ASSERT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"0 5", "1 6"})), "ACK\n\n");
    ASSERT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"2 7"})), "ACK\n\n");
    EXPECT_EQ(f.told().first, "");
    f.router.verifier().querySent();
    f.router.handleReply("A:06020804"); // output 1 (zero-based) stayed on input 1
    const auto [toA, toB] = f.told();
    EXPECT_EQ(toA, "VIDEO OUTPUT ROUTING:\n0 5\n1 1\n2 7\n\n");
    EXPECT_EQ(toB, toA);
}

// A client's lock is the routing core's: every other road is kept off that output (a browser's
// click, an MQTT port list), everyone can see who holds it, and it goes with its connection.
TEST(VideohubGateway, AClientsLockHoldsOnEveryRoad) {
    Fixture f;
    ASSERT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT LOCKS:", {"2 O"})), "ACK\n\n");
    EXPECT_EQ(f.router.lockedOutputs(), QList<int>{3});
    EXPECT_TRUE(f.router.lockOwner(3).startsWith("videohub client"));
    EXPECT_EQ(f.router.switchCell(3, 9, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Locked);
    EXPECT_EQ(f.router.switchPortList("3 9 4 9", Origin::Mqtt).skippedOutputs, QList<int>{3});
    EXPECT_EQ(f.sent, QList<QByteArray>{bytes({'A', 4, 9, '#'})});
    // A block with a locked output switches none of it.
    f.sent.clear();
    EXPECT_EQ(f.b->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"0 1", "2 1"})), "NAK\n\n");
    EXPECT_TRUE(f.sent.isEmpty());
    f.a.reset();
    EXPECT_TRUE(f.router.lockedOutputs().isEmpty());
    EXPECT_EQ(f.router.switchCell(3, 9, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Sent);
}

// While the matrix's device is gone, clients are told it is not present and their routes are
// refused; when it is back they are told again, and the routing is asked for at once.
TEST(VideohubGateway, TheDevicesPresenceIsToldToEveryClient) {
    Fixture f;
    f.told();
    f.router.setLineDown(true);
    f.router.setLink("waiting", "/dev/ttyUSB0");
    auto [toA, toB] = f.told();
    EXPECT_TRUE(toA.startsWith("VIDEOHUB DEVICE:\nDevice present: false\n")) << toA.data();
    EXPECT_EQ(toB, toA);
    EXPECT_TRUE(f.a->prelude().contains("Device present: false"));
    EXPECT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"0 5"})), "NAK\n\n");
    EXPECT_TRUE(f.sent.isEmpty());

    f.router.setLineDown(false);
    f.router.setLink("open", "/dev/ttyUSB0");
    std::tie(toA, toB) = f.told();
    EXPECT_TRUE(toA.startsWith("VIDEOHUB DEVICE:\nDevice present: true\n")) << toA.data();
    EXPECT_EQ(f.sent, QList<QByteArray>{"*!"});
}

// Until the matrix has said its dimensions, clients hear that it is not there and nothing of
// ports it may not have; once it has, everything. Until it has said its routing, the routes
// switched here are all the routing block holds.
TEST(VideohubGateway, ClientsAreToldOnlyWhatTheMatrixHasSaid) {
    Router router{Router::Line{[](const QByteArray&, bool, Ask) {}, [] { return false; }}};
    router.setDimensions({4, 2}, "VGA-4x2"); // the placeholder a first start has
    router.setDeviceIdText("A");
    VideohubGateway gateway(router, {SwitchMode::All, "0A1B2C3D4E5F"});
    QByteArray toA;
    auto a = gateway.open([&](const QByteArray& bytes) { toA += bytes; });
    const auto told = [&] {
        QCoreApplication::processEvents();
        return std::exchange(toA, {});
    };
    EXPECT_EQ(a->prelude(), "PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
                            "VIDEOHUB DEVICE:\nDevice present: false\n\n"
                            "END PRELUDE:\n\n");
    for (const VideohubBlock& block :
         {Fixture::block("OUTPUT LABELS:", {"0 Stage"}), Fixture::block("VIDEO OUTPUT ROUTING:"),
          Fixture::block("VIDEO OUTPUT LOCKS:", {"0 O"})})
        EXPECT_EQ(a->handle(block), "NAK\n\n") << block.header.constData();
    EXPECT_EQ(a->handle(Fixture::block("VIDEOHUB DEVICE:")),
              "ACK\n\nVIDEOHUB DEVICE:\nDevice present: false\n\n");
    router.switchCell(2, 4, SwitchMode::All, Origin::Grid);
    EXPECT_EQ(told(), "");

    router.setDimensions({8, 8}, "AV-8x8");
    router.state().setVideo(1, 8, 3); // a routing record from before: a guess
    gateway.matrixAnswered("A:AV-8x8\r\n");
    QByteArray all = told();
    EXPECT_TRUE(all.startsWith("VIDEOHUB DEVICE:\nDevice present: true\nModel name: AV-8x8\n"))
        << all.data();
    EXPECT_TRUE(all.contains("VIDEO OUTPUT LOCKS:\n0 U\n")) << all.data();
    EXPECT_TRUE(all.endsWith("VIDEO OUTPUT ROUTING:\n1 3\n\n")) << all.data();
    ASSERT_EQ(a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"4 5"})), "ACK\n\n");
    EXPECT_EQ(told(), "VIDEO OUTPUT ROUTING:\n4 5\n\n");
    EXPECT_TRUE(a->prelude().contains("VIDEO OUTPUT ROUTING:\n1 3\n4 5\n\n"));

    const QByteArray status = "A:0704030201020304\r\n";
    router.handleReply(status);
    gateway.matrixAnswered(status);
    EXPECT_EQ(told(), "VIDEO OUTPUT ROUTING:\n0 6\n2 2\n3 1\n4 0\n5 1\n6 2\n7 3\n\n");
}

// Each client route waits for the read-back at most its own while: a matrix that never answers,
// with clients switching on, still has every route announced in time.
TEST(VideohubGateway, SteadyTrafficDoesNotPostponeAnnouncements) {
    Fixture f({16, 4});
    f.router.setVerify(true);
    f.told();
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(f.a->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"0 5"})), "ACK\n\n");
    QTest::qWait(1500); // the second client switches while the first route waits
    ASSERT_EQ(f.b->handle(Fixture::block("VIDEO OUTPUT ROUTING:", {"1 6"})), "ACK\n\n");
    QByteArray toA;
    QTRY_VERIFY_WITH_TIMEOUT((toA += f.told().first).contains("0 5"), 5000);
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_FALSE(toA.contains("1 6")) << toA.data(); // not before its own time
    QTRY_VERIFY_WITH_TIMEOUT((toA += f.told().first).contains("1 6"), 5000);
}

} // namespace

// The general switcher protocol without sockets: the framing byte by byte, a session against a
// matrix of its own, and the gateway on the routing core.

#include "gateways/Swp08Gateway.h"
#include "settings/Swp08Settings.h"
#include "protocol/TextUtils.h"
#include "routing/Router.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using namespace ostrel;
using ostrel::test::bytes;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// --- Framing

TEST(Swp08Framing, FramesCarryCountAndChecksumAndStuffEveryDle) {
    // Each row pairs the data bytes of one message with the exact bytes expected on the wire, so
    // the framing is checked in both directions from one table.
    struct Row {
        const char* probe;
        const char* data;
        const char* wire;
    };
    // The checksums are the two's complement of data plus count: 01+00+00+05 plus count 04 is
    // 0x0A, giving 0xF6; 02+00+00+10+03 plus 05 is 0x1A, giving 0xE6; the third row sums to 0xF0,
    // so its checksum is 0x10 and is stuffed like any other DLE.
    const Row rows[] = {
        {"interrogate of destination 5", "01000005", "10020100000504f61003"},
        // The stuffed 0x10 before 0x03 looks like an end to a reader that skips no pairs.
        {"destination 16 is a DLE", "0200001003",
         "1002020000101003"
         "05e61003"},
        {"a checksum of 0x10", "0200007f6a", "10020200007f6a0510101003"},
        {"a count of 16", "42000102030405060708090a0b0c0d0e",
         "100242000102030405060708090a0b0c0d0e1010"
         "451003"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        // In the last row the count itself is 0x10, so the stuffing covers the count byte too, not
        // only data.
        EXPECT_EQ(swp08::Frame(hex(row.data)).toHex(), QByteArray(row.wire));
        // And back: the framer finds the same data in the wire bytes.
        Swp08Framer framer;
        QList<Swp08Frame> frames;
        framer.feed(hex(row.wire), frames);
        // Exactly one frame per row: the closing DLE ETX must complete it, with nothing left
        // pending in the framer.
        ASSERT_EQ(frames.size(), 1);
        EXPECT_TRUE(frames[0].valid);
        EXPECT_EQ(frames[0].data.toHex(), QByteArray(row.data));
    }
}

// Broken input is reported as a frame with valid false rather than dropped, so a session can
// answer it; bytes outside any frame are skipped silently.
TEST(Swp08Framing, StreamsAreCutIntoMessagesAndBrokenOnesFound) {
    const QByteArray a = hex("10020100000504f61003");
    const QByteArray b = hex("1002020000101003"
                             "05e61003");
    struct Row {
        const char* probe;
        QByteArray stream;
        QList<QByteArray> frames; // data of each frame found, in order; empty: a broken one
    };
    // A bad checksum row changes only F6 to F5, and a bad count row only 04 to 03, so each failure
    // has a single cause.
    const QList<Row> rows = {
        {"two in one read, garbage and a client's ACK between them",
         hex("ffff1006") + a + hex("0203") + b,
         {hex("01000005"), hex("0200001003")}},
        {"a bad checksum", hex("10020100000504f51003"), {{}}},
        {"a bad count", hex("10020100000503f61003"), {{}}},
        {"too short for command, count and checksum", hex("1002fe021003"), {{}}},
        {"DLE and a stray byte inside a frame",
         hex("1002010010410504f61003") + a,
         {{}, hex("01000005")}},
        {"a frame started again before its end", hex("10020100") + a, {{}, hex("01000005")}},
        {"DLE ETX outside a frame is skipped", hex("1003") + a, {hex("01000005")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        Swp08Framer framer;
        QList<Swp08Frame> found;
        framer.feed(row.stream, found);
        // An empty entry in row.frames stands for one broken frame, which still takes a place in
        // the order found.
        ASSERT_EQ(found.size(), row.frames.size());
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].valid, !row.frames[i].isEmpty());
            EXPECT_EQ(found[i].data.toHex(), row.frames[i].toHex());
        }
    }
}

// The framer has to keep its partial state across feed calls, including a DLE whose partner byte
// has not arrived yet.
TEST(Swp08Framing, MessagesSplitAnywhereComeOutWhole) {
    const QByteArray stream = hex("1002020000101003"
                                  "05e61003") +
                              hex("10020100000504f61003");
    // The cut runs from 0 to the full size, so both feeds are empty once each; cut 6 falls between
    // the two bytes of the stuffed 10 10 pair.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        Swp08Framer framer;
        QList<Swp08Frame> found;
        framer.feed(stream.first(cut), found);
        framer.feed(stream.sliced(cut), found);
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0].data, hex("0200001003"));
        EXPECT_EQ(found[1].data, hex("01000005"));
    }
    // One byte at a time.
    Swp08Framer framer;
    QList<Swp08Frame> found;
    // Each view covers one byte of the loop variable and lives only for that call.
    for (const char c : stream)
        framer.feed(QByteArrayView(&c, 1), found);
    EXPECT_EQ(found.size(), 2);
}

// One frame at the longest legal data length must still be accepted before anything longer is
// given up.
TEST(Swp08Framing, AFrameBeyondAnyValidLengthIsGivenUp) {
    // 255 data bytes are the most a count can say; each a DLE, so every one is stuffed.
    const QByteArray longest(swp08::MaxDataBytes, char(0x10));
    const QByteArray framed = swp08::Frame(longest);
    Swp08Framer framer;
    QList<Swp08Frame> found;
    framer.feed(framed, found);
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found[0].valid);
    EXPECT_EQ(found[0].data, longest);

    // A frame that never ends: broken once it outgrows the longest, the rest skipped (its
    // stuffed pairs included) up to the next start.
    found.clear();
    // 600 DLEs are 300 stuffed pairs, more than 255 data bytes, so one broken frame is reported;
    // the later bytes of the same frame, the x bytes included, produce no further reports.
    framer.feed(hex("1002") + QByteArray(600, char(0x10)) + QByteArray(100, 'x'), found);
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(found[0].valid);
    // The DLE ETX that ends the abandoned frame is skipped like any stray end, and the following
    // start gives a normal frame.
    framer.feed(hex("1003") + hex("10020100000504f61003"), found);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[1].data, hex("01000005"));
}

// --- Session

// A matrix of 16 inputs and 8 outputs, levels video and audio unless told: video of output o is
// input o + 1, audio input 15 - o; what was switched is kept.
struct FakeMatrix : Swp08Matrix {
    // One call of switchRoutes as the fake saw it, compared whole against each row's expectation.
    struct Switched {
        QList<std::pair<int, int>> routes;
        SwitchMode mode;
        QString client;
        bool operator==(const Switched&) const = default;
    };
    int in = 16;
    int out = 8;
    Swp08Levels levels{SwitchMode::VideoOnly, SwitchMode::AudioOnly};
    // A missing key makes source() return nullopt, which is how a test marks a route as unknown.
    std::map<int, int> video, audio; // output -> input; absent: unknown
    std::map<std::pair<bool, int>, QString> names;
    std::map<int, Protect> protects;
    // Routes to these outputs are still recorded in switched, but their outputs are returned as
    // refused.
    QSet<int> refusing; // outputs whose switches are refused
    QList<Switched> switched;

    // Worked values: output 0 reads video 1 and audio 15; output 7 reads video 8 and audio 8.
    FakeMatrix() {
        for (int o = 0; o < out; ++o) {
            video[o] = o + 1;
            audio[o] = 15 - o;
        }
    }
    int inputs() const override { return in; }
    int outputs() const override { return out; }
    // A level past the end of levels has no mode; the session rows show such a level answered with
    // level 0's tally.
    std::optional<SwitchMode> levelMode(int level) const override {
        return level < levels.size() ? levels[level] : std::nullopt;
    }
    std::optional<int> source(int output, Signal signal) const override {
        const auto& table = signal == Signal::Video ? video : audio;
        const auto it = table.find(output);
        return it == table.end() ? std::nullopt : std::optional<int>(it->second);
    }
    QString name(bool input, int port) const override {
        const auto it = names.find({input, port});
        return it == names.end() ? QString() : it->second;
    }
    Protect protect(int output) const override {
        const auto it = protects.find(output);
        return it == protects.end() ? Protect{} : it->second;
    }
    // The program's lock can never be changed here, and a client's lock only by the same session
    // number; a free output can be taken, and clearing a free output also succeeds.
    bool setProtect(int output, int session, int device, bool on) override {
        const Protect now = protect(output);
        if (now.holder == Protect::Holder::Program ||
            (now.holder == Protect::Holder::Client && now.session != session))
            return false;
        if (on)
            protects[output] = {Protect::Holder::Client, session, device};
        else
            protects.erase(output);
        return true;
    }
    // The unnamed int is ignored; every call is appended whole, refused routes included, so tests
    // can tell a refused switch from one that never went out.
    QList<int> switchRoutes(const QList<Route>& routes, SwitchMode mode, int,
                            const QString& client) override {
        Switched s{{}, mode, client};
        QList<int> refused;
        for (const Route& r : routes) {
            s.routes.append({r.output, r.input});
            if (refusing.contains(r.output)) refused.append(r.output);
        }
        switched.append(s);
        return refused;
    }
};

// DLE ACK is two bytes, which lets the connect rows count acknowledgements by halving a size.
const QByteArray Ack = hex("1006");

// A request as a client frames it; the answer as the router frames it.
QByteArray request(const char* data) {
    // Both helpers frame alike; the two names only mark which side of the exchange a row's bytes
    // stand for.
    return swp08::Frame(hex(data));
}
QByteArray answer(const char* data) {
    return swp08::Frame(hex(data));
}

TEST(Swp08Session, RequestsAreAnsweredWithExactMessages) {
    struct Row {
        const char* probe;
        QByteArray request;
        QByteArray answer;
    };
    // Interrogating destination 3 on level 0 reads video[3] = 4, and on level 1 audio[3] = 12
    // (0x0C). Level 5 is beyond the two levels, so it is answered with video's 4 under its own
    // level byte. The extended form uses two-byte destination and source fields.
    const QList<Row> rows = {
        {"interrogate, level 0: video", request("01000003"), Ack + answer("0300000304")},
        {"interrogate, level 1: audio", request("01010003"), Ack + answer("030100030c")},
        {"a level the matrix lacks answers as level 0", request("01050003"),
         Ack + answer("0305000304")},
        {"extended interrogate, level 1", request("8100010003"), Ack + answer("8300010003000c")},
        {"a destination beyond the matrix: nothing", request("01000008"), Ack},
        {"another matrix: nothing", request("01100003"), Ack},
        {"a port byte above 127 is no port", request("01000083"), Ack},
        {"too short for its fields", request("010000"), Ack},
        {"a command not implemented", request("4200"), Ack},
        {"tally dump, level 0, byte form", request("1500"),
         Ack + answer("16000800"
                      "0102030405060708")},
        {"tally dump, level 1", request("1501"),
         Ack + answer("16010800"
                      "0f0e0d0c0b0a0908")},
        {"implementation: what is sent, what is accepted", request("61"),
         Ack + answer("620c0b"
                      "03040b0d0f1617626a6b8384"
                      "01020a0c0e1561646681"
                      "82")},
        {"a bad checksum: NAK and nothing else", hex("10020100000304f61003"), hex("1015")},
        {"two messages in one piece, answered in order", request("01000000") + request("01000001"),
         Ack + answer("0300000001") + Ack + answer("0300000102")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        FakeMatrix matrix;
        // The fourth argument holds session options; empty braces leave them at their defaults.
        Swp08Session session(matrix, 1, "192.0.2.7", {});
        EXPECT_EQ(session.handle(row.request).toHex(), row.answer.toHex());
        // None of these requests is a connect, so nothing is left waiting for a flush.
        EXPECT_FALSE(session.holdsConnects());
    }
}

TEST(Swp08Session, TallyDumpsLeaveUnknownRoutesOutAndGoWideBeyond256Ports) {
    FakeMatrix matrix;
    // With output 2's video unknown, the level-0 dump has to split into two runs around it.
    matrix.video.erase(2);
    Swp08Session session(matrix, 1, "c", {});
    // A route not known ends a run: destinations 0..1, then 3..7.
    EXPECT_EQ(session.handle(request("1500")).toHex(), (Ack +
                                                        answer("1600020001"
                                                               "02") +
                                                        answer("16000503"
                                                               "0405060708"))
                                                           .toHex());

    // 300 outputs: words, at most 64 tallies a message, the last one the rest.
    FakeMatrix wide;
    wide.in = 300;
    wide.out = 300;
    for (int o = 0; o < 300; ++o)
        wide.video[o] = 299 - o;
    Swp08Session big(wide, 1, "c", {});
    const QByteArray dump = big.handle(request("1500"));
    QByteArray expected = Ack;
    // 300 outputs in chunks of 64 give messages starting at 0, 64, 128, 192 and 256, and the last
    // holds 300 - 256 = 44; output 0 reports source 299, sent as the bytes 01 2B.
    for (int first = 0; first < 300; first += 64) {
        const int n = std::min(64, 300 - first);
        QByteArray data = bytes({0x17, 0x00, n, first >> 8, first & 0xFF});
        for (int o = first; o < first + n; ++o)
            data += bytes({(299 - o) >> 8, (299 - o) & 0xFF});
        expected += swp08::Frame(data);
    }
    EXPECT_EQ(dump.toHex(), expected.toHex());
}

TEST(Swp08Session, NamesAreUtf8CutAtACharacterAndPadded) {
    FakeMatrix matrix;
    matrix.names[{true, 0}] = "Camera 1";
    matrix.names[{true, 1}] = "摄像机"; // three bytes a character
    matrix.names[{false, 1}] = "Projector left";
    Swp08Session session(matrix, 1, "c", {});
    // The header is command 0x6A, a zero byte, the length code, a two-byte first port and the name
    // count.
    const auto sourceNames = [](int code, const QList<QByteArray>& names) {
        QByteArray data = bytes({0x6A, 0x00, code, 0, 0, static_cast<int>(names.size())});
        for (const QByteArray& name : names)
            data += name;
        return swp08::Frame(data);
    };
    // "Camera 1" is cut to four bytes; the Chinese name's second character would take it to six
    // bytes, so only the first three-byte character is kept, padded with one space.
    QList<QByteArray> four = {"Came", "\xE6\x91\x84 "};
    // Ports without a name get their number plus one, padded with spaces: port 2 becomes "3   ".
    for (int p = 3; p <= 16; ++p)
        four.append(QByteArray::number(p).leftJustified(4, ' '));
    EXPECT_EQ(session.handle(request("640000")).toHex(), (Ack + sourceNames(0, four)).toHex());

    // Twelve bytes: ten names a message, 128 bytes of data at most.
    const QByteArray twelve = session.handle(request("640002"));
    ASSERT_TRUE(twelve.startsWith(Ack));
    Swp08Framer framer;
    QList<Swp08Frame> messages;
    framer.feed(twelve.sliced(2), messages);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].data.left(6).toHex(), QByteArray("6a000200000a"));
    EXPECT_EQ(messages[0].data.size(), 6 + 10 * 12);
    EXPECT_EQ(messages[0].data.mid(6, 24),
              QByteArray("Camera 1    \xE6\x91\x84\xE5\x83\x8F\xE6\x9C\xBA   "));
    EXPECT_EQ(messages[1].data.left(6).toHex(), QByteArray("6a0002000a06"));

    // Destination names carry no level; a fixed length answers whatever is asked.
    Swp08Session eight(matrix, 2, "c", {8});
    const QByteArray destinations = eight.handle(request("660100"));
    messages.clear();
    Swp08Framer again;
    again.feed(destinations.sliced(2), messages);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].data.left(6).toHex(), QByteArray("6b0001000008"));
    // Output 0 has no name and shows as "1" padded to eight bytes; output 1's name is cut to its
    // first eight bytes.
    EXPECT_EQ(messages[0].data.mid(6, 16), QByteArray("1       Projecto"));
}

// Connects are held until flushed: both levels of a destination with one source become one
// switch of both signals, neighbours of one mode one switch, all in the order received.
TEST(Swp08Session, HeldConnectsLeaveAsFewSwitchesAsTheyCanInOrder) {
    using S = FakeMatrix::Switched;
    using M = SwitchMode;
    struct Row {
        const char* probe;
        QByteArray requests;
        QList<S> switched;
        QByteArray refusals; // what the client hears when flushed
    };
    // Wire numbers are destination then source: in the neighbours row, video 5←1 and video 0←2
    // arrive together and share one VideoOnly switch, while audio 4←3 is a separate AudioOnly
    // switch. The lacking-level row asks for level 3 and gets level 0's tally for destination 3
    // (4) under level byte 03.
    const QList<Row> rows = {
        {"video and audio of one press: one switch of both",
         request("0200000305") + request("0201000305"),
         {{{{3, 5}}, M::All, "c"}},
         {}},
        {"audio first does the same",
         request("0201000305") + request("0200000305"),
         {{{{3, 5}}, M::All, "c"}},
         {}},
        {"different sources stay apart",
         request("0200000305") + request("0201000306"),
         {{{{3, 5}}, M::VideoOnly, "c"}, {{{3, 6}}, M::AudioOnly, "c"}},
         {}},
        {"neighbours of one mode go together, in order",
         request("0200000501") + request("0200000002") + request("0201000403"),
         {{{{5, 1}, {0, 2}}, M::VideoOnly, "c"}, {{{4, 3}}, M::AudioOnly, "c"}},
         {}},
        {"extended connects too",
         request("82000000030005") + request("82000100030005"),
         {{{{3, 5}}, M::All, "c"}},
         {}},
        {"a source beyond the matrix: the current tally",
         request("0200000310"),
         {},
         answer("0300000304")},
        {"a destination beyond the matrix: nothing to tell", request("0200000801"), {}, {}},
        {"a level the matrix lacks is refused with level 0's tally",
         request("0203000301"),
         {},
         answer("0303000304")},
        {"refused as extended: answered as extended",
         request("82000000010009"),
         {{{{1, 9}}, M::VideoOnly, "c"}},
         answer("83000000010002")},
        {"refused by the matrix: the current tally",
         request("0200000209"),
         {{{{2, 9}}, M::VideoOnly, "c"}},
         answer("0300000203")},
        {"another matrix is not this router's", request("0210000301"), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        FakeMatrix matrix;
        // Outputs 1 and 2 refuse, so the extended row's destination 1 is answered with video[1] =
        // 2, and the matrix row's destination 2 with video[2] = 3.
        matrix.refusing = {1, 2};
        Swp08Session session(matrix, 1, "c", {});
        const QByteArray acks = session.handle(row.requests);
        // handle() gives back only one ACK per request; connects get their only other answer, a
        // refusal, from flush().
        EXPECT_EQ(acks, Ack.repeated(acks.size() / 2));
        EXPECT_TRUE(matrix.switched.isEmpty()); // nothing before the flush
        // flush() returns nothing unless a switch was refused, and it empties the held connects,
        // which holdsConnects() then confirms.
        EXPECT_EQ(session.flush().toHex(), row.refusals.toHex());
        EXPECT_EQ(matrix.switched, row.switched);
        EXPECT_FALSE(session.holdsConnects());
    }

    // A salvo of 32 routes of one level: one switch, in the order sent.
    FakeMatrix matrix;
    matrix.in = 128;
    matrix.out = 128;
    Swp08Session session(matrix, 1, "c", {});
    QByteArray salvo;
    QList<std::pair<int, int>> routes;
    for (int i = 0; i < 32; ++i) {
        // 37 and 128 share no factor, so the 32 outputs are distinct and out of order; the switch
        // must keep the order sent, not sort it.
        const int output = (i * 37) % 128, input = 127 - i;
        salvo += swp08::Frame(bytes({0x02, 0x00, 0, output, input}));
        routes.append({output, input});
    }
    // The ACKs are discarded here; only the single switch and the empty flush are checked.
    session.handle(salvo);
    EXPECT_TRUE(session.flush().isEmpty());
    EXPECT_EQ(matrix.switched, (QList<S>{{routes, M::VideoOnly, "c"}}));
}

TEST(Swp08Session, ProtectsBelongToWhoTookThem) {
    FakeMatrix matrix;
    // Output 7 is held by the program, with session and device both 0.
    matrix.protects[7] = {Swp08Matrix::Protect::Holder::Program, 0, 0};
    // Two sessions on one matrix with numbers 1 and 2: the fake's setProtect compares these
    // numbers to decide who may change a protect.
    Swp08Session a(matrix, 1, "a", {}), b(matrix, 2, "b", {});
    struct Row {
        const char* probe;
        Swp08Session* session;
        QByteArray request;
        QByteArray answer;
    };
    // The rows run in order on shared state. Device 133 is multiplier 1 × 128 + 5, and 1023 is 7 ×
    // 128 + 127 (bytes 07 7F). In the 0x0B answers the second byte is 00 with no holder, 01 for a
    // client and 02 for the program. A take or lift that succeeds gets only an ACK; a failed one
    // is answered with the protect as it stands.
    const QList<Row> rows = {
        {"nobody holds output 2", &a, request("0a000002"), Ack + answer("0b0000000200")},
        {"a takes it as device 133 (multiplier 1)", &a, request("0c00010205"), Ack},
        {"b asks: a's, device 133", &b, request("0a000002"), Ack + answer("0b0100010205")},
        {"b cannot lift it: told how it stands", &b, request("0e00000209"),
         Ack + answer("0b0100010205")},
        {"b cannot take it", &b, request("0c00000209"), Ack + answer("0b0100010205")},
        {"the program's lock: held by device 1023", &a, request("0a010007"),
         Ack + answer("0b020107077f")},
        {"nobody lifts the program's lock", &a, request("0e00000701"),
         Ack + answer("0b020007077f")},
        {"a lifts its own", &a, request("0e00000205"), Ack},
        {"and it is free again", &b, request("0a000002"), Ack + answer("0b0000000200")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        EXPECT_EQ(row.session->handle(row.request).toHex(), row.answer.toHex());
    }
}

// --- Gateway on the routing core

// A 16x8 AV matrix, identifier "A", routed 1:1 by its last status reply (all unknown when told
// so); two clients whose announcements are kept, and every byte for the line.
struct Fixture {
    QList<QByteArray> sent;
    // Text commands have their escapes decoded before they are kept, so rows compare them as plain
    // strings; binary commands are kept byte for byte.
    Router router{Router::Line{[this](const QByteArray& command, bool binary, Ask) {
                                   QByteArray bytes = command;
                                   if (!binary) DecodeEscapes(bytes);
                                   sent.append(bytes);
                               },
                               [] { return false; }}};
    std::unique_ptr<Swp08Gateway> gateway;
    QByteArray toA, toB;
    std::unique_ptr<Swp08Session> a, b;

    // With known false, no status reply is given and toldBefore is not called, so the routing
    // stays unknown to the gateway.
    explicit Fixture(MatrixDimensions dims = {16, 8}, const QByteArray& model = "AV-16x8",
                     bool known = true) {
        router.setDimensions(dims, model);
        router.setDeviceIdText("A");
        // The identity reply routes each output o to input o, two digits per output; o % 100 keeps
        // every entry two digits wide.
        if (known) router.handleReply(identity(dims.outputs));
        gateway = std::make_unique<Swp08Gateway>(router, Swp08Gateway::Options{});
        if (known) gateway->toldBefore({true, true});
        // Each session's announcements are appended to its own buffer, so a test can compare what
        // each of the two clients heard.
        a = gateway->open("192.0.2.1", [this](const QByteArray& bytes) { toA += bytes; });
        b = gateway->open("192.0.2.2", [this](const QByteArray& bytes) { toB += bytes; });
    }
    // Only sessions still held are closed; a test that resets one itself must close it through the
    // gateway.
    ~Fixture() {
        for (auto* session : {&a, &b})
            if (*session) gateway->close((*session)->id());
    }
    static QByteArray identity(int outputs) {
        QByteArray status = "A:";
        for (int o = 1; o <= outputs; ++o)
            status += QByteArray::number(o % 100).rightJustified(2, '0');
        return status;
    }
    std::pair<QByteArray, QByteArray> told() {
        // Processing events first lets pending announcements arrive; std::exchange empties both
        // buffers, so each call returns only what is new since the last.
        QCoreApplication::processEvents();
        return {std::exchange(toA, {}), std::exchange(toB, {})};
    }
};

TEST(Swp08Gateway, BothLevelsOfOnePressAreOneSwitchAndEveryClientHearsIt) {
    struct Row {
        const char* probe;
        QByteArray requests;
        QList<QByteArray> line;
        QByteArray told; // to both clients
    };
    // Wire numbers are zero-based and the line's one-based: destination 3, source 5 becomes output
    // 04, input 06. In the two-destination row the announcements come in destination order, 1
    // before 3, though 3 was sent first.
    const QList<Row> rows = {
        {"both levels: the character-code switch of both signals",
         request("0200000305") + request("0201000305"),
         {"A04<06!"},
         answer("0400000305") + answer("0401000305")},
        {"video only", request("0200000305"), {"A04[06!"}, answer("0400000305")},
        {"audio only", request("0201000305"), {"A04{06!"}, answer("0401000305")},
        {"a route that changes nothing is still confirmed",
         request("0200000303"),
         {"A04[04!"},
         answer("0400000303")},
        {"two destinations: one binary switch",
         request("0200000305") + request("0200000102"),
         {bytes({'A', 4, 6, 2, 3, '[', '#'})},
         answer("0400000102") + answer("0400000305")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        Fixture f;
        // Discards whatever setup announced, so only this row's bytes are compared.
        f.told();
        // One ACK is expected for each frame start (10 02) in the requests.
        EXPECT_EQ(f.a->handle(row.requests), Ack.repeated(row.requests.count(hex("1002"))));
        EXPECT_TRUE(f.a->flush().isEmpty());
        EXPECT_EQ(f.sent, row.line);
        const auto [toA, toB] = f.told();
        EXPECT_EQ(toA.toHex(), row.told.toHex());
        EXPECT_EQ(toB.toHex(), row.told.toHex());
    }
}

TEST(Swp08Gateway, ChangesFromEveryRoadAreAnnouncedOnceTheRoutingIsKnown) {
    Fixture f({16, 8}, "AV-16x8", false);
    f.told();
    // Nothing known: an interrogate and a dump say nothing yet.
    EXPECT_EQ(f.a->handle(request("01000000")), Ack);
    EXPECT_EQ(f.a->handle(request("1500")), Ack);
    // "A:0201" routes output 1 from input 2 and output 2 from input 1, on the wire destination 0
    // from source 1 and destination 1 from source 0, each announced on both levels.
    f.router.handleReply("A:0201");
    f.gateway->matrixAnswered("A:0201");
    auto [toA, toB] = f.told();
    EXPECT_EQ(toA.toHex(), (answer("0400000001") + answer("0401000001") + answer("0400000100") +
                            answer("0401000100"))
                               .toHex());
    EXPECT_EQ(toB, toA);
    // A switch of the grid, and the actor of a client's switch on the line's record.
    QList<SwitchRecord> records;
    QObject::connect(&f.router, &Router::switched,
                     [&](const SwitchRecord& record) { records.append(record); });
    // Output 2 from input 16 in the grid becomes destination 1, source 15 (0x0F), on the video
    // level only.
    f.router.switchCell(2, 16, SwitchMode::VideoOnly, Origin::Grid);
    std::tie(toA, toB) = f.told();
    EXPECT_EQ(toA.toHex(), answer("040000010f").toHex());
    f.b->handle(request("0200000107"));
    f.b->flush();
    // records[0] is the grid switch; records[1] is b's connect, credited to b's address.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].origin, Origin::Swp08);
    EXPECT_EQ(records[1].actor, "192.0.2.2");
    EXPECT_EQ(OriginName(Origin::Swp08), "SW-P-08 client");
}

// What the program holds before the matrix has told its routing is a guess (the settings' last
// dimensions, routes of another run): only a route switched here is reported until then.
TEST(Swp08Gateway, RoutesAreGuessesUntilTheMatrixHasToldThem) {
    Fixture f({16, 8}, "AV-16x8", false);
    f.router.state().setVideo(1, 8, 5); // a guess, as the record held it
    f.router.state().setAudio(1, 8, 5);
    f.told();
    // Output 1's route is only a guess, so the interrogate is answered with an ACK alone.
    EXPECT_EQ(f.a->handle(request("01000000")), Ack);
    EXPECT_TRUE(f.a->flush().isEmpty());
    // Switched here: known, whatever the matrix has said.
    f.router.switchCell(3, 7, SwitchMode::All, Origin::Grid);
    auto [toA, toB] = f.told();
    EXPECT_EQ(toA.toHex(), (answer("0400000206") + answer("0401000206")).toHex());
    EXPECT_EQ(f.a->handle(request("01000002")).toHex(), (Ack + answer("0300000206")).toHex());
    // Told: every route the reply gave is announced.
    f.router.handleReply("A:0502");
    f.gateway->matrixAnswered("A:0502");
    std::tie(toA, toB) = f.told();
    EXPECT_TRUE(toA.contains(answer("0400000004"))) << toA.toHex().constData();
    EXPECT_TRUE(toA.contains(answer("0400000101"))) << toA.toHex().constData();
    EXPECT_EQ(toB, toA);
}

TEST(Swp08Gateway, LevelsFollowTheMatrixKindAndTheSetting) {
    EXPECT_EQ(DefaultSwp08Levels("AV-16x16"),
              (Swp08Levels{SwitchMode::VideoOnly, SwitchMode::AudioOnly}));
    EXPECT_EQ(DefaultSwp08Levels("VGA-8x4"), Swp08Levels{SwitchMode::VgaOnly});
    EXPECT_EQ(DefaultSwp08Levels("RGB32x32"), Swp08Levels{SwitchMode::VgaOnly});
    // "-" marks a level with no mode; the refused strings are empty text, a list starting with
    // "-", an empty entry and an unknown word.
    EXPECT_EQ(ParseSwp08Levels("all, -, Audio"),
              (Swp08Levels{SwitchMode::All, std::nullopt, SwitchMode::AudioOnly}));
    for (const char* refused : {"", "-,video", "video,,audio", "sound"})
        EXPECT_FALSE(ParseSwp08Levels(refused)) << refused;

    // A VGA matrix: level 0 is its VGA signal, one route a command; level 1 is not there.
    Fixture f({8, 4}, "VGA-8x4");
    f.told();
    // The two level-0 connects reach the line as two commands; the level-1 connect is refused, and
    // its answer keeps level byte 01.
    f.a->handle(request("0200000305") + request("0200000001") + request("0201000002"));
    EXPECT_EQ(f.a->flush().toHex(), answer("0301000000").toHex()); // level 1 answers as 0
    EXPECT_EQ(f.sent, (QList<QByteArray>{"A04(06!", "A01(02!"}));
}

TEST(Swp08Gateway, RefusalsLeaveTheRouteAndAreAnsweredWithTheTally) {
    Fixture f;
    // Output 3 is destination 2 on the wire; with the identity routing its tally is source 2.
    f.router.setLocked(3, true);
    f.told();
    f.a->handle(request("0200000209") + request("0200000109"));
    // Output 3 (2 on the wire) is locked: its tally; output 2 goes out.
    EXPECT_EQ(f.a->flush().toHex(), answer("0300000202").toHex());
    // Destination 1, source 9 goes out as output 02 from input 10.
    EXPECT_EQ(f.sent, QList<QByteArray>{"A02[10!"});
    f.sent.clear();
    // With the line down the connect is refused without a command and answered with destination
    // 0's tally, source 0.
    f.router.setLineDown(true);
    f.a->handle(request("0200000009"));
    EXPECT_EQ(f.a->flush().toHex(), answer("0300000000").toHex());
    EXPECT_TRUE(f.sent.isEmpty());
}

// A client's protect is a lock of the core: the browser is refused, and it goes with the client.
TEST(Swp08Gateway, ProtectsAreLocksOfTheCoreForTheirClientsLifetime) {
    Fixture f;
    f.told();
    // Destination 4 is output 5; the protect is a lock of the core owned by the SW-P-08 client,
    // not a stored program lock.
    EXPECT_EQ(f.a->handle(request("0c00000405")), Ack);
    EXPECT_EQ(f.router.lockedOutputs(), QList<int>{5});
    EXPECT_FALSE(f.router.isLocked(5)); // the client's, not the program's: never stored
    EXPECT_TRUE(f.router.lockOwner(5).startsWith("SW-P-08 client"));
    auto [toA, toB] = f.told();
    // The 0x0D announcement reaches both clients, on both levels.
    EXPECT_EQ(toA.toHex(), (answer("0d0100000405") + answer("0d0101000405")).toHex());
    EXPECT_EQ(toB, toA);
    EXPECT_EQ(f.router.switchCell(5, 1, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Locked);
    // The client's own connect passes its protect.
    f.sent.clear();
    // Destination 4 from source 1: the holder's own connect reaches the line as one command.
    f.a->handle(request("0200000401"));
    f.a->flush();
    EXPECT_EQ(f.sent.size(), 1);
    f.told(); // its 0x04 connected, to everyone
    // b cannot lift a's protect and is answered with the protect as it stands.
    EXPECT_EQ(f.b->handle(request("0e00000406")), Ack + answer("0b0100000405"));
    f.a.reset(); // without close(): the fixture's destructor must not close it again
    f.gateway->close(1);
    EXPECT_TRUE(f.router.lockedOutputs().isEmpty());
    std::tie(toA, toB) = f.told();
    // Closing the session drops its protect; b hears 0x0F for destination 4 on both levels.
    EXPECT_EQ(toB.toHex(), (answer("0f0000000400") + answer("0f0001000400")).toHex());
    // A lock of the program shows as held by it, and no client lifts it.
    f.router.setLocked(1, true);
    // The program's lock on output 1 (destination 0) is announced with device 1023, as in the
    // session rows, and b's lift leaves it in place.
    EXPECT_EQ(f.told().second.toHex(), (answer("0d020007007f") + answer("0d020107007f")).toHex());
    EXPECT_EQ(f.b->handle(request("0e00000006")), Ack + answer("0b020007007f"));
    EXPECT_TRUE(f.router.isLocked(1));
}

// [swp08] as a hand-edited settings file has it.
TEST(Swp08Settings, ReadsWhatItCanAndLeavesTheRestAtItsDefault) {
    struct Row {
        const char* probe;
        QByteArray group;
        int port;
        QString levels;
        int nameLength;
    };
    // A missing or unusable port reads back as -1, and a missing or unoffered name length as 0: 10
    // is refused where 8 is accepted. QSettings reads the unquoted comma list as a string list,
    // which loads back joined without spaces.
    const QList<Row> rows = {
        {"nothing: off, levels by the matrix, names as asked", "", -1, "", 0},
        {"all three", "Port=2008\nLevels=\"video,audio,-,all\"\nNameLength=8\n", 2008,
         "video,audio,-,all", 8},
        {"an unquoted list reads back whole", "Levels=video, audio\n", -1, "video,audio", 0},
        {"a port beyond 65535 and a length not offered", "Port=70000\nNameLength=10\n", -1, "",
         0},
        {"a port that is no number", "Port=eighty\n", -1, "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.probe);
        // Each row writes its own file in a fresh temporary directory, so no row sees another's
        // keys.
        QTemporaryDir dir;
        const QString path = dir.filePath("settings.conf");
        ostrel::test::writeFile(path, "[swp08]\n" + row.group);
        QSettings store(path, QSettings::IniFormat);
        const Swp08Settings s = Swp08Settings::load(store);
        EXPECT_EQ(s.port, row.port);
        EXPECT_EQ(s.levels, row.levels);
        EXPECT_EQ(s.nameLength, row.nameLength);
    }
}

} // namespace

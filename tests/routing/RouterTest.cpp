// The routing core without a window: every kind of switch checks the lock of the output the
// matrix will act on, builds its bytes once, and tells who listens.

#include "routing/Router.h"
#include "support/TestFiles.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace ostrel;
using ostrel::test::bytes;

namespace {

struct Sent {
    QByteArray command;
    bool binary;
    Ask ask;
    bool operator==(const Sent&) const = default;
};

// A core on a 128 x 128 matrix with identifier "A", whose line keeps every command.
struct Fixture {
    QList<Sent> sent;
    Router router{Router::Line{[this](const QByteArray& command, bool binary,
                                      Ask ask) { sent.append({command, binary, ask}); },
                               [] { return false; }}};
    QList<QString> messages;

    explicit Fixture(MatrixDimensions dims = {128, 128}) {
        router.setDimensions(dims, {});
        router.setDeviceIdText("A");
        QObject::connect(&router, &Router::message,
                         [this](Origin, const QString& text) { messages.append(text); });
    }
    QList<QByteArray> commands() const {
        QList<QByteArray> out;
        for (const Sent& s : sent)
            out.append(s.command);
        return out;
    }
};

// The command addresses the port it names, whatever its number of digits, and the lock is the
// lock of that port: output 27 locked never blocks output 127, and never lets 127 reach 27.
TEST(Router, CellSwitchAddressesThePortItChecks) {
    struct Case {
        int output, input;
        SwitchMode mode;
        QByteArray command; // empty: refused
        bool binary;
        SwitchOutcome::Result result;
    } cases[] = {
        {127, 120, SwitchMode::All, bytes({'A', 127, 120, '<', '#'}), true,
         SwitchOutcome::Result::Sent},
        {27, 20, SwitchMode::All, {}, false, SwitchOutcome::Result::Locked},
        {5, 100, SwitchMode::VideoOnly, bytes({'A', 5, 100, '[', '#'}), true,
         SwitchOutcome::Result::Sent},
        {100, 5, SwitchMode::AudioOnly, bytes({'A', 100, 5, '{', '#'}), true,
         SwitchOutcome::Result::Sent},
        {99, 99, SwitchMode::VgaOnly, "A99(99!", false, SwitchOutcome::Result::Sent},
        {100, 3, SwitchMode::VgaOnly, {}, false, SwitchOutcome::Result::NoVgaForm},
        {129, 3, SwitchMode::All, {}, false, SwitchOutcome::Result::OutOfRange},
        {3, 0, SwitchMode::All, {}, false, SwitchOutcome::Result::OutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " " << c.input);
        Fixture f;
        f.router.setLocked(27, true);
        const SwitchOutcome outcome = f.router.switchCell(c.output, c.input, c.mode, Origin::Grid);
        EXPECT_EQ(outcome.result, c.result);
        if (c.command.isEmpty()) {
            EXPECT_TRUE(f.sent.isEmpty());
            EXPECT_EQ(f.messages.size(), 1); // said once, where the operator looks
            EXPECT_EQ(f.router.state().video(c.output, 128), 0);
            continue;
        }
        EXPECT_EQ(f.sent, (QList<Sent>{{c.command, c.binary, Ask::None}}));
        EXPECT_EQ(f.router.state().video(c.output, 128),
                  RoutesVideo(c.mode) ? c.input : 0);
        EXPECT_EQ(f.router.state().audio(c.output, 128),
                  RoutesAudio(c.mode) ? c.input : 0);
    }
}

// A port list is read as the matrix reads it (low byte), so 283 is output 27 and is left out.
TEST(Router, PortListLeavesOutLockedOutputsByTheByteSent) {
    Fixture f;
    f.router.setLocked(27, true);
    QSignalSpy switched(&f.router, &Router::switched);
    SwitchOutcome outcome = f.router.switchPortList("283 1 127 120 5 6 [", Origin::Preset);
    EXPECT_EQ(f.commands(), QList<QByteArray>{bytes({'A', 127, 120, 5, 6, '[', '#'})});
    EXPECT_EQ(outcome.skippedOutputs, QList<int>{27});
    EXPECT_EQ(f.messages, QList<QString>{"已锁定的输出未切换：27"});
    ASSERT_EQ(switched.count(), 1);
    // The port-list switch leaves the record alone; its routes wait as pending.
    EXPECT_EQ(f.router.state().video(127, 128), 0);
    EXPECT_EQ(f.router.pendingVideo(127), 120);
    EXPECT_EQ(f.router.pendingAudio(127), 0); // video only

    f.sent.clear();
    outcome = f.router.switchPortList("27 1 283 2", Origin::Browser);
    EXPECT_EQ(outcome.result, SwitchOutcome::Result::Locked);
    EXPECT_TRUE(f.sent.isEmpty());
    outcome = f.router.switchPortList("5", Origin::Browser);
    EXPECT_EQ(outcome.result, SwitchOutcome::Result::NoPairs);
    EXPECT_TRUE(f.sent.isEmpty());
}

// A lock set on the core holds for the very next switch, from any origin, and undo respects it.
TEST(Router, LockHoldsAtOnceAndAgainstUndo) {
    Fixture f({16, 8});
    f.router.handleReply("A:0102030405060708");
    f.router.switchCell(3, 9, SwitchMode::All, Origin::Grid);
    f.router.setLocked(3, true);
    EXPECT_EQ(f.router.switchCell(3, 10, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Locked);
    f.sent.clear();
    f.router.undo();
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_EQ(f.router.state().video(3, 8), 9);
    // Unlocked, the step can be switched again and taken back.
    f.router.setLocked(3, false);
    f.router.redo();
    f.router.undo();
    EXPECT_EQ(f.commands(), (QList<QByteArray>{bytes({'A', 3, 9, '<', '#'}),
                                               bytes({'A', 3, 3, '<', '#'})}));
    EXPECT_EQ(f.router.state().video(3, 8), 3);
}

// From 100 inputs, a two-digit group "00".."28" may be 100..128: the record keeps the group as
// it came, but the entry is unknown, lights nothing and gets no read-back verdict; groups above
// 28 are plain. The program's own switch makes the entry known again.
TEST(Router, StatusGroupsThatCannotTellAreUnknownFrom100Inputs) {
    Fixture f({128, 4});
    f.router.setVerify(true);
    f.router.switchCell(1, 120, SwitchMode::All, Origin::Grid);
    f.router.switchCell(2, 50, SwitchMode::All, Origin::Grid);
    f.router.switchCell(3, 7, SwitchMode::All, Origin::Grid);
    f.router.verifier().querySent();
    f.router.handleReply("A:20510700\r\n");
    EXPECT_EQ(f.router.state().video(1, 4), 20);
    EXPECT_TRUE(f.router.isUnknown(1, false));
    EXPECT_TRUE(f.router.isUnknown(1, true));
    EXPECT_FALSE(f.router.isUnknown(2, false));
    EXPECT_TRUE(f.router.isUnknown(3, false));
    EXPECT_TRUE(f.router.isUnknown(4, false)); // "00": none, or input 100
    // Output 2 asked for 50 and got 51: a verdict. Outputs 1 and 3 cannot be told either way.
    const QList<RouteMismatch> mismatches = f.router.verifier().mismatches();
    ASSERT_EQ(mismatches.size(), 1);
    EXPECT_EQ(mismatches[0].output, 2);

    f.router.switchCell(1, 121, SwitchMode::VideoOnly, Origin::Grid);
    EXPECT_FALSE(f.router.isUnknown(1, false));
    EXPECT_TRUE(f.router.isUnknown(1, true));

    // Below 100 inputs every group is plain.
    Fixture small({99, 4});
    small.router.handleReply("A:01020304");
    EXPECT_FALSE(small.router.isUnknown(1, false));
}

// Replies that the identifier query did not ask for keep the identifier; the record follows.
TEST(Router, OnlyTheIdentifierQueryTakesTheIdentifierWhenAsked) {
    Fixture f({16, 2});
    QSignalSpy routing(&f.router, &Router::routingChanged);
    f.router.handleReply("C:0102", false);
    EXPECT_EQ(f.router.deviceIdText(), "A");
    EXPECT_EQ(f.router.state().video(2, 2), 2);
    f.router.handleReply("C:0201");
    EXPECT_EQ(f.router.deviceIdText(), "C");
    EXPECT_GE(routing.count(), 2);

    f.router.queryIdentifier();
    f.router.queryRouting();
    f.router.queryModel();
    EXPECT_EQ(f.sent, (QList<Sent>{{"*!", false, Ask::Identifier},
                                   {"*!", false, Ask::Routing},
                                   {"*?!", false, Ask::Model}}));
}

// A pending route lasts until a status reply confirms or contradicts it.
TEST(Router, PendingRoutesEndWithTheNextStatusReply) {
    Fixture f({8, 4});
    QSignalSpy pending(&f.router, &Router::pendingChanged);
    f.router.switchPortList("1 5 2 6", Origin::Browser);
    EXPECT_EQ(pending.count(), 1);
    EXPECT_EQ(f.router.pendingVideo(1), 5);
    EXPECT_EQ(f.router.pendingAudio(2), 6);
    f.router.handleReply("A:05010000");
    EXPECT_EQ(f.router.pendingVideo(1), 0);
    EXPECT_EQ(f.router.pendingVideo(2), 0);
    EXPECT_EQ(f.router.state().video(1, 4), 5);
}

} // namespace

// Preselected routes go out together: one character-code command for a single two-digit
// route, otherwise binary port lists of at most 256 pairs in the order they were chosen; locked
// outputs are left out and named, and nothing at all is sent for an empty or all-locked set.
TEST(Router, TakeSendsPreselectedRoutesAsOneSwitch) {
    using Route = RoutingHistory::Route;
    QList<Route> many;
    for (int i = 0; i < 257; ++i) // outputs 28..127 over and over, none locked
        many.append({i % 100 + 28, 2});
    QByteArray first = "A", second = "A";
    for (int i = 0; i < 256; ++i)
        first += bytes({i % 100 + 28, 2});
    first += "<#";
    second += bytes({256 % 100 + 28, 2, '<', '#'});
    struct Case {
        const char* probes;
        QList<Route> routes;
        SwitchMode mode;
        QList<Sent> sent;
        SwitchOutcome::Result result;
    } cases[] = {
        {"one two-digit route: the character command",
         {{3, 5}},
         SwitchMode::All,
         {{"A03<05!", false, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"one route from port 100: binary",
         {{100, 5}},
         SwitchMode::AudioOnly,
         {{bytes({'A', 100, 5, '{', '#'}), true, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"several routes: one port list in order",
         {{7, 1}, {2, 9}, {5, 120}},
         SwitchMode::VideoOnly,
         {{bytes({'A', 7, 1, 2, 9, 5, 120, '[', '#'}), true, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"a locked output is left out of the list",
         {{27, 1}, {28, 2}, {29, 3}},
         SwitchMode::All,
         {{bytes({'A', 28, 2, 29, 3, '<', '#'}), true, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"one left after a lock: the character command",
         {{27, 1}, {28, 2}},
         SwitchMode::All,
         {{"A28<02!", false, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"257 pairs: two commands",
         many,
         SwitchMode::All,
         {{first, true, Ask::None}, {second, true, Ask::None}},
         SwitchOutcome::Result::Sent},
        {"nothing preselected", {}, SwitchMode::All, {}, SwitchOutcome::Result::NoPairs},
        {"every output locked", {{27, 1}}, SwitchMode::All, {}, SwitchOutcome::Result::Locked},
        {"a port the matrix lacks",
         {{3, 5}, {129, 1}},
         SwitchMode::All,
         {},
         SwitchOutcome::Result::OutOfRange},
        {"VGA only has no binary form",
         {{3, 5}, {4, 6}},
         SwitchMode::VgaOnly,
         {},
         SwitchOutcome::Result::NoVgaForm},
        {"VGA only, one route",
         {{3, 5}},
         SwitchMode::VgaOnly,
         {{"A03(05!", false, Ask::None}},
         SwitchOutcome::Result::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probes);
        Fixture f;
        f.router.setLocked(27, true);
        QSignalSpy switched(&f.router, &Router::switched);
        const SwitchOutcome outcome = f.router.switchRoutes(c.routes, c.mode, Origin::Grid);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(f.sent, c.sent);
        EXPECT_EQ(switched.count(), c.sent.isEmpty() ? 0 : 1); // one history row per take
        if (!outcome.sent()) {
            EXPECT_EQ(f.messages.size(), 1); // said once
            for (const Route& r : c.routes)
                EXPECT_EQ(f.router.state().video(r.output, 128), 0);
            continue;
        }
        // The record follows at once, as for a press.
        for (const Route& r : c.routes)
            if (r.output != 27)
                EXPECT_EQ(c.mode == SwitchMode::AudioOnly ? f.router.state().audio(r.output, 128)
                                                          : f.router.state().video(r.output, 128),
                          r.input);
    }
}

// A take is one undo step, and the history names who asked within the origin.
TEST(Router, TakeIsOneUndoStepAndCarriesItsActor) {
    Fixture f({16, 8});
    f.router.handleReply("A:0102030405060708");
    QSignalSpy switched(&f.router, &Router::switched);
    {
        Router::ActorScope scope(f.router, "Lectern tablet 127.0.0.1");
        f.router.switchRoutes({{1, 9}, {2, 10}}, SwitchMode::All, Origin::Browser);
    }
    f.router.switchCell(3, 4, SwitchMode::All, Origin::Grid);
    ASSERT_EQ(switched.count(), 2);
    EXPECT_EQ(switched[0][0].value<SwitchRecord>().actor, "Lectern tablet 127.0.0.1");
    EXPECT_TRUE(switched[1][0].value<SwitchRecord>().actor.isEmpty());
    f.router.undo();
    f.router.undo();
    EXPECT_EQ(f.router.state().video(1, 8), 1);
    EXPECT_EQ(f.router.state().video(2, 8), 2);
    EXPECT_EQ(f.router.state().video(3, 8), 3);
}

// While the matrix's device is gone, no road sends or records anything: not a click, a take, a
// port list, a raw command, nor undo and redo of a step made before.
TEST(Router, EveryRoadIsRefusedWhileTheLineIsDown) {
    Fixture f({16, 8});
    f.router.handleReply("A:0102030405060708");
    f.router.switchCell(1, 9, SwitchMode::All, Origin::Grid);
    f.router.switchCell(2, 9, SwitchMode::All, Origin::Grid);
    f.router.undo();
    f.sent.clear();
    f.router.setLineDown(true);
    QSignalSpy switched(&f.router, &Router::switched);
    QSignalSpy routing(&f.router, &Router::routingChanged);
    const QList<std::pair<const char*, std::function<SwitchOutcome()>>> roads = {
        {"cell", [&] { return f.router.switchCell(3, 4, SwitchMode::All, Origin::Grid); }},
        {"take", [&] { return f.router.switchRoutes({{3, 4}, {5, 6}}, SwitchMode::All,
                                                    Origin::Browser); }},
        {"port list", [&] { return f.router.switchPortList("3 4 5 6", Origin::Preset); }},
        {"raw", [&] { return f.router.sendRaw("A03<04!", Origin::ControlPage); }},
    };
    for (const auto& [name, road] : roads) {
        SCOPED_TRACE(name);
        EXPECT_EQ(road().result, SwitchOutcome::Result::LineDown);
    }
    f.router.undo();
    f.router.redo();
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_EQ(switched.count(), 0);
    EXPECT_EQ(routing.count(), 0);
    EXPECT_EQ(f.router.state().video(1, 8), 9);
    EXPECT_EQ(f.router.state().video(2, 8), 2);

    // Back: the routing is asked for at once, and switching goes on.
    f.router.setLineDown(false);
    EXPECT_EQ(f.sent, (QList<Sent>{{"*!", false, Ask::Routing}}));
    f.router.undo();
    EXPECT_EQ(f.commands().last(), bytes({'A', 1, 1, '<', '#'}));
}

// Undo never returns an output to an input the program only guessed: from 100 inputs a status
// group may name two, and the step is refused with a word rather than switched to one of them.
TEST(Router, UndoNeverChoosesAnInputTheCoreMarkedUnknown) {
    Fixture f({128, 4});
    f.router.handleReply("A:05509999"); // output 1: "05" is 5 or 105; output 2: 50
    ASSERT_TRUE(f.router.isUnknown(1, false));
    f.router.switchCell(1, 7, SwitchMode::All, Origin::Grid);
    f.router.switchCell(2, 8, SwitchMode::All, Origin::Grid);
    f.sent.clear();
    f.messages.clear();
    f.router.undo(); // output 2 goes back to 50: known
    EXPECT_EQ(f.commands(), QList<QByteArray>{bytes({'A', 2, 50, '<', '#'})});
    f.sent.clear();
    f.router.undo(); // output 1 had 5 or 105
    EXPECT_TRUE(f.sent.isEmpty());
    EXPECT_EQ(f.messages, QList<QString>{"切换前的路由未知，无法撤销"});
    EXPECT_EQ(f.router.state().video(1, 4), 7);
}

// A VGA-only switch is taken back and switched again as VGA only: the video-only type would move
// the video of a video/audio matrix instead.
TEST(Router, UndoAndRedoKeepTheVgaType) {
    Fixture f({16, 8});
    f.router.handleReply("A:0102030405060708");
    f.router.switchCell(3, 9, SwitchMode::VgaOnly, Origin::Grid);
    f.router.undo();
    f.router.redo();
    EXPECT_EQ(f.commands(), (QList<QByteArray>{"A03(09!", "A03(03!", "A03(09!"}));
}

// A raw command, or a workstation's request that reached the line by the control server, is
// recorded when the matrix reads it as a switch, with who sent it; other commands are not.
TEST(Router, RawCommandsThatAreSwitchesAreRecorded) {
    Fixture f({128, 128});
    QSignalSpy switched(&f.router, &Router::switched);
    f.router.sendRaw("A03<05!");
    f.router.sendRaw("  *!  ");
    f.router.sendRaw("A#127#120<##");    // escapes decoded: output 127 to input 120
    f.router.noteForeignCommand(bytes({'A', 1, 2, 3, 4, '#'}), Origin::ControlClient,
                                "192.0.2.7");
    f.router.noteForeignCommand("B03<05!", Origin::ControlClient, "192.0.2.7"); // another id
    f.router.noteForeignCommand("*?!", Origin::ControlClient, "192.0.2.7");
    ASSERT_EQ(switched.count(), 3);
    const auto record = [&](int i) { return switched[i][0].value<SwitchRecord>(); };
    EXPECT_EQ(record(0).origin, Origin::ControlPage);
    EXPECT_EQ(record(0).type, '<');
    EXPECT_EQ(record(0).routes.size(), 1);
    EXPECT_EQ(record(0).routes[0].output, 3);
    EXPECT_EQ(record(0).routes[0].input, 5);
    EXPECT_EQ(record(1).bytes, bytes({'A', 127, 120, '<', '#'}));
    EXPECT_EQ(record(1).routes[0].output, 127);
    EXPECT_EQ(record(2).origin, Origin::ControlClient);
    EXPECT_EQ(record(2).actor, "192.0.2.7");
    EXPECT_EQ(record(2).type, 0);
    EXPECT_EQ(record(2).routes.size(), 2);
    EXPECT_EQ(record(2).routes[1].output, 3);
    EXPECT_EQ(record(2).routes[1].input, 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(record(i).verdict, "unchecked"); // nothing the program shaped to check
}

// One request is one history row, however many commands its routes need; the row says at once
// when the read-back will have no word on it.
TEST(Router, OneRequestIsOneRecordWithAnHonestVerdict) {
    Fixture f({128, 128});
    QList<Route> many;
    for (int o = 1; o <= 128; ++o)
        for (int k = 0; k < 3; ++k)
            many.append({o, (o + k) % 128 + 1});
    QSignalSpy switched(&f.router, &Router::switched);
    f.router.switchRoutes(many, SwitchMode::All, Origin::Browser);
    EXPECT_EQ(f.sent.size(), 2); // 384 routes: 256 + 128 pairs
    ASSERT_EQ(switched.count(), 1);
    const SwitchRecord take = switched[0][0].value<SwitchRecord>();
    EXPECT_EQ(take.routes.size(), 384);
    EXPECT_EQ(take.bytes.size(), f.sent[0].command.size() + f.sent[1].command.size());
    EXPECT_EQ(take.verdict, "unchecked"); // read-back is off

    f.router.setVerify(true);
    switched.clear();
    f.router.switchCell(1, 2, SwitchMode::All, Origin::Grid);
    f.router.switchCell(1, 2, SwitchMode::AudioOnly, Origin::Grid);
    ASSERT_EQ(switched.count(), 2);
    EXPECT_EQ(switched[0][0].value<SwitchRecord>().verdict, ""); // the read-back will say
    EXPECT_EQ(switched[1][0].value<SwitchRecord>().verdict, "unchecked"); // audio is not read
}

// One lock table: a protocol client's lock keeps every other road away, the program's own
// included, is shown among the locks, and goes with its client.
TEST(Router, AClientsLockHoldsForEveryoneElse) {
    Fixture f({16, 8});
    QSignalSpy locks(&f.router, &Router::locksChanged);
    ASSERT_TRUE(f.router.setClientLock(3, "videohub client 1", true));
    EXPECT_FALSE(f.router.setClientLock(3, "videohub client 2", true));
    f.router.setLocked(5, true);
    EXPECT_FALSE(f.router.setClientLock(5, "videohub client 1", true)); // the program's
    EXPECT_EQ(f.router.lockedOutputs(), (QList<int>{3, 5}));
    EXPECT_EQ(f.router.lockOwner(3), "videohub client 1");
    EXPECT_EQ(f.router.lockOwner(5), Router::ProgramOwner);

    EXPECT_EQ(f.router.switchCell(3, 1, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Locked);
    EXPECT_EQ(f.router.switchPortList("3 1 4 1", Origin::Mqtt).skippedOutputs, QList<int>{3});
    SwitchRequest own;
    own.routes = {{3, 2}, {5, 2}};
    own.origin = Origin::Videohub;
    own.owner = "videohub client 1";
    own.shape = SwitchRequest::Shape::Routes;
    const SwitchOutcome outcome = f.router.submit(own);
    EXPECT_EQ(outcome.skippedOutputs, QList<int>{5});
    EXPECT_EQ(f.commands().last(), "A03<02!");

    f.router.releaseClientLocks("videohub client 1");
    EXPECT_EQ(f.router.lockedOutputs(), QList<int>{5});
    EXPECT_EQ(f.router.switchCell(3, 1, SwitchMode::All, Origin::Browser).result,
              SwitchOutcome::Result::Sent);
    EXPECT_EQ(locks.count(), 3);
}

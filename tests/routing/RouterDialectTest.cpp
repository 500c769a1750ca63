// The routing core speaking another family's dialect: the same pipeline, the dialect's bytes on
// the line, the dialect's replies read into the routing.

#include "routing/Router.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace ostrel;

namespace {

const QByteArray Family = R"(name = test-family
ending = \r
route.all = {in}*{out}!
route.video = {in}*{out}%
route.audio = {in}*{out}$
batch.begin = +Q
batch.separator = ,
batch.max = 2
query = ?
reply.all = Out{out} In{in} All
reply.video = Out{out} In{in} Vid
reply.audio = Out{out} In{in} Aud
reply.list.video = ALL {list}
reply.error = E{any}
reply.ignore = Ok
)";

struct Written {
    QByteArray bytes;
    Ask ask;
    bool operator==(const Written&) const = default;
};

struct Fixture {
    QList<Written> written;
    int nativeSubmits = 0;
    Router router{Router::Line{
        [this](const QByteArray&, bool, Ask) { ++nativeSubmits; }, [] { return false; },
        [this](const QByteArray& bytes, Ask ask) { written.append({bytes, ask}); }}};
    QList<QString> messages;
    QList<SwitchRecord> records;

    Fixture() {
        QList<DialectMistake> mistakes;
        auto dialect = Dialect::Parse(Family, &mistakes);
        EXPECT_TRUE(dialect);
        router.setDialect(dialect);
        router.setDimensions({8, 8}, "AV-8x8");
        QObject::connect(&router, &Router::message,
                         [this](Origin, const QString& text) { messages.append(text); });
        QObject::connect(&router, &Router::switched,
                         [this](const SwitchRecord& r) { records.append(r); });
    }
    QList<QByteArray> bytes() const {
        QList<QByteArray> out;
        for (const Written& w : written)
            out.append(w.bytes);
        return out;
    }
};

} // namespace

TEST(RouterDialect, EveryRoadWritesTheDialectsBytes) {
    Fixture f;
    EXPECT_TRUE(f.router.switchCell(3, 1, SwitchMode::All, Origin::Grid).sent());
    EXPECT_TRUE(f.router.switchCell(4, 2, SwitchMode::VideoOnly, Origin::Grid).sent());
    EXPECT_TRUE(f.router.switchCell(5, 6, SwitchMode::AudioOnly, Origin::Grid).sent());
    // Chosen together: batches of two.
    EXPECT_TRUE(f.router.switchRoutes({{1, 1}, {2, 2}, {6, 3}}, SwitchMode::All, Origin::Browser)
                    .sent());
    EXPECT_EQ(f.bytes(), (QList<QByteArray>{"+Q1*3!\r", "+Q2*4%\r", "+Q6*5$\r",
                                            "+Q1*1!,2*2!\r", "+Q3*6!\r"}));
    EXPECT_EQ(f.nativeSubmits, 0);
    EXPECT_EQ(f.router.state().video(3, 8), 1);
    EXPECT_EQ(f.router.state().audio(5, 8), 6);
    // One history row per request, as natively.
    ASSERT_EQ(f.records.size(), 4);
    EXPECT_EQ(f.records[3].bytes, "+Q1*1!,2*2!\r+Q3*6!\r");
    EXPECT_EQ(f.records[3].routes.size(), 3);

    // A mode the family has no command for is refused, said once, nothing sent.
    f.written.clear();
    const SwitchOutcome vga = f.router.switchCell(1, 1, SwitchMode::VgaOnly, Origin::Grid);
    EXPECT_EQ(vga.result, SwitchOutcome::Result::NoForm);
    EXPECT_TRUE(f.written.isEmpty());
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].contains("test-family"));

    // Only the native dialect has an identifier and a model to ask for.
    f.router.queryModel();
    f.router.setIdentifier();
    EXPECT_TRUE(f.written.isEmpty());
    f.router.queryRouting();
    EXPECT_EQ(f.written, (QList<Written>{{"?\r", Ask::Routing}}));
    EXPECT_EQ(f.nativeSubmits, 0);
}

TEST(RouterDialect, RepliesAreReadIntoTheRoutingLineByLine) {
    Fixture f;
    QSignalSpy routing(&f.router, &Router::routingChanged);
    // A line split over two chunks is read when its end arrives; two in one chunk each.
    EXPECT_TRUE(f.router.readDialectReplies("Out03 In0").isEmpty());
    EXPECT_EQ(routing.count(), 0);
    EXPECT_TRUE(f.router.readDialectReplies("5 Vid\r\nOut04 In02 Aud\r\nOk\r\n").isEmpty());
    EXPECT_EQ(f.router.state().video(3, 8), 5);
    EXPECT_EQ(f.router.state().audio(3, 8), 0);
    EXPECT_EQ(f.router.state().audio(4, 8), 2);
    EXPECT_EQ(routing.count(), 1); // one announcement per chunk

    EXPECT_TRUE(f.router.readDialectReplies("ALL 1 2 3 4 5 6 7 8\r").isEmpty());
    EXPECT_EQ(f.router.state().video(8, 8), 8);

    // Routes beyond the matrix are no news; an error reaches the operator; the rest is handed
    // back for the log.
    EXPECT_TRUE(f.router.readDialectReplies("Out09 In01 All\rOut01 In09 All\r").isEmpty());
    EXPECT_EQ(f.router.readDialectReplies("E10\rwhat?\r"), QList<QByteArray>{"what?"});
    ASSERT_EQ(f.messages.size(), 1);
    EXPECT_TRUE(f.messages[0].contains("E10"));
    // Noise without an end is not kept without bound.
    EXPECT_EQ(f.router.readDialectReplies(QByteArray(1500, 'x')).size(), 1);
}

TEST(RouterDialect, PendingRoutesEndWithTheirOwnReport) {
    Fixture f;
    SwitchRequest request;
    request.routes = {{2, 7}, {3, 4}};
    request.shape = SwitchRequest::Shape::PortList;
    request.pending = true;
    request.origin = Origin::Preset;
    ASSERT_TRUE(f.router.submit(request).sent());
    EXPECT_EQ(f.router.pendingVideo(2), 7);
    EXPECT_EQ(f.router.pendingVideo(3), 4);
    f.router.readDialectReplies("Out02 In07 All\r");
    EXPECT_EQ(f.router.pendingVideo(2), 0);
    EXPECT_EQ(f.router.state().video(2, 8), 7);
    EXPECT_EQ(f.router.pendingVideo(3), 4); // not reported yet: still pending
}

TEST(RouterDialect, ReadBackConfirmsAndContradictsThroughTheDialect) {
    Fixture f;
    f.router.setVerify(true);
    ASSERT_TRUE(f.router.switchCell(2, 7, SwitchMode::All, Origin::Grid).sent());
    ASSERT_TRUE(f.router.switchCell(3, 4, SwitchMode::All, Origin::Grid).sent());
    f.written.clear();
    // The read-back asks with the dialect's query once the line is quiet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.written.isEmpty(); }, 2000));
    EXPECT_EQ(f.written[0], (Written{"?\r", Ask::Routing}));
    f.router.readDialectReplies("Out02 In07 All\r\nOut03 In01 All\r\n");
    const QList<RouteMismatch> mismatches = f.router.verifier().mismatches();
    ASSERT_EQ(mismatches.size(), 1);
    EXPECT_EQ(mismatches[0], (RouteMismatch{3, 4, 1}));

    // Without a query in the dialect, there is nothing to check with.
    Fixture g;
    QList<DialectMistake> mistakes;
    g.router.setDialect(Dialect::Parse("name = mute\nroute.all = {in}>{out}\n", &mistakes));
    g.router.setVerify(true);
    g.router.switchCell(1, 1, SwitchMode::All, Origin::Grid);
    ASSERT_FALSE(g.records.isEmpty());
    EXPECT_EQ(g.records.last().verdict, "unchecked");
}

TEST(RouterDialect, TypedCommandsGoAsTypedAndSwitchesAmongThemAreRecorded) {
    Fixture f;
    f.router.sendRaw("2*5!", Origin::ControlPage);
    f.router.sendRaw("\\x1bQ\\r", Origin::ControlPage); // escapes of the file format; ended once
    EXPECT_EQ(f.bytes(), (QList<QByteArray>{"2*5!\r", "\x1bQ\r"}));
    ASSERT_EQ(f.records.size(), 1);
    EXPECT_EQ(f.records[0].routes.size(), 1);
    EXPECT_EQ(f.records[0].routes[0].output, 5);
    EXPECT_EQ(f.records[0].routes[0].input, 2);
    EXPECT_EQ(f.records[0].verdict, "unchecked");
}

#include "VirtualMatrix.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using vmatrix::VirtualMatrix;

namespace {
using ostrel::test::bytes;

// Video and audio inputs of outputs 1..4, as "v/a" pairs.
QList<QByteArray> routes(const VirtualMatrix& m) {
    QList<QByteArray> out;
    for (int o = 1; o <= 4; ++o)
        out.append(QByteArray::number(m.video(o)) + '/' + QByteArray::number(m.audio(o)));
    return out;
}
} // namespace

TEST(VirtualMatrix, DimensionsFromTheModel) {
    EXPECT_EQ(VirtualMatrix::DimensionsOf("AV-16x16")->outputs, 16);
    EXPECT_EQ(VirtualMatrix::DimensionsOf("VGA16\xA1\xC1"
                                          "8")
                  ->outputs,
              8);
    EXPECT_EQ(VirtualMatrix::DimensionsOf("VGA-4x2")->inputs, 4);
    EXPECT_FALSE(VirtualMatrix::DimensionsOf("AV-16"));
    EXPECT_FALSE(VirtualMatrix::DimensionsOf("AV-200x4"));
}

TEST(VirtualMatrix, CommandsChangeTheRouting) {
    const struct {
        QByteArray stream;
        QList<QByteArray> routes; // outputs 1..4 as video/audio, from power-on 1/1 2/2 3/3 4/4
    } cases[] = {
        {"A01<03!", {"3/3", "2/2", "3/3", "4/4"}},
        {"*02[05!", {"1/1", "5/2", "3/3", "4/4"}},
        {"03(06!", {"1/1", "2/2", "6/3", "4/4"}},
        {"A04{07!", {"1/1", "2/2", "3/3", "4/7"}},
        {"B01<03!", {"1/1", "2/2", "3/3", "4/4"}},        // another matrix's
        {"A01<17!A00<01!", {"1/1", "2/2", "3/3", "4/4"}}, // no such ports
        {"A01<03!*02<04!", {"3/3", "4/4", "3/3", "4/4"}}, // two in one read
        {"xyz!A01<03!", {"3/3", "2/2", "3/3", "4/4"}},    // noise before
        {bytes({'*', 1, 3, '<', '#'}), {"3/3", "2/2", "3/3", "4/4"}},
        {bytes({'A', 1, 2, 3, 4, '[', '#'}), {"2/1", "2/2", "4/3", "4/4"}},
        {bytes({1, 5, '{', '#'}), {"1/5", "2/2", "3/3", "4/4"}},
        {bytes({'*', 1, '#', 2, '!', '#'}), {"1/1", "2/2", "3/3", "4/4"}}, // "#" and "!" as ports
        {bytes({'*', 2, 4, 3, '#'}), {"1/1", "2/2", "3/3", "4/4"}}, // odd count: not a frame yet
        {bytes({'B', 1, 5, '#'}), {"1/1", "2/2", "3/3", "4/4"}},
        {bytes({'*', 1, 3, '#', 'A', 2, 4, '#'}), {"3/3", "4/4", "3/3", "4/4"}},
    };
    for (const auto& c : cases) {
        VirtualMatrix m("AV-8x4", 'A');
        EXPECT_EQ(m.feed(c.stream), "") << c.stream.toHex().toStdString();
        EXPECT_EQ(routes(m), c.routes) << c.stream.toHex().toStdString();
    }
}

TEST(VirtualMatrix, PortBytesThatLookLikeTerminatorsNeedARoomyMatrix) {
    // Input 35 is the byte "#"; the command ends only at the "#" after the pair.
    VirtualMatrix m("AV-64x4", 'A');
    m.feed(bytes({'*', 2, '#', '#'}));
    EXPECT_EQ(m.video(2), 35);
}

TEST(VirtualMatrix, QueriesAndIdentifier) {
    VirtualMatrix m("AV-8x4", 'A');
    m.feed("A02<07!");
    EXPECT_EQ(m.feed("*!"), "A:01070304\r\n");
    EXPECT_EQ(m.feed("*?!"), "A:AV-8x4\r\n");
    EXPECT_EQ(m.feed("*C!"), "");
    EXPECT_EQ(m.id(), 'C');
    EXPECT_EQ(m.feed("C01<05!*!"), "C:05070304\r\n");
    EXPECT_EQ(m.feed("A01<06!"), ""); // no longer its identifier
    EXPECT_EQ(m.video(1), 5);
    EXPECT_EQ(m.feed("*1!*<!"), ""); // no identifier can be a digit or a command character
    EXPECT_EQ(m.id(), 'C');
}

TEST(VirtualMatrix, APauseDropsAPartialCommand) {
    VirtualMatrix m("AV-8x4", 'A');
    m.feed(bytes({'*', 1}));
    m.lineIdle();
    m.feed(bytes({3, 4, '#'}));
    EXPECT_EQ(routes(m), (QList<QByteArray>{"1/1", "2/2", "4/4", "4/4"}));
}

TEST(VirtualMatrix, RepliesNeverCarryFlowControlBytes) {
    VirtualMatrix m(QByteArray("AV-8x4\x11\x13", 8), 'A');
    EXPECT_EQ(m.feed("*?!"), "A:AV-8x4\r\n");
}

TEST(VirtualMatrixFaults, BurstsAreDroppedCountingFromThePreviousCommand) {
    struct Arrival {
        qint64 atMs;
        QByteArray bytes;
    };
    const struct {
        const char* probe;
        int dropWithin;
        QList<Arrival> arrivals;
        QList<QByteArray> routes;
        QByteArray replies;
    } cases[] = {
        {"off: nothing is dropped", 0, {{0, "A01<03!"}, {0, "A02<05!*!"}},
         {"3/3", "5/5", "3/3", "4/4"}, "A:03050304\r\n"},
        {"the second of two in one read", 100, {{0, "A01<03!A02<05!"}},
         {"3/3", "2/2", "3/3", "4/4"}, ""},
        {"from the previous one, even a dropped one", 100,
         {{0, "A01<03!"}, {60, "A02<05!"}, {120, "A03<06!"}, {230, "A04<07!"}},
         {"3/3", "2/2", "3/3", "7/7"}, ""},
        {"exactly the gap is not within it", 100, {{0, "A01<03!"}, {100, "A02<05!"}},
         {"3/3", "5/5", "3/3", "4/4"}, ""},
        {"queries and binary switches too; replies stay exact", 100,
         {{0, bytes({'*', 1, 3, '#'})}, {50, "*!"}, {50, "*?!"}, {200, "*!"}},
         {"3/3", "2/2", "3/3", "4/4"}, "A:03020304\r\n"},
        {"commands for another matrix take time on the line as well", 100,
         {{0, "B01<03!"}, {50, "A02<05!"}}, {"1/1", "2/2", "3/3", "4/4"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        VirtualMatrix m("AV-8x4", 'A');
        m.setDropWithin(c.dropWithin);
        QByteArray replies;
        for (const Arrival& a : c.arrivals)
            replies += m.feed(a.bytes, a.atMs);
        EXPECT_EQ(routes(m), c.routes);
        EXPECT_EQ(replies, c.replies);
    }
}

TEST(VirtualMatrixFaults, FrontPanelChangesTakeTheOutputsInTurn) {
    VirtualMatrix m("VGA-3x4", 'A'); // 3 inputs, 4 outputs: power-on 1 2 3 1
    m.feed("A02<01!");
    const int expectedOutputs[] = {1, 2, 3, 4, 1};
    for (const int expected : expectedOutputs)
        EXPECT_EQ(m.frontPanelChange(), expected);
    // Each output moved on to the input after the one it showed, wrapping round; output 1 twice.
    EXPECT_EQ(routes(m), (QList<QByteArray>{"3/3", "2/2", "1/1", "2/2"}));
    EXPECT_EQ(m.feed("*!"), "A:03020102\r\n");
}

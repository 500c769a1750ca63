#include "protocol/Reply.h"
#include "protocol/TextUtils.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ostrel;

TEST(Reply, TextStopsAtNulAndAt1024Bytes) {
    EXPECT_EQ(ReplyText(QByteArray("A:01\0"
                                   "02",
                                   7)),
              "A:01");
    EXPECT_EQ(ReplyText(QByteArray(2048, 'x')).size(), 1024);
    EXPECT_EQ(ReplyText(QByteArray(3, '\0')), "");
}

TEST(Reply, Kinds) {
    using K = Reply::Kind;
    const struct {
        QByteArray text;
        K kind;
        char id;
        QByteArray detail; // groups of a status reply, model text of a model reply
    } cases[] = {
        {"A:", K::None, 0, ""},
        {"AB7", K::None, 0, ""},
        {"02", K::None, 0, ""},
        {"B:7", K::Status, 'B', "7"},
        {"A:0301\r\n", K::Status, 'A', "0301"},
        {"A:16x16", K::Status, 'A', "16x16"},
        {"A: 0102", K::Model, 0, " 0102"},
        {"A:AV-8x8", K::Model, 0, "AV-8x8"},
        {"A:AV-16x16\r\n", K::Model, 0, "AV-16x16\r\n"},
        {"C:0123456789abcdefXYZ", K::Status, 'C', "0123456789abcdefXYZ"},
        {"C:ABCDEFGHIJKLMNOPQRST", K::Model, 0, "ABCDEFGHIJKLMNOP"},
    };
    for (const auto& c : cases) {
        const Reply r = InterpretReply(c.text);
        EXPECT_EQ(r.kind, c.kind) << c.text.toStdString();
        if (c.kind == K::Status) {
            EXPECT_EQ(r.id, c.id);
            EXPECT_EQ(r.groups, c.detail);
        } else if (c.kind == K::Model) {
            EXPECT_EQ(r.model, c.detail);
        }
    }
}

namespace {
// The state after applying `groups` with `outputs` outputs to a table whose every entry was 99.
struct Applied {
    int count;
    std::vector<int> entries; // positions 1..2*outputs+2
};
Applied apply(const QByteArray& groups, int outputs) {
    CrosspointState state;
    for (int p = 1; p <= CrosspointState::Positions; ++p)
        state.set(p, 99);
    Applied a{ApplyStatusGroups(groups, state, outputs), {}};
    for (int p = 1; p <= 2 * outputs + 2; ++p)
        a.entries.push_back(state.at(p));
    return a;
}
} // namespace

TEST(Reply, StatusGroupsAgainstTheNumberOfOutputs) {
    const struct {
        QByteArray groups;
        int outputs;
        int count;
        std::vector<int> entries; // video 1..M, audio 1..M, then two positions beyond 2*M
    } cases[] = {
        {"0301", 2, 2, {3, 1, 3, 1, 99, 99}},
        {"010", 2, 2, {1, 0, 1, 0, 99, 99}},      // odd count: last group is one byte
        {"7", 2, 1, {7, 99, 7, 99, 99, 99}},      // n < M: only output 1 reported
        {"0017", 2, 2, {0, 17, 0, 17, 99, 99}},   // "00" is no route; 17 > N is kept
        {"030102", 2, 3, {3, 1, 3, 1, 99, 99}},   // n > M: surplus is not an output
        {" 7 8", 2, 2, {7, 8, 7, 8, 99, 99}},     // a leading blank in a group is accepted
        {"-1", 2, 1, {255, 99, 255, 99, 99, 99}}, // low 8 bits of the value
    };
    for (const auto& c : cases) {
        const Applied a = apply(c.groups, c.outputs);
        EXPECT_EQ(a.count, c.count) << c.groups.toStdString();
        EXPECT_EQ(a.entries, c.entries) << c.groups.toStdString();
    }
}

TEST(Reply, MoreThan256GroupsStayWithinTheTable) {
    QByteArray groups;
    for (int i = 0; i < 300; ++i)
        groups += "05";
    CrosspointState state;
    EXPECT_EQ(ApplyStatusGroups(groups, state, 128), 300);
    for (int p = 1; p <= 256; ++p)
        ASSERT_EQ(state.at(p), 5) << p;
}

TEST(Reply, NonNumericGroupStopsAfterEarlierGroupsWereStored) {
    for (const QByteArray& bad : {QByteArray("0A"), QByteArray("7 ")}) {
        CrosspointState state;
        state.setAudio(1, 4, 9);
        try {
            ApplyStatusGroups("0304" + bad + "01", state, 4);
            FAIL() << bad.toStdString();
        } catch (const ConvertError& e) {
            EXPECT_EQ(e.text(), bad);
            EXPECT_EQ(QByteArray(e.what()), "'" + bad + "' is not a valid integer value");
        }
        EXPECT_EQ(state.video(1, 4), 3);
        EXPECT_EQ(state.video(2, 4), 4);
        EXPECT_EQ(state.video(3, 4), 0);
        EXPECT_EQ(state.audio(1, 4), 9); // the audio step never ran
    }
}

TEST(Reply, SplitReplyIsInterpretedChunkByChunk) {
    CrosspointState state;
    const Reply first = InterpretReply(ReplyText("A:01"));
    ASSERT_EQ(first.kind, Reply::Kind::Status);
    EXPECT_EQ(ApplyStatusGroups(first.groups, state, 2), 1);
    EXPECT_EQ(state.video(1, 2), 1);
    EXPECT_EQ(InterpretReply(ReplyText("02")).kind, Reply::Kind::None);
}

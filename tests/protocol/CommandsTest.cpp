#include "protocol/Commands.h"
#include "protocol/TextUtils.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
using test::bytes;

} // namespace

TEST(Commands, IdentifierIsFirstByteOfTrimmedText) {
    const struct {
        QByteArray text, id;
    } cases[] = {
        {"*", "*"},
        {"  A ", "A"},
        {"BC", "B"},
        {"", ""},
        {" \t\r\n", ""},
        {"\x01"
         "A",
         "A"},
        {"#", "#"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeviceIdByte(c.text), c.id) << c.text.toStdString();
}

TEST(Commands, CharacterCodeSwitchAndTheSimpleCommands) {
    EXPECT_EQ(CharSwitchCommand("*", 1, 3), "*01<03!");
    EXPECT_EQ(CharSwitchCommand("", 1, 3), "01<03!");
    EXPECT_EQ(CharSwitchCommand("A", 3, 5, TypeAudioOnly), "A03{05!");
    EXPECT_EQ(CharSwitchCommand("A", 12, 128), "A12<28!");
    EXPECT_EQ(CharSwitchCommand("A", 100, 7), "A00<07!");
    EXPECT_EQ(SetIdCommand("A"), "*A!");
    EXPECT_EQ(SetIdCommand(""), "*!");
    EXPECT_EQ(StatusQueryCommand(), "*!");
    EXPECT_EQ(ModelQueryCommand(), "*?!");
}

TEST(Commands, HashIdentifierBecomesAnEscapeWhenDecoded) {
    QByteArray command = CharSwitchCommand("#", 1, 3);
    EXPECT_EQ(command, "#01<03!");
    DecodeEscapes(command);
    EXPECT_EQ(command, bytes({0x01, 0x3C, 0x30, 0x33, 0x21}));
}

TEST(Commands, PortListsToBytes) {
    const struct {
        QByteArray text;
        QByteArray sent; // empty: nothing is sent
    } cases[] = {
        {"1 3<", bytes({0x2A, 0x01, 0x03, 0x3C, 0x23})},
        {"1,3;2-4 [", bytes({0x2A, 0x01, 0x03, 0x02, 0x04, 0x5B, 0x23})},
        {"1 3 2", bytes({0x2A, 0x01, 0x03, 0x23})},
        {"1 3 (", bytes({0x2A, 0x01, 0x03, 0x23})},
        {"1 < 2 3 4", bytes({0x2A, 0x01, 0x02, 0x03, 0x04, 0x23})},
        {"1 300", bytes({0x2A, 0x01, 0x2C, 0x23})},
        {"99999999999 1 2", bytes({0x2A, 0x01, 0x02, 0x23})},
        {"1 2147483648 2", bytes({0x2A, 0x01, 0x02, 0x23})},
        {"2147483647 0", bytes({0x2A, 0xFF, 0x00, 0x23})},
        {"  7   8  {  ", bytes({0x2A, 0x07, 0x08, 0x7B, 0x23})},
        {"5\xA1\xC1"
         "6",
         bytes({0x2A, 0x05, 0x06, 0x23})},
        {"{1 2", bytes({0x2A, 0x01, 0x02, 0x23})},
        {"1 2<<", bytes({0x2A, 0x01, 0x02, 0x3C, 0x23})},
        {"", {}},
        {"5", {}},
        {"abc", {}},
        {"<", {}},
        {"99999999999 5", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortListCommand("*", c.text), c.sent) << c.text.toStdString();
}

TEST(Commands, PortListWithoutIdentifierStartsWithThePorts) {
    EXPECT_EQ(PortListCommand("", "1 3<"), bytes({0x01, 0x03, 0x3C, 0x23}));
}

TEST(Commands, LongPortListKeepsTheFirst256Pairs) {
    QByteArray text;
    for (int i = 0; i < 700; ++i)
        text += QByteArray::number(i % 200 + 1) + ' ';
    text += '[';
    const PortList list = ParsePortList(text);
    ASSERT_EQ(list.numbers.size(), 512);
    EXPECT_EQ(list.numbers.front(), 1);
    EXPECT_EQ(list.numbers.back(), 512 % 200);
    EXPECT_EQ(list.type, '[');

    const QByteArray command = PortListCommand("A", text);
    ASSERT_EQ(command.size(), 1 + 512 + 2);
    EXPECT_EQ(command.left(3), bytes({'A', 1, 2}));
    EXPECT_EQ(command.right(3), bytes({512 % 200, '[', '#'}));
}

// What the matrix reads as a switch among the commands of others: the character-code and binary
// forms for this identifier; queries, other identifiers and shapes that are no switch read as
// nothing.
TEST(Commands, ReadSwitchCommandKnowsTheSwitchForms) {
    struct Case {
        QByteArray command;
        QByteArray id;
        QList<std::pair<int, int>> routes; // empty: not a switch
        char type;
    } cases[] = {
        {"A03<05!", "A", {{3, 5}}, '<'},
        {"A99(01!", "A", {{99, 1}}, '('},
        {"03[05!", "", {{3, 5}}, '['},                       // a blank identifier
        {"B03<05!", "A", {}, 0},                             // another matrix
        {"A03x05!", "A", {}, 0},                             // no type character
        {"A0a<05!", "A", {}, 0},                             // not digits
        {"*!", "A", {}, 0},                                  // the status query
        {"*?!", "", {}, 0},                                  // the model query
        {ostrel::test::bytes({'A', 1, 2, 3, 4, '#'}), "A", {{1, 2}, {3, 4}}, 0},
        {ostrel::test::bytes({'A', 127, 120, '{', '#'}), "A", {{127, 120}}, '{'},
        {ostrel::test::bytes({'A', 1, '<', '#'}), "A", {{1, '<'}}, 0}, // "<" as a port byte
        {ostrel::test::bytes({'A', 1, 2, 3, '#'}), "A", {}, 0},   // an odd count, no type
        {"A#", "A", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.toHex(' ').toStdString());
        const auto read = ReadSwitchCommand(c.command, c.id);
        ASSERT_EQ(read.has_value(), !c.routes.isEmpty());
        if (!read) continue;
        EXPECT_EQ(read->routes, c.routes);
        EXPECT_EQ(read->type, c.type);
    }
}

#include "protocol/TextUtils.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {
QByteArray decoded(QByteArray text) {
    DecodeEscapes(text);
    return text;
}
QByteArray spaced(QByteArray text) {
    DigitsToSpaces(text);
    return text;
}
} // namespace

TEST(DecodeEscapes, TurnsEscapesIntoBytes) {
    const struct {
        QByteArray in, out;
    } cases[] = {
        {"A#066C", "ABC"},
        {"#065#066", "AB"},
        {"x#9y", QByteArray("x\x09y")},
        {"##", "#"},
        {"###", "##"},
        {"###065", "#A"},
        {"#035#035", "##"},
        {"#1234", "{4"},
        {"#300", ","},
        {"#256", QByteArray(1, '\0')},
        {"#0", QByteArray(1, '\0')},
        {"#", "#"},
        {"a#", "a#"},
        {"#x1", "#x1"},
        {"", ""},
        {"*01<03!", "*01<03!"},
        {"#01<03!", QByteArray("\x01<03!")},
        // Decoding shortens the text under the walk: what follows lands where it must.
        {"##1", "#1"},
        {"#1#2#3", QByteArray("\x01\x02\x03")},
        {"a#12#", QByteArray("a\x0c#")},
        {"#65##66#x", QByteArray("A#66#x")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoded(c.in), c.out) << c.in.toStdString();
}

TEST(DigitsToSpaces, KeepsOnlyDigits) {
    EXPECT_EQ(spaced("VGA-4x2"), "    4 2");
    // "VGA16×8" in GBK: the two bytes of "×" become two spaces.
    EXPECT_EQ(spaced(QByteArray("VGA16\xA1\xC1"
                                "8")),
              "   16  8");
    EXPECT_EQ(spaced(""), "");
}

TEST(FormatNumber, KeepsTheLastWidthCharacters) {
    EXPECT_EQ(FormatNumber(7, Fill::Zeros, 2), "07");
    EXPECT_EQ(FormatNumber(0, Fill::Zeros, 2), "00");
    EXPECT_EQ(FormatNumber(12345, Fill::Zeros, 3), "345");
    EXPECT_EQ(FormatNumber(128, Fill::Zeros, 2), "28");
    EXPECT_EQ(FormatNumber(5, Fill::Spaces, 4), "   5");
    EXPECT_EQ(FormatNumber(3, Fill::Zeros, 30), QByteArray(26, '0') + "3");
    EXPECT_EQ(FormatNumber(3, Fill::Zeros, 0), "");
    EXPECT_EQ(FormatNumber(3, Fill::Zeros, -4), "");
}

TEST(HexBytes, RendersEveryByte) {
    EXPECT_EQ(HexBytes("AB"), "$41$42");
    EXPECT_EQ(HexBytes(QByteArray("\x2A\x01\x03\x3C\x23", 5)), "$2A$01$03$3C$23");
    EXPECT_EQ(HexBytes(QByteArray(1, '\0')), "$00");
    EXPECT_EQ(HexBytes(QByteArray(1, '\xFF')), "$FF");
    EXPECT_EQ(HexBytes(""), "");
}

TEST(XorText, IsItsOwnInverse) {
    const QByteArray text("\x00\x7F\x80\xFFhello", 9);
    for (int key : {0, 1, 0x5A, 0xFF}) {
        const QByteArray once = XorText(text, static_cast<std::uint8_t>(key));
        EXPECT_EQ(once.size(), text.size());
        EXPECT_EQ(XorText(once, static_cast<std::uint8_t>(key)), text);
    }
    EXPECT_EQ(XorText(QByteArray("\x0F", 1), 0xF0), QByteArray("\xFF", 1));
    EXPECT_EQ(XorText("", 0x33), "");
}

TEST(Trim, RemovesControlBytesAndSpacesAtBothEnds) {
    EXPECT_EQ(Trim(QByteArray("\r\n\t a b \x01\x00", 9)), "a b");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(QByteArray("\xA1\xA1x", 3)), QByteArray("\xA1\xA1x", 3));
}

TEST(StrToInt, AcceptsLeadingBlanksAndASign) {
    EXPECT_EQ(TryStrToInt("07"), 7);
    EXPECT_EQ(TryStrToInt(" 7"), 7);
    EXPECT_EQ(TryStrToInt("-12"), -12);
    EXPECT_EQ(TryStrToInt("+3"), 3);
    EXPECT_EQ(TryStrToInt("2147483647"), 2147483647);
    EXPECT_EQ(TryStrToInt("-2147483648"), -2147483647 - 1);
    for (const char* bad : {"", " ", "7 ", "0A", "2147483648", "99999999999", "-", "1 2"})
        EXPECT_FALSE(TryStrToInt(bad).has_value()) << bad;
    try {
        StrToInt("8 2");
        FAIL() << "no error";
    } catch (const ConvertError& e) {
        EXPECT_STREQ(e.what(), "'8 2' is not a valid integer value");
    }
}

TEST(Gbk, MultiplicationSignIsA1C1) {
    EXPECT_EQ(ToGbk(QString::fromUtf8("×")), QByteArray("\xA1\xC1"));
    EXPECT_EQ(FromGbk(QByteArray("\xD4\xA4\xB0\xB8")), QString::fromUtf8("预案"));
}

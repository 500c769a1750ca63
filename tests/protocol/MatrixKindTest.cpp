#include "protocol/MatrixKind.h"
#include "protocol/TextUtils.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(MatrixKind, ListItemsGiveTheirDimensions) {
    const MatrixDimensions expected[] = {{4, 2}, {8, 2}, {8, 4}, {16, 8},  {16, 16}, {32, 32},
                                         {4, 2}, {8, 4}, {8, 8}, {16, 16}, {24, 24}, {32, 32}};
    ASSERT_EQ(MatrixKindItems().size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(ParseMatrixKind(MatrixKindItems()[i]), expected[i]) << i;
    EXPECT_EQ(MatrixKindItems()[3], QByteArray("VGA16\xA1\xC1"
                                               "8"));
}

TEST(MatrixKind, TextsOutsideTheTwoNumberForm) {
    const struct {
        QByteArray text;
        MatrixDimensions dims;
    } cases[] = {
        {"", {4, 2}},           {"AV", {4, 2}},       {"AV-8", {4, 2}},    {"12345", {4, 2}},
        {"1608", {16, 8}},      {"X-200x1", {2, 2}},  {"M-1x129", {2, 2}}, {"AV-1", {4, 2}},
        {"AV-16x", {4, 2}},     {"AV-16x1", {16, 2}}, {" 0102", {2, 2}},   {"128x128", {128, 128}},
        {"AV-8x8\r\n", {8, 8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseMatrixKind(c.text), c.dims) << c.text.toStdString();
}

TEST(MatrixKind, ThreeNumbersOrHugeNumbersFailToConvert) {
    try {
        ParseMatrixKind("16x8x2");
        FAIL();
    } catch (const ConvertError& e) {
        EXPECT_EQ(e.text(), "8 2");
    }
    EXPECT_THROW(ParseMatrixKind("99999999999x2"), ConvertError);
}

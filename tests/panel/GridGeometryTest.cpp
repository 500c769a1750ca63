// The grid's arithmetic without a widget: which cell a point falls in, and where a key takes the
// highlight.

#include "panel/GridGeometry.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// 4 x 3 cells of 10 x 8 pixels with 1-pixel gaps, starting at (5, 2).
PanelGeometry grid(int hoverCol = 0, int hoverRow = 0) {
    PanelGeometry g;
    g.Cols = 4;
    g.Rows = 3;
    g.CellWidth = 10;
    g.CellHeight = 8;
    g.OffsetX = 5;
    g.OffsetY = 2;
    g.HoverCol = hoverCol;
    g.HoverRow = hoverRow;
    return g;
}

TEST(GridGeometry, PointsFallInTheirCellAndTheEdgeInNone) {
    struct Case {
        int x, y;
        std::optional<QPoint> cell;
    } cases[] = {
        {6, 3, QPoint(1, 1)},   // first pixel inside
        {15, 3, QPoint(1, 1)},  // the gap after a cell belongs to it
        {16, 3, QPoint(2, 1)},  // next cell's first pixel
        {48, 28, QPoint(4, 3)}, // last pixel inside
        {5, 3, std::nullopt},   // on the left edge
        {6, 2, std::nullopt},   // on the top edge
        {49, 10, std::nullopt}, // past the last column
        {20, 29, std::nullopt}, // past the last row
    };
    for (const Case& c : cases)
        EXPECT_EQ(grid().cellAt(c.x, c.y), c.cell) << c.x << "," << c.y;
    EXPECT_EQ(grid().cellRect(2, 3), QRect(16, 20, 10, 8));
}

TEST(GridGeometry, KeysMoveWithinTheGrid) {
    const QRect sight(1, 1, 4, 2); // columns 1..4, rows 1..2 in view
    struct Case {
        int hoverCol, hoverRow, key;
        bool ctrl;
        std::optional<QPoint> to;
    } cases[] = {
        {0, 0, Qt::Key_Right, false, QPoint(1, 1)}, // nothing highlighted: the first in sight
        {2, 2, Qt::Key_Right, false, QPoint(3, 2)},
        {4, 2, Qt::Key_Right, false, QPoint(4, 2)}, // held at the edge
        {1, 1, Qt::Key_Up, false, QPoint(1, 1)},
        {2, 3, Qt::Key_Home, false, QPoint(1, 3)},
        {2, 3, Qt::Key_Home, true, QPoint(1, 1)},
        {2, 1, Qt::Key_End, true, QPoint(4, 3)},
        {2, 1, Qt::Key_PageDown, false, QPoint(2, 3)}, // a view's worth, held at the last row
        {2, 3, Qt::Key_PageUp, false, QPoint(2, 1)},
        {2, 2, Qt::Key_A, false, std::nullopt}, // not a navigation key
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyStep(grid(c.hoverCol, c.hoverRow), c.key, c.ctrl, sight), c.to)
            << c.hoverCol << "," << c.hoverRow << " key " << c.key;
    EXPECT_EQ(KeyStep(PanelGeometry{}, Qt::Key_Right, false, sight), std::nullopt); // no grid
}

} // namespace

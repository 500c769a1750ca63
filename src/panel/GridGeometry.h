#pragma once

#include <QPoint>
#include <QRect>
#include <optional>

namespace ostrel {

// Grid geometry of the last rebuild, in image pixels, plus the highlighted (hover) cell. Pure
// arithmetic: the page draws and points with it, the tests check it without a widget.
struct PanelGeometry {
    int Cols = 0;
    int Rows = 0;
    int CellWidth = 0;
    int CellHeight = 0;
    int GapX = 1;
    int GapY = 1;
    int OffsetX = 0;
    int OffsetY = 0;
    int HoverCol = 0; // 0: no cell highlighted
    int HoverRow = 0;

    int pitchX() const { return CellWidth + GapX; }
    int pitchY() const { return CellHeight + GapY; }
    int cellX(int col) const { return (col - 1) * pitchX() + OffsetX; }
    int cellY(int row) const { return (row - 1) * pitchY() + OffsetY; }
    QRect cellRect(int col, int row) const { return {cellX(col), cellY(row), CellWidth, CellHeight}; }
    // The cell (column, row) under an image point strictly inside the grid, gaps included; none
    // on its outer edge or beyond.
    std::optional<QPoint> cellAt(int x, int y) const;
};

// Where a navigation key takes the highlight: arrows a cell, Home/End the first or last column
// (with Ctrl the first or last cell), PgUp/PgDn the rows in `sight` (the cells the operator
// sees). With nothing highlighted the first key highlights the first cell in sight. Always a
// cell of the grid; none for a key that does not navigate. Qt key codes.
std::optional<QPoint> KeyStep(const PanelGeometry& g, int key, bool ctrl, const QRect& sight);

} // namespace ostrel

#include "GridGeometry.h"

#include <Qt>
#include <algorithm>

namespace ostrel {

std::optional<QPoint> PanelGeometry::cellAt(int x, int y) const {
    if (!(OffsetX < x && x < OffsetX + pitchX() * Cols && OffsetY < y &&
          y < OffsetY + pitchY() * Rows))
        return std::nullopt;
    return QPoint((x - OffsetX) / pitchX() + 1, (y - OffsetY) / pitchY() + 1);
}

std::optional<QPoint> KeyStep(const PanelGeometry& g, int key, bool ctrl, const QRect& sight) {
    if (g.Cols < 1 || g.Rows < 1) return std::nullopt;
    const bool none = g.HoverCol < 1 || g.HoverRow < 1;
    int col = none ? sight.left() : g.HoverCol;
    int row = none ? sight.top() : g.HoverRow;
    switch (key) {
    case Qt::Key_Left: col -= none ? 0 : 1; break;
    case Qt::Key_Right: col += none ? 0 : 1; break;
    case Qt::Key_Up: row -= none ? 0 : 1; break;
    case Qt::Key_Down: row += none ? 0 : 1; break;
    case Qt::Key_Home:
        col = 1;
        if (ctrl) row = 1;
        break;
    case Qt::Key_End:
        col = g.Cols;
        if (ctrl) row = g.Rows;
        break;
    case Qt::Key_PageUp: row -= sight.height(); break;
    case Qt::Key_PageDown: row += sight.height(); break;
    default: return std::nullopt;
    }
    return QPoint(std::clamp(col, 1, g.Cols), std::clamp(row, 1, g.Rows));
}

} // namespace ostrel

#include "GridCanvas.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {
constexpr int ImageWidth = 625;
constexpr int ImageHeight = 362;
// Aqua in the pixel layout of the canvas: XOR with it keeps red and inverts green and blue.
constexpr quint32 HighlightXor = 0x0000FFFFu;

// Pixels of the canvas are written directly; anything else is converted once, here.
QImage canvasFormat(const QImage& picture) {
    return picture.format() == QImage::Format_RGB32 ? picture
                                                    : picture.convertToFormat(QImage::Format_RGB32);
}

QPoint pixel(const QPointF& p) {
    return {static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y()))};
}
} // namespace

GridCanvas::GridCanvas(const PanelGeometry& geometry, QWidget* parent)
    : QWidget(parent), geometry_(geometry), canvas_(ImageWidth, ImageHeight, QImage::Format_RGB32) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Clicks focus the grid too, so the keyboard carries on from the cell the pointer chose.
    setFocusPolicy(Qt::StrongFocus);
    canvas_.fill(palette().color(QPalette::Button));
}

void GridCanvas::resizeCanvas(QSize size) {
    if (canvas_.size() != size) {
        canvas_ = QImage(size, QImage::Format_RGB32);
        canvas_.fill(palette().color(QPalette::Button));
    }
    resize(size);
}

void GridCanvas::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), canvas_, event->rect());
}

void GridCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (handlers_.moved) handlers_.moved(event->modifiers(), pixel(event->position()));
}

void GridCanvas::mousePressEvent(QMouseEvent* event) {
    if (handlers_.pressed)
        handlers_.pressed(event->button(), event->modifiers(), pixel(event->position()));
}

void GridCanvas::keyPressEvent(QKeyEvent* event) {
    if (!handlers_.key || !handlers_.key(event->key(), event->modifiers()))
        QWidget::keyPressEvent(event);
}

void GridCanvas::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Arriving by Tab shows where the keyboard acts; a click leaves the cell to the pointer.
    if ((event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) &&
        handlers_.enteredByTab)
        handlers_.enteredByTab();
}

QImage GridCanvas::builtInPicture(bool lit) {
    QImage picture(PictureSize, PictureSize, QImage::Format_RGB888);
    picture.fill(QColor(240, 240, 240));
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Bezel: a dark ring that shades from the lit top-left to the bottom-right.
    QLinearGradient bezel(0, 0, PictureSize, PictureSize);
    bezel.setColorAt(0, QColor(250, 250, 250));
    bezel.setColorAt(1, QColor(90, 90, 90));
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(bezel);
    p.drawEllipse(QRectF(1.5, 1.5, 35, 35));
    // Cap: grey when off, red when the route is on; a soft highlight towards the top-left.
    QRadialGradient cap(QPointF(15, 14), 17);
    if (lit) {
        cap.setColorAt(0, QColor(255, 170, 160));
        cap.setColorAt(0.45, QColor(235, 30, 20));
        cap.setColorAt(1, QColor(140, 0, 0));
    } else {
        cap.setColorAt(0, QColor(245, 245, 245));
        cap.setColorAt(0.45, QColor(190, 190, 190));
        cap.setColorAt(1, QColor(120, 120, 120));
    }
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(cap);
    p.drawEllipse(QRectF(6.5, 6.5, 25, 25));
    p.end();
    return picture;
}

void GridCanvas::setSetPicture(const QImage& picture) {
    setPicture_ = picture;
    setScaled_ = QImage();
}

void GridCanvas::setUnsetPicture(const QImage& picture) {
    unsetPicture_ = picture;
    unsetScaled_ = QImage();
}

// Both pictures are stretched once per cell size; every cell is then a plain row copy.
void GridCanvas::prepareCellPictures() {
    const QSize size(geometry_.CellWidth - 1, geometry_.CellHeight - 1);
    if (size.width() <= 0 || size.height() <= 0) {
        setScaled_ = unsetScaled_ = QImage();
        return;
    }
    if (setScaled_.size() != size)
        setScaled_ =
            canvasFormat(setPicture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    if (unsetScaled_.size() != size)
        unsetScaled_ = canvasFormat(
            unsetPicture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void GridCanvas::blit(QImage& target, const QImage& picture, int x, int y) {
    const int x0 = std::max(x, 0);
    const int x1 = std::min(x + picture.width(), target.width());
    const int y0 = std::max(y, 0);
    const int y1 = std::min(y + picture.height(), target.height());
    if (x0 >= x1 || y0 >= y1) return;
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (int yy = y0; yy < y1; ++yy)
        std::memcpy(bits + yy * stride + x0 * 4, picture.constScanLine(yy - y) + (x0 - x) * 4,
                    bytes);
}

// One band of unset cells copied down the rows, then the set ones.
void GridCanvas::drawAllCells(const QList<QPoint>& lit) {
    prepareCellPictures();
    const PanelGeometry& g = geometry_;
    const QRgb background = palette().color(QPalette::Button).rgb();
    QImage band(canvas_.width(), g.pitchY(), QImage::Format_RGB32);
    band.fill(background);
    if (!unsetScaled_.isNull())
        for (int col = 1; col <= g.Cols; ++col)
            blit(band, unsetScaled_, g.cellX(col), 0);
    // Above and below the grid: the background only.
    const int gridTop = g.cellY(1);
    const int gridBottom = g.cellY(g.Rows + 1);
    const auto clearRows = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(canvas_.scanLine(y)), canvas_.width(), background);
    };
    clearRows(0, gridTop);
    clearRows(gridBottom, canvas_.height());
    for (int row = 1; row <= g.Rows; ++row)
        std::memcpy(canvas_.scanLine(g.cellY(row)), band.constBits(),
                    static_cast<std::size_t>(band.sizeInBytes()));
    if (setScaled_.isNull()) return;
    for (const QPoint& cell : lit)
        blit(canvas_, setScaled_, g.cellX(cell.x()), g.cellY(cell.y()));
}

void GridCanvas::drawCell(int col, int row, bool set) {
    prepareCellPictures();
    const QImage& picture = set ? setScaled_ : unsetScaled_;
    if (picture.isNull()) return;
    const int x = geometry_.cellX(col);
    const int y = geometry_.cellY(row);
    blit(canvas_, picture, x, y);
    update(QRect(x, y, picture.width(), picture.height()));
}

void GridCanvas::highlight(int col, int row) {
    if (col < 1 || row < 1) return;
    const PanelGeometry& g = geometry_;
    // A 3-pixel pen centred on the outline from (x - 1, y - 1) to (x + CellWidth + 1,
    // y + CellHeight + 1), right and bottom edges excluded. Every pixel of the band is
    // flipped exactly once, so a second draw restores the picture.
    const int left = g.cellX(col) - 1;
    const int top = g.cellY(row) - 1;
    const int right = g.cellX(col) + g.CellWidth;
    const int bottom = g.cellY(row) + g.CellHeight;
    const QRect outer(QPoint(left - 1, top - 1), QPoint(right + 1, bottom + 1));
    const QRect inner(QPoint(left + 2, top + 2), QPoint(right - 2, bottom - 2));

    const QRect area = outer & canvas_.rect();
    if (area.isEmpty()) return;
    uchar* bits = canvas_.bits();
    const qsizetype stride = canvas_.bytesPerLine();
    const auto flip = [&](int y, int from, int to) { // inclusive, clipped to the area
        from = std::max(from, area.left());
        to = std::min(to, area.right());
        auto* line = reinterpret_cast<quint32*>(bits + y * stride);
        for (int x = from; x <= to; ++x)
            line[x] ^= HighlightXor;
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (inner.isValid() && y >= inner.top() && y <= inner.bottom()) {
            flip(y, outer.left(), inner.left() - 1);
            flip(y, inner.right() + 1, outer.right());
        } else {
            flip(y, outer.left(), outer.right());
        }
    }
    update(area);
}

// Two opaque rings: the outer in the free pixels round the cell picture, the inner on the
// picture's own edge. Unlike the XOR highlight it is drawn in copy mode, and it is never drawn
// while a highlight is on the canvas (rebuilds have none; a press removes its frame first), so
// the highlight still restores exactly what was beneath it.
void GridCanvas::drawVerifyMark(int col, int row, QRgb colour) {
    const PanelGeometry& g = geometry_;
    const int x = g.cellX(col);
    const int y = g.cellY(row);
    const auto ring = [&](const QRect& r) {
        for (int yy = r.top(); yy <= r.bottom(); ++yy) {
            if (yy < 0 || yy >= canvas_.height()) continue;
            auto* line = reinterpret_cast<QRgb*>(canvas_.scanLine(yy));
            const bool edge = yy == r.top() || yy == r.bottom();
            for (int xx = r.left(); xx <= r.right(); ++xx)
                if ((edge || xx == r.left() || xx == r.right()) && xx >= 0 && xx < canvas_.width())
                    line[xx] = colour;
        }
    };
    // The picture spans CellWidth - 1 by CellHeight - 1 pixels from (x, y).
    const QRect outer(QPoint(x - 1, y - 1), QPoint(x + g.CellWidth - 1, y + g.CellHeight - 1));
    ring(outer);
    ring(outer.adjusted(1, 1, -1, -1));
    update(outer);
}

// A solid square in the middle of the cell with a ring on the picture's edge, in a colour
// neither picture, the highlight nor the read-back mark uses. Copy mode, and never drawn under a
// highlight, as the read-back mark.
void GridCanvas::drawPreselectMark(int col, int row, QRgb colour) {
    const PanelGeometry& g = geometry_;
    const int x = g.cellX(col);
    const int y = g.cellY(row);
    const int w = g.CellWidth - 1;
    const int h = g.CellHeight - 1;
    if (w < 1 || h < 1) return;
    const auto fill = [&](const QRect& r) {
        const QRect area = r & canvas_.rect();
        for (int yy = area.top(); yy <= area.bottom(); ++yy)
            std::fill_n(reinterpret_cast<QRgb*>(canvas_.scanLine(yy)) + area.left(), area.width(),
                        colour);
    };
    const QRect cell(x, y, w, h);
    const int side = std::max(1, std::min(w, h) / 3);
    fill(QRect(x + (w - side) / 2, y + (h - side) / 2, side, side));
    fill(QRect(cell.left(), cell.top(), w, 1));
    fill(QRect(cell.left(), cell.bottom(), w, 1));
    fill(QRect(cell.left(), cell.top(), 1, h));
    fill(QRect(cell.right(), cell.top(), 1, h));
    update(cell);
}

} // namespace ostrel

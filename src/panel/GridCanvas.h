#pragma once

#include "GridGeometry.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QWidget>
#include <functional>

namespace ostrel {

// The grid's drawing surface: an image of exactly the widget's size, shown as it is, and the
// drawing of its cells, the highlight and the marks. It knows columns and rows only; which of
// them are inputs is the page's business. Pointer and key events go to the page in image pixels;
// tracking is on, so moves arrive without a button.
class GridCanvas : public QWidget {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void(Qt::KeyboardModifiers, QPoint)> moved;
        std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)> pressed;
        std::function<bool(int key, Qt::KeyboardModifiers)> key; // false: not a grid key
        std::function<void()> enteredByTab;
    };

    GridCanvas(const PanelGeometry& geometry, QWidget* parent);
    void setHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

    QImage& canvas() { return canvas_; }
    const QImage& canvas() const { return canvas_; }
    // A canvas of another size (the zoomed grid is larger than the page); the widget follows.
    void resizeCanvas(QSize size);

    // The pictures of a set and an unset cell, stretched once per cell size.
    void setSetPicture(const QImage& picture);
    void setUnsetPicture(const QImage& picture);
    const QImage& setPicture() const { return setPicture_; }
    const QImage& unsetPicture() const { return unsetPicture_; }
    // The built-in 38 x 38 cell pictures: a grey round push button, and the same lit red.
    static QImage builtInPicture(bool lit);
    static constexpr int PictureSize = 38;

    // Every cell unset, then the given cells (column, row) set; the background around the grid.
    void drawAllCells(const QList<QPoint>& lit);
    void drawCell(int col, int row, bool set);
    // Toggles the XOR frame of a cell; drawing it twice restores the pixels beneath.
    void highlight(int col, int row);
    void drawVerifyMark(int col, int row, QRgb colour);
    void drawPreselectMark(int col, int row, QRgb colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void prepareCellPictures();
    static void blit(QImage& target, const QImage& picture, int x, int y);

    const PanelGeometry& geometry_;
    Handlers handlers_;
    QImage canvas_;
    QImage setPicture_;
    QImage unsetPicture_;
    // The two pictures stretched to the cell picture size of the current geometry.
    QImage setScaled_;
    QImage unsetScaled_;
};

} // namespace ostrel

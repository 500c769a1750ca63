#pragma once

#include "GridGeometry.h"

#include <QHash>
#include <QLabel>
#include <QObject>
#include <QRect>
#include <QSize>
#include <array>

namespace ostrel {

class Router;

// The status bar and the axis labels have one line: a name's line ends become spaces there.
QString oneLine(QString name);

// A number label of a grid axis. At the designed geometry it is a plain label; on the zoomed grid
// it shows its whole text (number and name) cut to its room, written upwards when it stands over
// a column and has names to show.
class AxisLabel : public QLabel {
    Q_OBJECT
public:
    explicit AxisLabel(QWidget* parent);
    enum class Style { Plain, Across, Upwards };
    void setStyle(Style style);
    Style style() const { return style_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_ = Style::Plain;
};

// The numbers of both grid axes: their labels, numbers, names, lock marks and places, at the
// designed geometry on the page itself and, zoomed, in the two strips that scroll with the grid.
// Ctrl+click on an output's number asks for its lock to be turned over.
class AxisRuler : public QObject {
    Q_OBJECT
public:
    static constexpr int Slots = 256;
    // Strip sizes of the zoomed axes: numbers only, or numbers with the installation's names.
    static constexpr int RowStripNumbers = 30, RowStripNames = 132;
    static constexpr int ColStripNumbers = 26, ColStripNames = 96;

    // `page` holds the labels at the designed geometry; colRuler and rowRuler hold them zoomed.
    AxisRuler(const Router& router, QWidget* page, QWidget* colRuler, QWidget* rowRuler);

    const std::array<QLabel*, Slots>& labels() const { return labels_; }
    // Width of the row strip and height of the column strip the zoomed axes need.
    QSize stripSizes(int cols, int rows, bool inputsAcross) const;
    // Labels are kept from one rebuild to the next and only renumbered and moved. Designed, the
    // columns' numbers stand in `colBox` and the rows' in `rowBox` (page coordinates).
    void place(const PanelGeometry& g, bool inputsAcross, bool zoomed, QPoint colBox,
               QPoint rowBox);
    // Number, tooltip and lock mark of a label for input or output `port`.
    void decorate(QLabel* label, bool isInput, int port, bool zoomed);
    // Names and lock marks of every label, after the core's names or locks changed.
    void redecorate(bool zoomed);

signals:
    void lockToggled(int output);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AxisLabel* label(int slot);

    const Router& router_;
    QWidget* page_;
    QWidget* colRuler_;
    QWidget* rowRuler_;
    std::array<QLabel*, Slots> labels_{};
    // The port each decorated label numbers, for its Ctrl+click and for new names.
    struct AxisPort {
        bool isInput = false;
        int port = 0;
    };
    QHash<const QObject*, AxisPort> ports_;
};

} // namespace ostrel

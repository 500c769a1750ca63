// The page itself: the pointer, the keyboard, what assistive technology reads, and take.
#include "CrosspointPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <algorithm>

namespace ostrel {

CrosspointPage::CrosspointPage(Router& router, Hooks hooks, QWidget* parent)
    : QWidget(parent), router_(router), state_(router.state()), hooks_(std::move(hooks)) {
    buildPage();
    setSetPicture(builtInPicture(true));
    setUnsetPicture(builtInPicture(false));
    connect(&router_, &Router::namesChanged, this, &CrosspointPage::showPortNames);
    connect(&router_, &Router::locksChanged, this, &CrosspointPage::showPortNames);
}

std::uint8_t CrosspointPage::shownEntry(int output, int outputs) const {
    const bool audioShown = switchMode_ >= 3;
    // An entry the matrix's reply cannot tell lights no cell rather than a guess.
    if (router_.isUnknown(output, audioShown)) return 0;
    return state_.shown(output, outputs, audioShown);
}

QPoint CrosspointPage::cellOf(int input, int output) const {
    return inputsAcross_ ? QPoint(input, output) : QPoint(output, input);
}

void CrosspointPage::drawAllCells(int inputs, int outputs) {
    QList<QPoint> lit;
    for (int o = 1; o <= outputs; ++o)
        if (const int i = shownEntry(o, outputs); i >= 1 && i <= inputs) lit.append(cellOf(i, o));
    Image_BS->drawAllCells(lit);
    for (const RouteMismatch& mark : verifyMarks_)
        drawVerifyMark(mark.asked, mark.output);
    for (const RoutingHistory::Route& route : preselected_)
        drawPreselectMark(route.input, route.output);
}

void CrosspointPage::DrawCrosspointCell(int input, int output, bool set) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 ||
        output > router_.dimensions().outputs)
        return;
    const QPoint cell = cellOf(input, output);
    Image_BS->drawCell(cell.x(), cell.y(), set);
    // The picture covers the inner ring of a mark on this cell; a click must not wipe it.
    for (const RouteMismatch& mark : verifyMarks_)
        if (mark.asked == input && mark.output == output) drawVerifyMark(input, output);
    for (const RoutingHistory::Route& route : preselected_)
        if (route.input == input && route.output == output) drawPreselectMark(input, output);
}

void CrosspointPage::drawPreselectMark(int input, int output) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 ||
        output > router_.dimensions().outputs)
        return;
    const QPoint cell = cellOf(input, output);
    Image_BS->drawPreselectMark(cell.x(), cell.y(), PreselectColour);
}

void CrosspointPage::redrawCell(int input, int output) {
    const int m = router_.dimensions().outputs;
    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);
    DrawCrosspointCell(input, output, shownEntry(output, m) == input);
    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);
}

void CrosspointPage::preselect(int output, int input) {
    const auto at =
        std::find_if(preselected_.begin(), preselected_.end(),
                     [output](const RoutingHistory::Route& r) { return r.output == output; });
    int dropped = 0;
    if (at != preselected_.end()) {
        dropped = at->input;
        preselected_.erase(at);
    }
    // A second press on the same cell lets it go; another input replaces the output's choice.
    if (dropped != input) preselected_.append({output, input});
    if (dropped) redrawCell(dropped, output);
    redrawCell(input, output);
    if (hooks_.showStatus)
        hooks_.showStatus(tr("已预选 %1 个切换，按“执行”发出").arg(preselected_.size()));
}

void CrosspointPage::setTakeMode(bool on) {
    if (CheckBox_Take->isChecked() != on) CheckBox_Take->setChecked(on); // comes back here
    if (on == takeMode_) return;
    takeMode_ = on;
    SpeedButton_BS_Take->setVisible(on);
    SpeedButton_BS_Clear->setVisible(on);
    if (!on) ClearPreselected();
}

void CrosspointPage::ClearPreselected() {
    const QList<RoutingHistory::Route> shown = preselected_;
    preselected_.clear();
    for (const RoutingHistory::Route& route : shown)
        redrawCell(route.input, route.output);
}

void CrosspointPage::Take() {
    const QList<RoutingHistory::Route> routes = preselected_;
    // The core tells the operator when there is nothing to take or a lock holds.
    SwitchOutcome outcome;
    {
        const QScopedValueRollback own(ownSwitch_, true);
        outcome = router_.switchRoutes(routes, static_cast<ostrel::SwitchMode>(switchMode_),
                                       Origin::Grid);
    }
    if (!outcome.sent()) return;
    preselected_.clear();
    RebuildCrosspointPanel(); // the marks go, the new routes light
}

void CrosspointPage::drawVerifyMark(int input, int output) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 ||
        output > router_.dimensions().outputs)
        return;
    const QPoint cell = cellOf(input, output);
    Image_BS->drawVerifyMark(cell.x(), cell.y(), VerifyMarkColour);
}

void CrosspointPage::HighlightCell(int col, int row) {
    Image_BS->highlight(col, row);
}

bool CrosspointPage::HoverPorts(int& input, int& output) const {
    input = inputsAcross_ ? geometry_.HoverCol : geometry_.HoverRow;
    output = inputsAcross_ ? geometry_.HoverRow : geometry_.HoverCol;
    return input >= 1 && input <= router_.dimensions().inputs && output >= 1 &&
           output <= router_.dimensions().outputs;
}

void CrosspointPage::Image_BSMouseMove(Qt::KeyboardModifiers, int x, int y) {
    if (const auto cell = geometry_.cellAt(x, y)) hoverCell(cell->x(), cell->y());
}

void CrosspointPage::hoverCell(int col, int row) {
    PanelGeometry& g = geometry_;
    if (col == g.HoverCol && row == g.HoverRow) return;
    HighlightCell(g.HoverCol, g.HoverRow);
    g.HoverCol = col;
    g.HoverRow = row;
    HighlightCell(col, row);
    const int input = inputsAcross_ ? col : row;
    const int output = inputsAcross_ ? row : col;
    if (hooks_.showStatus) hooks_.showStatus(hoverText(input, output));
    describeHighlight();
}

QRect CrosspointPage::cellsInSight() const {
    const PanelGeometry& g = geometry_;
    if (!zoomed_ || g.Cols < 1 || g.Rows < 1) return {1, 1, g.Cols, g.Rows};
    const QWidget* view = ScrollBox_BS->viewport();
    const QRect seen(-Image_BS->pos(), view->size()); // in grid pixels
    // Whole cells only; at least the cell under the view's corner.
    const auto first = [](int from, int offset, int pitch) {
        return std::max(1, (from - offset + pitch - 1) / pitch + 1);
    };
    const auto last = [](int to, int offset, int pitch, int count) {
        return std::min(count, (to + 1 - offset) / pitch);
    };
    const int left = std::min(first(seen.left(), g.OffsetX, g.pitchX()), g.Cols);
    const int top = std::min(first(seen.top(), g.OffsetY, g.pitchY()), g.Rows);
    const int right = std::max(left, last(seen.right(), g.OffsetX, g.pitchX(), g.Cols));
    const int bottom = std::max(top, last(seen.bottom(), g.OffsetY, g.pitchY(), g.Rows));
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

bool CrosspointPage::Image_BSKeyDown(int key, Qt::KeyboardModifiers shift) {
    PanelGeometry& g = geometry_;
    if (g.Cols < 1 || g.Rows < 1) return false;
    if (takeMode_ && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        Take();
        return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // A press on the highlighted cell; with none highlighted it does nothing, as a press.
        Image_BSMouseDown(Qt::LeftButton, shift, g.cellX(std::max(g.HoverCol, 1)) + 1,
                          g.cellY(std::max(g.HoverRow, 1)) + 1);
        return true;
    }
    const auto step = KeyStep(g, key, shift & Qt::ControlModifier, cellsInSight());
    if (!step) return false;
    const int col = step->x();
    const int row = step->y();
    hoverCell(col, row);
    if (zoomed_) // the frame and a cell's worth around it
        ScrollBox_BS->ensureVisible(g.cellX(col) + g.CellWidth / 2, g.cellY(row) + g.CellHeight / 2,
                                    g.pitchX(), g.pitchY());
    return true;
}

void CrosspointPage::Image_BSEnter() {
    if (geometry_.HoverCol < 1 || geometry_.HoverRow < 1) Image_BSKeyDown(Qt::Key_Left, {});
}

QString CrosspointPage::cellDescription() const {
    int input = 0;
    int output = 0;
    if (!HoverPorts(input, output)) return {};
    return shownEntry(output, router_.dimensions().outputs) == input
               ? tr("输出 %1 ← 输入 %2, 已接通").arg(output).arg(input)
               : tr("输出 %1 ← 输入 %2, 未接通").arg(output).arg(input);
}

// Assistive technology reads the grid by its name: the highlighted cell when there is one.
void CrosspointPage::describeHighlight() {
    const QString cell = cellDescription();
    const QString name = cell.isEmpty() ? tr("交叉点格子") : cell;
    if (name != Image_BS->accessibleName()) Image_BS->setAccessibleName(name); // announces it
}

void CrosspointPage::Image_BSMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    int input = 0;
    int output = 0;
    if (!HoverPorts(input, output)) return;
    if (takeMode_) {
        preselect(output, input);
        return;
    }
    const int m = router_.dimensions().outputs;
    const std::uint8_t before = shownEntry(output, m);
    // The core writes the record before the command goes out; the two cells concerned are
    // redrawn here rather than the whole grid.
    SwitchOutcome outcome;
    {
        const QScopedValueRollback own(ownSwitch_, true);
        outcome = router_.switchCell(output, input, static_cast<ostrel::SwitchMode>(switchMode_),
                                     Origin::Grid);
    }
    if (!outcome.sent()) return; // the refusal is told by the window
    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);
    DrawCrosspointCell(before, output, false);
    DrawCrosspointCell(input, output, true);
    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);
    describeHighlight();
}

QString CrosspointPage::hoverText(int input, int output) const {
    QString text = tr("输入端口号=%1, 输出端口号=%2").arg(input).arg(output);
    const QString inName = oneLine(router_.names().inputName(input));
    const QString outName = oneLine(router_.names().outputName(output));
    if (inName.isEmpty() && outName.isEmpty()) return text;
    // A side without a name is shown by its number, so the arrow always reads source to screen.
    text += QStringLiteral("  (%1 → %2)")
                .arg(inName.isEmpty() ? tr("输入%1").arg(input) : inName,
                     outName.isEmpty() ? tr("输出%1").arg(output) : outName);
    return text;
}

void CrosspointPage::setPortNames(const PortNames& names) {
    router_.setNames(names);
}

void CrosspointPage::showPortNames() {
    // Zoomed, a name can widen a strip: the whole axis is laid out again.
    if (zoomed_) {
        RebuildCrosspointPanel();
        return;
    }
    ruler_->redecorate(false);
}

void CrosspointPage::decorateAxisLabel(QLabel* label, bool isInput, int port) {
    ruler_->decorate(label, isInput, port, zoomed_);
}

void CrosspointPage::ComboBox_BS_SwitchModeChange() {
    switchMode_ = ComboBox_BS_SwitchMode->currentIndex();
    RebuildCrosspointPanel();
}

} // namespace ostrel

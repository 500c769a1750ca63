#pragma once

#include "AxisRuler.h"
#include "GridCanvas.h"
#include "GridGeometry.h"
#include "protocol/CrosspointState.h"
#include "protocol/RoutingCheck.h"
#include "routing/Router.h"
#include "settings/PortNames.h"

#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QFrame;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace ostrel {

// The page "按钮切换": the crosspoint grid with its axes, switching mode and refresh button.
class CrosspointPage : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QString& text)> showStatus; // status panel 2
        std::function<void()> refresh;                       // the status query
        std::function<void()> showHistory;                   // the history of switches
    };

    static constexpr int AxisLabelSlots = AxisRuler::Slots;
    static constexpr int MaxPorts = 128;

    // Shows the routing core's record, names and locks; a press switches through it.
    CrosspointPage(Router& router, Hooks hooks, QWidget* parent = nullptr);

    // Recomputes the geometry and the axes from the current dimensions and redraws every cell.
    void RebuildCrosspointPanel();
    void DrawCrosspointCell(int input, int output, bool set);
    // Toggles the XOR frame of a grid cell; drawing it twice restores the pixels beneath.
    void HighlightCell(int col, int row);
    // Input and output of the hover cell; false unless both are within the dimensions.
    bool HoverPorts(int& input, int& output) const;

    void Image_BSMouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void Image_BSMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // Arrows, Home/End (Ctrl: first/last cell), PgUp/PgDn move the highlight as the pointer
    // would; Enter and Space switch the highlighted cell as a press does. False: not a grid key.
    bool Image_BSKeyDown(int key, Qt::KeyboardModifiers shift);
    // The grid got the focus by Tab: with no cell highlighted, the first one in sight is.
    void Image_BSEnter();
    void ComboBox_BS_SwitchModeChange();

    // The readable grid: square cells of at least ZoomCell pixels, scrolled inside the page with
    // the axis labels following. Off, the page is laid out as designed.
    static constexpr int ZoomCell = 28;
    void setZoomed(bool zoomed);
    bool zoomed() const { return zoomed_; }
    // Room beyond the designed page that a grown window gives: the zoomed view takes it all;
    // the designed layout ignores it.
    void setExtraRoom(QSize extra);
    QSize extraRoom() const { return extraRoom_; }
    // The text assistive technology reads for the highlighted cell; empty when none is.
    QString cellDescription() const;

    // The installation's port names and output locks (the core's): shown beside the numbers,
    // never sent.
    void setPortNames(const PortNames& names);
    const PortNames& portNames() const { return router_.names(); }
    // Take mode: a press preselects its route (one per output; a second press on it lets it go)
    // and nothing is sent until Take sends them all as one switch. Preselections live as long
    // as the page, across page changes; leaving take mode drops them.
    void setTakeMode(bool on);
    bool takeMode() const { return takeMode_; }
    // Output to input, in the order they were chosen.
    const QList<RoutingHistory::Route>& preselected() const { return preselected_; }
    void Take();
    void ClearPreselected();
    static constexpr QRgb PreselectColour = 0xFF1E50FF; // blue

    // Whether the grid is redrawing a press of its own, which needs no rebuild.
    bool isSwitching() const { return ownSwitch_; }
    // Number, tooltip and lock mark of an axis label for input or output `port`; Ctrl+click on
    // an output's label locks or unlocks it.
    void decorateAxisLabel(QLabel* label, bool isInput, int port);
    // The hover text of a cell, with the ports' names after it when they have any.
    QString hoverText(int input, int output) const;

    // Routes this program asked for that the matrix did not report: the cell of each asked
    // input gets an amber frame. Taken up by the next rebuild, which draws them over the cells.
    void setVerifyMarks(const QList<RouteMismatch>& marks) { verifyMarks_ = marks; }
    const QList<RouteMismatch>& verifyMarks() const { return verifyMarks_; }
    static constexpr QRgb VerifyMarkColour = 0xFFFFBF00; // amber

    void setSetPicture(const QImage& picture);
    void setUnsetPicture(const QImage& picture);
    const QImage& setPicture() const { return Image_BS->setPicture(); }
    const QImage& unsetPicture() const { return Image_BS->unsetPicture(); }

    const PanelGeometry& geometry() const { return geometry_; }
    bool InputsAcross() const { return inputsAcross_; }
    int SwitchMode() const { return switchMode_; }
    const std::array<QLabel*, AxisLabelSlots>& AxisLabels() const { return ruler_->labels(); }
    const QImage& image() const;

    // The built-in 38 x 38 cell pictures: a grey round push button, and the same lit red.
    static QImage builtInPicture(bool lit) { return GridCanvas::builtInPicture(lit); }

    QLabel* Label11 = nullptr;
    QComboBox* ComboBox_BS_SwitchMode = nullptr;
    QLabel* Label_CBtn_Port_X = nullptr;
    QPushButton* SpeedButton_BS_Fresh = nullptr;
    QFrame* Bevel_BS_Horz = nullptr;
    QFrame* Bevel_BS_Vert = nullptr;
    QFrame* Bevel6 = nullptr;
    GridCanvas* Image_BS = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label_CBtn_Port_Y = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label13 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Image_BS_Unset = nullptr;
    QLabel* Image_BS_Set = nullptr;
    // Controls added beside the grid's own: undo, the read-back result, and a small options
    // panel (zoom, read-back, polling) opened from the corner left of the column numbers.
    QPushButton* SpeedButton_BS_Undo = nullptr;
    QLabel* Label_Verify = nullptr;
    QPushButton* SpeedButton_BS_Options = nullptr;
    QFrame* Panel_BS_Options = nullptr;
    QCheckBox* CheckBox_Zoom = nullptr;
    QCheckBox* CheckBox_Verify = nullptr;
    QCheckBox* CheckBox_QueryAtStart = nullptr; // ask for the routing once the link is open
    QLabel* Label_Poll = nullptr;
    QSpinBox* SpinEdit_Poll = nullptr; // seconds between routing polls, 0 for none
    QCheckBox* CheckBox_Take = nullptr;
    QPushButton* Button_History = nullptr; // in the options panel: the history of switches
    // Take and clear, shown in take mode in the corner under the options button.
    QPushButton* SpeedButton_BS_Take = nullptr;
    QPushButton* SpeedButton_BS_Clear = nullptr;
    // The zoomed grid's scrolling container, and the two strips its axis labels scroll in.
    QScrollArea* ScrollBox_BS = nullptr;
    QWidget* Strip_BS_Cols = nullptr;
    QWidget* Strip_BS_Rows = nullptr;

private:
    static constexpr int VerticalCaptionSlots = 5;

    void buildPage();
    // Names and lock marks of every axis label, after the core's names or locks changed.
    void showPortNames();
    // Spreads the caption of the vertical axis over its five one-character labels.
    void setVerticalCaption(const QString& caption);
    // The zoomed layout: cell size, canvas, the strips and the scrolling container.
    // Returns the cell size.
    int layOutZoomed(int cols, int rows);
    void layOutDesigned();
    // Steps 3-5 of a pointer move onto a grid cell, shared with the keyboard.
    void hoverCell(int col, int row);
    void describeHighlight();
    void orderTabs();
    // Every cell from the state, then the read-back and preselection marks.
    void drawAllCells(int inputs, int outputs);
    // Grid column and row of a route's cell.
    QPoint cellOf(int input, int output) const;
    // The grid rows and columns the operator sees: all of them unless zoomed.
    QRect cellsInSight() const;
    std::uint8_t shownEntry(int output, int outputs) const;
    void drawVerifyMark(int input, int output);
    void drawPreselectMark(int input, int output);
    // Redraws one cell as the record shows it, with its marks, keeping the highlight on top.
    void redrawCell(int input, int output);
    void preselect(int output, int input);

    Router& router_;
    CrosspointState& state_;
    Hooks hooks_;
    bool ownSwitch_ = false;
    PanelGeometry geometry_;
    bool inputsAcross_ = true;
    int switchMode_ = 0;
    bool zoomed_ = false;
    QSize extraRoom_{0, 0};
    QWidget* colRuler_ = nullptr; // inside Strip_BS_Cols, moved with the grid's scrolling
    QWidget* rowRuler_ = nullptr;
    AxisRuler* ruler_ = nullptr;
    QList<RouteMismatch> verifyMarks_;
    bool takeMode_ = false;
    QList<RoutingHistory::Route> preselected_;
};

} // namespace ostrel

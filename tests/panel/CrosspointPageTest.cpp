#include "panel/CrosspointPage.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace ostrel;

namespace {

QImage solid(QColor colour) {
    QImage image(38, 38, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

const QRgb SetColour = qRgb(200, 0, 0);
const QRgb UnsetColour = qRgb(0, 0, 200);

// A page on a shown window with hooks that record what the page asks of the window. Solid
// cell pictures make every pixel of a cell predictable.
class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        CrosspointPage::Hooks hooks;
        hooks.showStatus = [this](const QString& text) { status = text; };
        hooks.refresh = [this] { ++refreshes; };
        QObject::connect(&router, &Router::switched, [this](const SwitchRecord& record) {
            for (const RoutingHistory::Route& route : record.routes)
                switches.append({route.output, route.input, record.type});
        });
        QObject::connect(&router, &Router::message,
                         [this](Origin, const QString& text) { status = text; });
        page = std::make_unique<CrosspointPage>(router, hooks);
        page->setSetPicture(solid(SetColour));
        page->setUnsetPicture(solid(UnsetColour));
        page->resize(692, 420);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    }

    void rebuild(int inputs, int outputs) {
        router.setDimensions({inputs, outputs}, {});
        router.setDeviceIdText(deviceId);
        page->RebuildCrosspointPanel();
    }
    const PanelGeometry& g() const { return page->geometry(); }
    QPoint inside(int col, int row) const {
        return {g().cellX(col) + g().pitchX() / 2, g().cellY(row) + g().pitchY() / 2};
    }
    void moveTo(QPoint p) { QTest::mouseMove(page->Image_BS, p); }
    // Through a point off the grid, so that the pointer really moves even onto the same spot.
    void hover(int col, int row) {
        moveTo({0, 0});
        moveTo(inside(col, row));
    }
    void press(Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(page->Image_BS, button, {}, inside(g().HoverCol, g().HoverRow));
        QTest::mouseRelease(page->Image_BS, button, {}, inside(g().HoverCol, g().HoverRow));
    }
    // The colour of a cell's picture: its top-left pixel.
    QRgb cell(int col, int row) const {
        return page->image().pixel(g().cellX(col), g().cellY(row));
    }
    // Zoomed, the cell is scrolled into view first, as the operator would before pointing.
    void hoverSeen(int col, int row) {
        if (page->zoomed())
            page->ScrollBox_BS->ensureVisible(inside(col, row).x(), inside(col, row).y(),
                                              g().pitchX(), g().pitchY());
        moveTo(inside(col, row));
    }
    // The rectangle of a widget's part that the operator sees, in page pixels.
    QRect seen(QWidget* w) const {
        QRect r(w->mapTo(page.get(), QPoint(0, 0)), w->size());
        for (QWidget* p = w->parentWidget(); p && p != page.get(); p = p->parentWidget())
            r &= QRect(p->mapTo(page.get(), QPoint(0, 0)), p->size());
        return r;
    }
    QRect cellOnPage(int col, int row) const {
        return {page->Image_BS->mapTo(page.get(), QPoint(g().cellX(col), g().cellY(row))),
                QSize(g().CellWidth, g().CellHeight)};
    }
    QString accessibleName(QWidget* w) const {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    }
    int numberLabels() const {
        int count = 0;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->objectName().isEmpty()) ++count;
        return count;
    }

    QList<QByteArray> sent;
    CrosspointState stateAtSubmit;
    // The routing core the page switches through; its line records each command as submitted.
    Router router{Router::Line{[this](const QByteArray& command, bool, Ask) {
                                   sent.append(command);
                                   stateAtSubmit = router.state();
                               },
                               [] { return false; }}};
    CrosspointState& state = router.state();
    std::unique_ptr<CrosspointPage> page;
    QByteArray deviceId = "A";
    QString status;
    int refreshes = 0;
    struct Switched {
        int output, input;
        char type;
        bool operator==(const Switched&) const = default;
    };
    QList<Switched> switches;
};

TEST_F(Panel, ControlsStandWhereDesigned) {
    struct Control {
        const char* name;
        QRect place;
        QString text;
    };
    const Control controls[] = {
        {"Label11", {0, 0, 81, 20}, "切换方式："},
        {"ComboBox_BS_SwitchMode", {80, -4, 97, 22}, "全部"},
        {"Label_CBtn_Port_X", {216, 0, 265, 20}, "输　入　端　口　号"},
        {"SpeedButton_BS_Fresh", {632, 0, 49, 21}, "刷新"},
        {"Bevel_BS_Horz", {52, 20, 629, 26}, {}},
        {"Bevel_BS_Vert", {23, 44, 30, 367}, {}},
        {"Bevel6", {53, 46, 629, 366}, {}},
        {"Image_BS", {54, 47, 625, 362}, {}},
        {"Label10", {0, 136, 22, 20}, "输"},
        {"Label_CBtn_Port_Y", {0, 176, 22, 20}, "出"},
        {"Label12", {0, 216, 22, 20}, "端"},
        {"Label13", {0, 256, 22, 20}, "口"},
        {"Label14", {0, 296, 22, 20}, "号"},
        {"Image_BS_Unset", {0, 320, 38, 38}, {}},
        {"Image_BS_Set", {0, 360, 38, 38}, {}},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = page->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.place);
        if (auto* label = qobject_cast<QLabel*>(w); label && !c.text.isNull())
            EXPECT_EQ(label->text(), c.text);
    }
    EXPECT_FALSE(page->Image_BS_Set->isVisible());
    EXPECT_FALSE(page->Image_BS_Unset->isVisible());
    EXPECT_TRUE(page->Image_BS->hasMouseTracking());

    QComboBox* mode = page->ComboBox_BS_SwitchMode;
    EXPECT_FALSE(mode->isEditable());
    ASSERT_EQ(mode->count(), 4);
    EXPECT_EQ(mode->itemText(0), "全部");
    EXPECT_EQ(mode->itemText(1), "仅视频");
    EXPECT_EQ(mode->itemText(2), "仅VGA");
    EXPECT_EQ(mode->itemText(3), "仅音频");
    EXPECT_EQ(mode->statusTip(), "指定切换方式，可以为全部切换、仅视频/VGA、仅音频方式");
    EXPECT_EQ(page->SpeedButton_BS_Fresh->statusTip(), "从矩阵读取当前的状态，并更新");
    EXPECT_TRUE(page->SpeedButton_BS_Fresh->isFlat());

    QTest::mouseClick(page->SpeedButton_BS_Fresh, Qt::LeftButton);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Panel, BuiltInPicturesAreGreyAndRedButtons) {
    for (bool lit : {false, true}) {
        const QImage picture = CrosspointPage::builtInPicture(lit);
        EXPECT_EQ(picture.size(), QSize(38, 38));
        EXPECT_EQ(picture.depth(), 24);
        const QColor centre = picture.pixelColor(19, 19);
        if (lit) {
            EXPECT_GT(centre.red(), centre.green() + 100);
        } else {
            EXPECT_LT(std::abs(centre.red() - centre.green()), 8);
            EXPECT_LT(std::abs(centre.red() - centre.blue()), 8);
        }
        EXPECT_NE(picture.pixelColor(19, 19), picture.pixelColor(0, 0)); // a button, not a fill
    }
}

TEST_F(Panel, GeometryAndAxisLabelsFollowTheDimensions) {
    struct Case {
        int n, m;
        bool across;
        int cols, rows, cw, ch, ox, oy;
    };
    const Case cases[] = {
        {4, 2, true, 4, 2, 155, 180, 0, 0},       {16, 8, true, 16, 8, 38, 44, 0, 1},
        {32, 32, true, 32, 32, 18, 10, 8, 5},     {2, 8, false, 8, 2, 77, 180, 0, 0},
        {128, 128, true, 128, 128, 3, 1, 56, 53},
    };
    // Twice round, so that every size is also built over a different one.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " round " << round);
            rebuild(c.n, c.m);
            EXPECT_EQ(page->InputsAcross(), c.across);
            EXPECT_EQ(g().Cols, c.cols);
            EXPECT_EQ(g().Rows, c.rows);
            EXPECT_EQ(g().CellWidth, c.cw);
            EXPECT_EQ(g().CellHeight, c.ch);
            EXPECT_EQ(g().OffsetX, c.ox);
            EXPECT_EQ(g().OffsetY, c.oy);
            EXPECT_EQ(g().GapX, 1);
            EXPECT_EQ(g().GapY, 1);

            EXPECT_EQ(numberLabels(), c.cols + c.rows);
            const auto& labels = page->AxisLabels();
            for (int s = 0; s < CrosspointPage::AxisLabelSlots; ++s) {
                QLabel* label = labels[static_cast<std::size_t>(s)];
                ASSERT_EQ(label != nullptr, s < c.cols + c.rows) << "slot " << s + 1;
                if (!label) continue;
                const bool column = s < c.cols;
                const int number = column ? s + 1 : s - c.cols + 1;
                ASSERT_EQ(label->text(), QString::number(number));
                ASSERT_EQ(label->width(), column ? 20 : 24);
                ASSERT_EQ(label->parentWidget(), page.get());
                ASSERT_TRUE(label->isVisible());
                ASSERT_EQ(label->palette().color(label->backgroundRole()), QColor(Qt::red));
                ASSERT_TRUE(label->autoFillBackground());
                ASSERT_EQ(label->alignment(), Qt::AlignCenter);
                const int left = column ? 52 + g().cellX(number) + g().CellWidth / 2 - 8 : 25;
                const int top = column ? 22 : 44 + g().cellY(number) + g().CellHeight / 2 - 6;
                ASSERT_EQ(label->pos(), QPoint(left, top));
            }
            // In front of every designed control.
            EXPECT_GT(page->children().indexOf(labels[0]),
                      page->children().indexOf(page->Image_BS));
        }

    rebuild(16, 8);
    const auto& labels = page->AxisLabels();
    EXPECT_EQ(labels[0]->pos(), QPoint(63, 22));
    EXPECT_EQ(labels[1]->pos(), QPoint(102, 22));
    EXPECT_EQ(labels[16]->pos(), QPoint(25, 61));
    EXPECT_EQ(labels[17]->pos(), QPoint(25, 106));
}

TEST_F(Panel, AxisCaptionsNameTheAxes) {
    struct Case {
        int n, m;
        QString across, secondDown;
    };
    const Case cases[] = {{8, 8, "输　入　端　口　号", "出"},
                          {2, 8, "输　出　端　口　号", "入"},
                          {2, 8, "输　出　端　口　号", "入"},
                          {16, 8, "输　入　端　口　号", "出"}};
    for (const Case& c : cases) {
        rebuild(c.n, c.m);
        EXPECT_EQ(page->Label_CBtn_Port_X->text(), c.across);
        EXPECT_EQ(page->Label_CBtn_Port_Y->text(), c.secondDown);
    }
    // The caption is edited byte-wise, so a caption of other wording keeps it.
    page->Label_CBtn_Port_X->setText("Ports: xxA");
    rebuild(2, 8);
    EXPECT_EQ(ToGbk(page->Label_CBtn_Port_X->text()), "Port" + ToGbk("出") + " xxA");
}

TEST_F(Panel, CellsShowTheShownEntries) {
    rebuild(16, 8);
    const QRgb background = page->palette().color(QPalette::Button).rgb();
    state.setVideo(3, 8, 5);
    state.setVideo(4, 8, 99); // above N: no cell of output 4 is set
    state.setAudio(3, 8, 7);
    page->RebuildCrosspointPanel();
    for (int col = 1; col <= 16; ++col)
        for (int row = 1; row <= 8; ++row)
            ASSERT_EQ(cell(col, row), col == 5 && row == 3 ? SetColour : UnsetColour)
                << col << "," << row;

    // The picture fills (CellWidth - 1) x (CellHeight - 1); the rest of the pitch is background.
    const int x = g().cellX(5), y = g().cellY(3);
    const QImage& image = page->image();
    EXPECT_EQ(image.pixel(x + g().CellWidth - 2, y + g().CellHeight - 2), SetColour);
    EXPECT_EQ(image.pixel(x + g().CellWidth - 1, y), background);
    EXPECT_EQ(image.pixel(x + g().CellWidth, y), background);
    EXPECT_EQ(image.pixel(x, y + g().CellHeight - 1), background);
    EXPECT_EQ(image.pixel(x, y - 1), background); // row 1 starts at OffsetY 1

    // The audio-only mode shows the audio entries.
    page->ComboBox_BS_SwitchMode->setCurrentIndex(3);
    EXPECT_EQ(page->SwitchMode(), 3);
    EXPECT_EQ(cell(5, 3), UnsetColour);
    EXPECT_EQ(cell(7, 3), SetColour);

    // Cells beyond the dimensions are not drawn.
    const QImage before = page->image().copy();
    for (auto [in, out] : {std::pair{0, 1}, {17, 1}, {1, 0}, {1, 9}})
        page->DrawCrosspointCell(in, out, true);
    EXPECT_EQ(page->image(), before);

    // With outputs across, cell (input i, output o) stands in column o, row i.
    page->ComboBox_BS_SwitchMode->setCurrentIndex(0);
    state.setVideo(5, 8, 2);
    rebuild(2, 8);
    EXPECT_EQ(cell(5, 2), SetColour);
    EXPECT_EQ(cell(5, 1), UnsetColour);
    EXPECT_EQ(cell(3, 1), UnsetColour); // input 5 of output 3 is beyond N = 2
    EXPECT_EQ(cell(3, 2), UnsetColour);

    // 121..128 rows leave no picture height: only the background.
    rebuild(128, 128);
    QImage cleared(page->image().size(), QImage::Format_RGB32);
    cleared.fill(background);
    EXPECT_EQ(page->image(), cleared);
}

TEST_F(Panel, PointerOverACellNamesItsPorts) {
    rebuild(16, 8);
    hover(5, 3);
    EXPECT_EQ(status, "输入端口号=5, 输出端口号=3");
    EXPECT_EQ(g().HoverCol, 5);
    EXPECT_EQ(g().HoverRow, 3);

    // Within the same cell, gap pixels included, nothing is redrawn and the text stays.
    status = "untouched";
    const QImage framed = page->image().copy();
    moveTo({g().cellX(5) + g().CellWidth, g().cellY(3) + g().CellHeight}); // the gap pixels
    moveTo({g().cellX(5) + 1, g().cellY(3) + 1});
    EXPECT_EQ(status, "untouched");
    EXPECT_EQ(page->image(), framed);

    // More outputs than inputs: columns are outputs.
    rebuild(4, 8);
    hover(5, 3);
    EXPECT_EQ(status, "输入端口号=3, 输出端口号=5");
}

TEST_F(Panel, GridBoundsAreStrict) {
    rebuild(32, 32); // OffsetX 8, OffsetY 5, pitch 19 x 11
    const int right = g().OffsetX + g().pitchX() * g().Cols;
    const int bottom = g().OffsetY + g().pitchY() * g().Rows;
    struct Probe {
        QPoint at;
        int col, row; // 0: outside
    };
    const Probe probes[] = {
        {{8, 20}, 0, 0},          {{20, 5}, 0, 0},
        {{9, 6}, 1, 1},           {{right - 1, bottom - 1}, 32, 32},
        {{right, 20}, 0, 0},      {{20, bottom}, 0, 0},
        {{8 + 19, 5 + 11}, 2, 2}, // the first pixel of a cell belongs to it
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.at.x() << "," << p.at.y());
        page->RebuildCrosspointPanel();
        status.clear();
        page->Image_BSMouseMove({}, p.at.x(), p.at.y());
        EXPECT_EQ(g().HoverCol, p.col);
        EXPECT_EQ(g().HoverRow, p.row);
        EXPECT_EQ(status.isEmpty(), p.col == 0);
    }
    // Leaving the grid keeps the highlight where it was.
    page->Image_BSMouseMove({}, 20, 20);
    page->Image_BSMouseMove({}, 2, 2);
    EXPECT_EQ(g().HoverCol, 1);
    EXPECT_EQ(g().HoverRow, 2);
}

TEST_F(Panel, HighlightIsAnXorFrameThatASecondDrawRemoves) {
    struct Case {
        int n, m, col, row;
    };
    // Interior cells, cells at the image edge (clipped), and cells too small for a hole.
    const Case cases[] = {
        {16, 8, 5, 3}, {4, 2, 1, 1}, {4, 2, 4, 2}, {128, 128, 128, 1}, {128, 128, 7, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " cell " << c.col << "," << c.row);
        rebuild(c.n, c.m);
        const QImage before = page->image().copy();
        page->HighlightCell(c.col, c.row);
        const QImage framed = page->image().copy();
        EXPECT_NE(framed, before);
        page->HighlightCell(c.col, c.row);
        EXPECT_EQ(page->image(), before);

        // Every changed pixel is the old one XOR aqua, and lies in the 3-pixel band around the
        // outline from (x - 1, y - 1) to (x + CellWidth, y + CellHeight).
        const QRect path(
            QPoint(g().cellX(c.col) - 1, g().cellY(c.row) - 1),
            QPoint(g().cellX(c.col) + g().CellWidth, g().cellY(c.row) + g().CellHeight));
        const QRect outer = path.adjusted(-1, -1, 1, 1);
        const QRect hole = path.adjusted(2, 2, -2, -2);
        for (int y = 0; y < before.height(); ++y)
            for (int x = 0; x < before.width(); ++x) {
                const bool band = outer.contains(x, y) && !(hole.isValid() && hole.contains(x, y));
                const QRgb expected = band ? before.pixel(x, y) ^ 0x0000FFFFu : before.pixel(x, y);
                ASSERT_EQ(framed.pixel(x, y), expected) << x << "," << y;
            }
    }
    page->HighlightCell(0, 3); // no cell: nothing happens
    page->HighlightCell(3, 0);
}

// A read-back mark is two opaque amber rings round the asked cell's picture: drawn by every
// rebuild, kept when a press redraws the cell, undisturbed by the XOR highlight, and gone after
// the marks are cleared and the grid rebuilt.
TEST_F(Panel, VerifyMarksAreAmberRingsThatRebuildsAndPressesKeep) {
    struct Case {
        int n, m, input, output;
    };
    // Inputs across and outputs across, a clipped corner cell, and cells with no picture area.
    const Case cases[] = {{16, 8, 5, 3}, {4, 8, 3, 5}, {4, 2, 1, 1}, {128, 128, 7, 9}};
    const auto onRing = [](const QRect& r, int x, int y) {
        return r.isValid() && r.contains(x, y) &&
               (x == r.left() || x == r.right() || y == r.top() || y == r.bottom());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.n << "x" << c.m << " input " << c.input << " output " << c.output);
        rebuild(c.n, c.m);
        const QImage clean = page->image().copy();
        page->setVerifyMarks({{c.output, c.input, 0}});
        EXPECT_EQ(page->image(), clean); // taken up by the next rebuild
        page->RebuildCrosspointPanel();
        const QImage marked = page->image().copy();

        const int col = page->InputsAcross() ? c.input : c.output;
        const int row = page->InputsAcross() ? c.output : c.input;
        const int x = g().cellX(col);
        const int y = g().cellY(row);
        const QRect outer(QPoint(x - 1, y - 1),
                          QPoint(x + g().CellWidth - 1, y + g().CellHeight - 1));
        const QRect inner = outer.adjusted(1, 1, -1, -1);
        for (int py = 0; py < clean.height(); ++py)
            for (int px = 0; px < clean.width(); ++px) {
                const bool ring = onRing(outer, px, py) || onRing(inner, px, py);
                ASSERT_EQ(marked.pixel(px, py),
                          ring ? CrosspointPage::VerifyMarkColour : clean.pixel(px, py))
                    << px << "," << py;
            }

        page->HighlightCell(col, row);
        page->HighlightCell(col, row);
        EXPECT_EQ(page->image(), marked);

        // Pressing the marked cell lights its picture; the rings stay.
        hover(col, row);
        switches.clear();
        press();
        EXPECT_EQ(switches, (QList<Switched>{{c.output, c.input, '<'}}));
        page->HighlightCell(col, row);
        const QRect picture(x, y, g().CellWidth - 1, g().CellHeight - 1);
        for (int py = 0; py < clean.height(); ++py)
            for (int px = 0; px < clean.width(); ++px) {
                const bool ring = onRing(outer, px, py) || onRing(inner, px, py);
                const QRgb expected = ring                       ? CrosspointPage::VerifyMarkColour
                                      : picture.contains(px, py) ? SetColour
                                                                 : marked.pixel(px, py);
                ASSERT_EQ(page->image().pixel(px, py), expected) << px << "," << py;
            }

        page->setVerifyMarks({});
        page->RebuildCrosspointPanel();
        for (int py = 0; py < clean.height(); ++py)
            for (int px = 0; px < clean.width(); ++px)
                ASSERT_NE(page->image().pixel(px, py), CrosspointPage::VerifyMarkColour)
                    << px << "," << py;
    }
}

TEST_F(Panel, MovingOnMovesTheFrameAndARebuildDropsIt) {
    rebuild(16, 8);
    const QImage clean = page->image().copy();
    hover(5, 3);
    hover(6, 4);
    page->HighlightCell(6, 4); // take the current frame away by hand
    EXPECT_EQ(page->image(), clean);
    page->HighlightCell(6, 4);

    status = "kept";
    page->RebuildCrosspointPanel();
    EXPECT_EQ(g().HoverCol, 0);
    EXPECT_EQ(g().HoverRow, 0);
    EXPECT_EQ(page->image(), clean);
    EXPECT_EQ(status, "kept");

    // A press before the pointer has moved again does nothing.
    press();
    EXPECT_TRUE(sent.isEmpty());
    for (int p = 1; p <= CrosspointState::Positions; ++p)
        ASSERT_EQ(state.at(p), 0);
    EXPECT_EQ(page->image(), clean);
}

TEST_F(Panel, PressSwitchesInTheChosenMode) {
    struct Case {
        int mode;
        QByteArray command;
        int video, audio;                 // entries of output 3 afterwards
        int unsetCol, shownColAfterwards; // the previous shown route, and the one shown now
    };
    const Case cases[] = {
        {0, "A03<05!", 5, 5, 2, 5},
        {1, "A03[05!", 5, 7, 2, 5},
        {2, "A03(05!", 5, 7, 2, 5},
        {3, "A03{05!", 2, 5, 7, 5},
    };
    for (const Case& c : cases)
        for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
            SCOPED_TRACE(testing::Message() << "mode " << c.mode << " button " << button);
            rebuild(16, 8);
            state.setVideo(3, 8, 2);
            state.setAudio(3, 8, 7);
            page->ComboBox_BS_SwitchMode->setCurrentIndex(c.mode);
            page->RebuildCrosspointPanel();
            ASSERT_EQ(cell(c.unsetCol, 3), SetColour);
            sent.clear();

            hover(5, 3);
            press(button);
            ASSERT_EQ(sent, QList<QByteArray>{c.command});
            EXPECT_EQ(state.video(3, 8), c.video);
            EXPECT_EQ(state.audio(3, 8), c.audio);
            // The state had changed before the command went out.
            EXPECT_EQ(stateAtSubmit.video(3, 8), c.video);
            EXPECT_EQ(stateAtSubmit.audio(3, 8), c.audio);
            EXPECT_EQ(g().HoverCol, 5);
            EXPECT_EQ(g().HoverRow, 3);
            // Without its frame the picture is what a rebuild draws from the new state.
            page->HighlightCell(5, 3);
            const QImage pressed = page->image().copy();
            EXPECT_EQ(cell(c.unsetCol, 3), UnsetColour);
            EXPECT_EQ(cell(c.shownColAfterwards, 3), SetColour);
            page->RebuildCrosspointPanel();
            EXPECT_EQ(page->image(), pressed);
            page->ComboBox_BS_SwitchMode->setCurrentIndex(0);
            state = CrosspointState();
        }
}

TEST_F(Panel, PressAgainOnASetCellSendsAgain) {
    rebuild(16, 8);
    hover(5, 3);
    press();
    press();
    EXPECT_EQ(sent, (QList<QByteArray>{"A03<05!", "A03<05!"}));
    page->HighlightCell(5, 3);
    EXPECT_EQ(cell(5, 3), SetColour);
}

TEST_F(Panel, AudioRouteSurvivesVideoOnlySwitching) {
    rebuild(16, 8);
    hover(5, 3);
    press(); // mode 0: video and audio := 5
    page->ComboBox_BS_SwitchMode->setCurrentIndex(1);
    hover(9, 3);
    press(); // video only := 9
    page->ComboBox_BS_SwitchMode->setCurrentIndex(3);
    EXPECT_EQ(cell(5, 3), SetColour);
    EXPECT_EQ(cell(9, 3), UnsetColour);
}

TEST_F(Panel, CommandTextForPortsAndIdentifiers) {
    struct Case {
        int n, m, col, row;
        QByteArray id, command;
    };
    const Case cases[] = {
        {16, 8, 5, 3, "", "03<05!"},
        {16, 8, 5, 3, "  B \t", "B03<05!"},
        {16, 8, 5, 3, "CD", "C03<05!"},
        {4, 8, 5, 3, "A", "A05<03!"},         // outputs across: column 5 is output 5
        // A port from 100 has no two-digit form: the binary switch of that one route.
        {128, 120, 128, 100, "A", QByteArray("A\x64\x80<#", 5)},
        {128, 128, 100, 120, "A", QByteArray("A\x78\x64<#", 5)},
        {128, 128, 99, 99, "A", "A99<99!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command.constData());
        deviceId = c.id;
        sent.clear();
        rebuild(c.n, c.m);
        hover(c.col, c.row);
        press();
        EXPECT_EQ(sent, QList<QByteArray>{c.command});
    }
    EXPECT_EQ(state.video(120, 128), 100); // the entry keeps the whole number
}

// Zoomed, the grid is the same widget at the size of the whole grid, scrolled by its container;
// its labels scroll with it in two strips, one per axis, and name every port.
TEST_F(Panel, ZoomedGridScrollsWithItsLabels) {
    struct Case {
        int n, m;
        bool scrolls;
    };
    const Case cases[] = {{4, 2, false}, {16, 8, false}, {2, 8, false}, {32, 32, true},
                          {128, 128, true}};
    PortNames names;
    names.inputs[3] = "Camera 3";
    names.outputs[2] = "Projector left";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << "x" << c.m);
        state = CrosspointState();
        for (int o = 1; o <= c.m; ++o)
            state.setVideo(o, c.m, static_cast<std::uint8_t>((o * 5) % c.n + 1));
        page->setPortNames(names);
        rebuild(c.n, c.m);
        const QImage designed = page->image().copy();

        page->CheckBox_Zoom->setChecked(true);
        ASSERT_TRUE(page->zoomed());
        EXPECT_EQ(page->Image_BS->parentWidget(), page->ScrollBox_BS->viewport());
        EXPECT_EQ(g().CellWidth, g().CellHeight);
        EXPECT_GE(g().CellWidth, CrosspointPage::ZoomCell);
        const QSize grid(2 * g().OffsetX + g().pitchX() * g().Cols,
                         2 * g().OffsetY + g().pitchY() * g().Rows);
        EXPECT_EQ(page->image().size(), grid);
        EXPECT_EQ(page->Image_BS->size(), grid);
        for (const char* bevel : {"Bevel_BS_Horz", "Bevel_BS_Vert", "Bevel6"})
            EXPECT_FALSE(page->findChild<QWidget*>(bevel)->isVisible()) << bevel;
        // The view stays within the area of the bevels and the image.
        const QRect area(QPoint(23, 20), QPoint(681, 411));
        for (QWidget* w : {static_cast<QWidget*>(page->ScrollBox_BS), page->Strip_BS_Cols,
                           page->Strip_BS_Rows})
            EXPECT_TRUE(area.contains(w->geometry())) << w->objectName().toStdString();
        EXPECT_EQ(page->ScrollBox_BS->horizontalScrollBar()->maximum() > 0, c.scrolls);

        // Cells show their pictures.
        for (int o = 1; o <= c.m; ++o)
            for (int i = 1; i <= c.n; ++i)
                ASSERT_EQ(cell(c.n >= c.m ? i : o, c.n >= c.m ? o : i),
                          (o * 5) % c.n + 1 == i ? SetColour : UnsetColour)
                    << i << "," << o;

        // At both ends of the scrolling, every label stands over or beside its cells, and the
        // ones in sight are wide enough for their number.
        for (bool end : {false, true}) {
            for (QScrollBar* bar : {page->ScrollBox_BS->horizontalScrollBar(),
                                    page->ScrollBox_BS->verticalScrollBar()})
                bar->setValue(end ? bar->maximum() : 0);
            ASSERT_EQ(numberLabels(), g().Cols + g().Rows);
            int inSight = 0;
            const auto& labels = page->AxisLabels();
            for (int s = 0; s < g().Cols + g().Rows; ++s) {
                QLabel* label = labels[static_cast<std::size_t>(s)];
                const bool column = s < g().Cols;
                const int number = column ? s + 1 : s - g().Cols + 1;
                const bool input = column == page->InputsAcross();
                const QString name = input ? names.inputName(number) : names.outputName(number);
                ASSERT_EQ(label->text(),
                          name.isEmpty() ? QString::number(number) : QString::number(number) + " " + name);
                ASSERT_TRUE(label->isVisible());
                const QRect at = seen(label);
                inSight += at.isEmpty() ? 0 : 1;
                const QRect target = cellOnPage(column ? number : 1, column ? 1 : number);
                if (column) {
                    if (at.width() == label->width()) {
                        ASSERT_EQ(at.center().x(), target.center().x()) << number;
                        ASSERT_GE(at.width(),
                                  label->fontMetrics().horizontalAdvance(QString::number(number)));
                    }
                } else if (at.height() == label->height()) {
                    ASSERT_NEAR(at.center().y(), target.center().y(), 1) << "row " << number;
                    ASSERT_GE(at.width(),
                              label->fontMetrics().horizontalAdvance(QString::number(number)));
                }
            }
            EXPECT_GT(inSight, 4);
        }

        // Off again: the page as designed, the picture as it was.
        page->CheckBox_Zoom->setChecked(false);
        EXPECT_EQ(page->Image_BS->parentWidget(), page.get());
        EXPECT_EQ(page->Image_BS->geometry(), QRect(54, 47, 625, 362));
        EXPECT_FALSE(page->ScrollBox_BS->isVisible());
        EXPECT_TRUE(page->findChild<QWidget*>("Bevel6")->isVisible());
        EXPECT_EQ(page->image(), designed);
        EXPECT_EQ(page->AxisLabels()[0]->parentWidget(), page.get());
        EXPECT_EQ(page->AxisLabels()[0]->text(), "1");
        EXPECT_EQ(page->AxisLabels()[0]->width(), 20);
    }
}

// The same cell, pointed at on the designed grid and on the zoomed one, gives the same hover
// text, the same command and the same state.
TEST_F(Panel, ZoomedPointerSwitchesAsDesigned) {
    struct Case {
        int n, m, col, row;
    };
    const Case cases[] = {{16, 8, 5, 3}, {16, 8, 16, 8}, {16, 8, 1, 1},
                          {128, 128, 100, 120}, {128, 128, 128, 128}, {128, 128, 1, 2}};
    for (const Case& c : cases)
        for (int mode : {0, 3}) {
            SCOPED_TRACE(testing::Message() << c.n << "x" << c.m << " cell " << c.col << ","
                                            << c.row << " mode " << mode);
            QList<QByteArray> commands[2];
            QString texts[2];
            CrosspointState states[2];
            for (bool zoomed : {false, true}) {
                state = CrosspointState();
                sent.clear();
                page->CheckBox_Zoom->setChecked(zoomed);
                page->ComboBox_BS_SwitchMode->setCurrentIndex(mode);
                rebuild(c.n, c.m);
                hoverSeen(c.col, c.row);
                texts[zoomed] = status;
                QTest::mouseClick(page->Image_BS, Qt::RightButton, {}, inside(c.col, c.row));
                commands[zoomed] = sent;
                states[zoomed] = state;
                page->HighlightCell(c.col, c.row);
                if (g().CellHeight > 1) EXPECT_EQ(cell(c.col, c.row), SetColour);
                page->HighlightCell(c.col, c.row);
            }
            EXPECT_EQ(texts[1], texts[0]);
            EXPECT_EQ(commands[1], commands[0]);
            ASSERT_EQ(commands[0].size(), 1);
            for (int p = 1; p <= CrosspointState::Positions; ++p)
                ASSERT_EQ(states[1].at(p), states[0].at(p)) << p;
            page->ComboBox_BS_SwitchMode->setCurrentIndex(0);
        }
    page->CheckBox_Zoom->setChecked(false);
}

// The grid takes the focus; the keys move the highlight as the pointer does, keep it in sight
// when zoomed, and Enter or Space switch as a press in the current mode.
TEST_F(Panel, KeyboardMovesTheHighlightAndSwitches) {
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int col, row; // highlighted afterwards
    };
    for (bool zoomed : {false, true}) {
        SCOPED_TRACE(zoomed ? "zoomed" : "designed");
        page->CheckBox_Zoom->setChecked(zoomed);
        rebuild(128, 100);
        page->Image_BS->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->Image_BS->hasFocus(); }, 2000));
        const int pageRows = zoomed ? 0 : 100; // a page is the rows in sight
        const Step steps[] = {
            {Qt::Key_Down, {}, 1, 1}, // nothing highlighted: the first cell in sight
            {Qt::Key_Right, {}, 2, 1},
            {Qt::Key_Down, {}, 2, 2},
            {Qt::Key_Left, {}, 1, 2},
            {Qt::Key_Left, {}, 1, 2}, // at the edge it stays
            {Qt::Key_End, {}, 128, 2},
            {Qt::Key_Right, {}, 128, 2},
            {Qt::Key_Home, {}, 1, 2},
            {Qt::Key_End, Qt::ControlModifier, 128, 100},
            {Qt::Key_Up, {}, 128, 99},
            {Qt::Key_Home, Qt::ControlModifier, 1, 1},
        };
        for (const Step& s : steps) {
            QTest::keyClick(page->Image_BS, static_cast<Qt::Key>(s.key), s.mods);
            ASSERT_EQ(QPoint(g().HoverCol, g().HoverRow), QPoint(s.col, s.row)) << s.key;
            ASSERT_EQ(status, QString("输入端口号=%1, 输出端口号=%2").arg(s.col).arg(s.row));
            ASSERT_TRUE(seen(page->Image_BS).contains(cellOnPage(s.col, s.row))) << s.key;
        }
        QTest::keyClick(page->Image_BS, Qt::Key_PageDown);
        const int down = g().HoverRow;
        EXPECT_GT(down, 1);
        if (!zoomed) EXPECT_EQ(down, pageRows);
        EXPECT_TRUE(seen(page->Image_BS).contains(cellOnPage(1, down)));
        QTest::keyClick(page->Image_BS, Qt::Key_PageUp);
        EXPECT_EQ(g().HoverRow, 1);

        // Tab still leaves the grid.
        QTest::keyClick(page->Image_BS, Qt::Key_Tab);
        EXPECT_FALSE(page->Image_BS->hasFocus());
    }

    struct Switch {
        int mode, key;
        QByteArray command;
    };
    const Switch switches[] = {{0, Qt::Key_Return, "A03<05!"},
                               {1, Qt::Key_Space, "A03[05!"},
                               {2, Qt::Key_Enter, "A03(05!"},
                               {3, Qt::Key_Space, "A03{05!"}};
    for (const Switch& s : switches)
        for (bool zoomed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << s.mode << (zoomed ? " zoomed" : ""));
            page->CheckBox_Zoom->setChecked(zoomed);
            page->ComboBox_BS_SwitchMode->setCurrentIndex(s.mode);
            rebuild(16, 8);
            state = CrosspointState();
            sent.clear();
            QTest::keyClick(page->Image_BS, Qt::Key_Return); // nothing highlighted: nothing sent
            EXPECT_TRUE(sent.isEmpty());
            for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right,
                            Qt::Key_Right, Qt::Key_Right, Qt::Key_Right})
                QTest::keyClick(page->Image_BS, static_cast<Qt::Key>(key));
            QTest::keyClick(page->Image_BS, static_cast<Qt::Key>(s.key));
            EXPECT_EQ(sent, QList<QByteArray>{s.command});
            EXPECT_EQ(s.mode == 3 ? state.audio(3, 8) : state.video(3, 8), 5);
            page->ComboBox_BS_SwitchMode->setCurrentIndex(0);
        }
    page->CheckBox_Zoom->setChecked(false);
}

// Assistive technology reads the highlighted cell and whether it is lit.
TEST_F(Panel, GridTellsAssistiveTechnologyTheHighlightedCell) {
    rebuild(16, 8);
    EXPECT_EQ(page->cellDescription(), "");
    EXPECT_FALSE(accessibleName(page->Image_BS).isEmpty());
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(page->Image_BS)
                     ->text(QAccessible::Description)
                     .isEmpty());
    hover(5, 3);
    EXPECT_EQ(accessibleName(page->Image_BS), "输出 3 ← 输入 5, 未接通");
    press();
    EXPECT_EQ(accessibleName(page->Image_BS), "输出 3 ← 输入 5, 已接通");
    page->Image_BS->setFocus();
    QTest::keyClick(page->Image_BS, Qt::Key_Right);
    EXPECT_EQ(accessibleName(page->Image_BS), "输出 3 ← 输入 6, 未接通");
    page->RebuildCrosspointPanel(); // no cell highlighted: the grid's own name again
    EXPECT_EQ(page->cellDescription(), "");
    EXPECT_FALSE(accessibleName(page->Image_BS).startsWith("输出"));
}

} // namespace

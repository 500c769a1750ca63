#include "CrosspointPage.h"

#include "protocol/TextUtils.h"
#include "settings/DataU.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {
constexpr int ImageWidth = 625;
constexpr int ImageHeight = 362;
constexpr int PictureSize = 38;
// Aqua in the pixel layout of the canvas: XOR with it keeps red and inverts green and blue.
constexpr quint32 HighlightXor = 0x0000FFFFu;

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                  int h, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, h);
    label->setAlignment(align);
    return label;
}

QFrame* makeBevel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setGeometry(x, y, w, h);
    return bevel;
}

const QColor LockedLabelColour(48, 48, 48);
const QColor LockColour(255, 200, 0);

// A small padlock in the top-left corner of a locked output's label; clicks pass to the label.
class LockMark : public QWidget {
public:
    explicit LockMark(QWidget* label) : QWidget(label) {
        setObjectName("LockMark");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(1, 1, 7, 10);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(LockColour, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(1, 0.7, 5, 6), 0, 180 * 16); // the shackle
        p.drawLine(QPointF(1, 3.7), QPointF(1, 5));
        p.drawLine(QPointF(6, 3.7), QPointF(6, 5));
        p.setPen(Qt::NoPen);
        p.setBrush(LockColour);
        p.drawRect(QRectF(0, 5, 7, 5)); // the body
    }
};

// Pixels of the canvas are written directly; anything else is converted once, here.
QImage canvasFormat(const QImage& picture) {
    return picture.format() == QImage::Format_RGB32 ? picture
                                                    : picture.convertToFormat(QImage::Format_RGB32);
}
} // namespace

PanelImage::PanelImage(CrosspointPage& page, QWidget* parent)
    : QWidget(parent), page_(page), canvas_(ImageWidth, ImageHeight, QImage::Format_RGB32) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    canvas_.fill(palette().color(QPalette::Button));
}

void PanelImage::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.drawImage(event->rect(), canvas_, event->rect());
}

void PanelImage::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    page_.Image_BSMouseMove(event->modifiers(), static_cast<int>(std::floor(p.x())),
                            static_cast<int>(std::floor(p.y())));
}

void PanelImage::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    page_.Image_BSMouseDown(event->button(), event->modifiers(),
                            static_cast<int>(std::floor(p.x())),
                            static_cast<int>(std::floor(p.y())));
}

CrosspointPage::CrosspointPage(CrosspointState& state, Hooks hooks, QWidget* parent)
    : QWidget(parent), state_(state), hooks_(std::move(hooks)) {
    buildPage();
    setSetPicture(builtInPicture(true));
    setUnsetPicture(builtInPicture(false));
}

void CrosspointPage::buildPage() {
    setObjectName("TabSheet_BS");
    Label11 = makeLabel(this, "Label11", tr("切换方式："), 0, 0, 81, 20);

    ComboBox_BS_SwitchMode = new QComboBox(this);
    ComboBox_BS_SwitchMode->setObjectName("ComboBox_BS_SwitchMode");
    ComboBox_BS_SwitchMode->setEditable(false);
    ComboBox_BS_SwitchMode->addItems({tr("全部"), tr("仅视频"), tr("仅VGA"), tr("仅音频")});
    ComboBox_BS_SwitchMode->setCurrentIndex(0);
    ComboBox_BS_SwitchMode->setGeometry(80, -4, 97, 22);
    ComboBox_BS_SwitchMode->setStatusTip(
        tr("指定切换方式，可以为全部切换、仅视频/VGA、仅音频方式"));
    connect(ComboBox_BS_SwitchMode, &QComboBox::currentIndexChanged, this,
            &CrosspointPage::ComboBox_BS_SwitchModeChange);

    Label_CBtn_Port_X = makeLabel(this, "Label_CBtn_Port_X", tr("输　入　端　口　号"), 216, 0, 265,
                                  20, Qt::AlignCenter);

    SpeedButton_BS_Fresh = new QPushButton(tr("刷新"), this);
    SpeedButton_BS_Fresh->setObjectName("SpeedButton_BS_Fresh");
    SpeedButton_BS_Fresh->setFlat(true);
    SpeedButton_BS_Fresh->setFocusPolicy(Qt::NoFocus);
    SpeedButton_BS_Fresh->setGeometry(632, 0, 49, 21);
    SpeedButton_BS_Fresh->setStatusTip(tr("从矩阵读取当前的状态，并更新"));
    connect(SpeedButton_BS_Fresh, &QPushButton::clicked, this, [this] {
        if (hooks_.refresh) hooks_.refresh();
    });

    // The top row and the corner left of the column numbers are all the room the page has
    // beside its own controls: undo takes the stretch after the mode box, the read-back result
    // the stretch after the axis caption, and the view and checking options open from the
    // corner as a small panel of their own.
    SpeedButton_BS_Undo = new QPushButton(tr("撤销"), this);
    SpeedButton_BS_Undo->setObjectName("SpeedButton_BS_Undo");
    SpeedButton_BS_Undo->setFlat(true);
    SpeedButton_BS_Undo->setFocusPolicy(Qt::NoFocus);
    SpeedButton_BS_Undo->setGeometry(179, 0, 36, 20);
    SpeedButton_BS_Undo->setStatusTip(tr("撤销本程序最近一次切换，恢复被改动输出的原来路由"));

    Label_Verify = makeLabel(this, "Label_Verify", {}, 484, 0, 146, 20);

    SpeedButton_BS_Options = new QPushButton(tr("选项"), this);
    SpeedButton_BS_Options->setObjectName("SpeedButton_BS_Options");
    SpeedButton_BS_Options->setFlat(true);
    SpeedButton_BS_Options->setGeometry(0, 22, 50, 21);
    SpeedButton_BS_Options->setStatusTip(tr("放大显示、切换后核对和定时查询的设置"));

    Panel_BS_Options = new QFrame(this, Qt::Popup);
    Panel_BS_Options->setObjectName("Panel_BS_Options");
    Panel_BS_Options->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* options = new QGridLayout(Panel_BS_Options);
    CheckBox_Zoom = new QCheckBox(tr("放大显示"), Panel_BS_Options);
    CheckBox_Zoom->setObjectName("CheckBox_Zoom");
    CheckBox_Zoom->setStatusTip(tr("按可读的大小显示格子，在页面内滚动"));
    options->addWidget(CheckBox_Zoom, 0, 0, 1, 2);
    CheckBox_Verify = new QCheckBox(tr("切换后核对"), Panel_BS_Options);
    CheckBox_Verify->setObjectName("CheckBox_Verify");
    CheckBox_Verify->setStatusTip(tr("切换后向矩阵查询当前状态，并标出与命令不一致的输出"));
    options->addWidget(CheckBox_Verify, 1, 0, 1, 2);
    Label_Poll = new QLabel(tr("轮询："), Panel_BS_Options);
    Label_Poll->setObjectName("Label_Poll");
    SpinEdit_Poll = new QSpinBox(Panel_BS_Options);
    SpinEdit_Poll->setObjectName("SpinEdit_Poll");
    SpinEdit_Poll->setRange(0, 3600);
    SpinEdit_Poll->setSuffix(tr(" 秒"));
    SpinEdit_Poll->setSpecialValueText(tr("不轮询"));
    SpinEdit_Poll->setStatusTip(tr("每隔几秒向矩阵查询一次当前状态，以显示别处所做的切换；0为不查询"));
    Label_Poll->setBuddy(SpinEdit_Poll);
    options->addWidget(Label_Poll, 2, 0);
    options->addWidget(SpinEdit_Poll, 2, 1);
    connect(SpeedButton_BS_Options, &QPushButton::clicked, this, [this] {
        Panel_BS_Options->adjustSize();
        Panel_BS_Options->move(SpeedButton_BS_Options->mapToGlobal(
            QPoint(0, SpeedButton_BS_Options->height())));
        Panel_BS_Options->show();
    });

    Bevel_BS_Horz = makeBevel(this, "Bevel_BS_Horz", 52, 20, 629, 26);
    Bevel_BS_Vert = makeBevel(this, "Bevel_BS_Vert", 23, 44, 30, 367);
    Bevel6 = makeBevel(this, "Bevel6", 53, 46, 629, 366);

    Image_BS = new PanelImage(*this, this);
    Image_BS->setObjectName("Image_BS");
    Image_BS->setGeometry(54, 47, ImageWidth, ImageHeight);

    const char* names[] = {"Label10", "Label_CBtn_Port_Y", "Label12", "Label13", "Label14"};
    QLabel** fields[] = {&Label10, &Label_CBtn_Port_Y, &Label12, &Label13, &Label14};
    for (int i = 0; i < VerticalCaptionSlots; ++i)
        *fields[i] = makeLabel(this, names[i], {}, 0, 136 + 40 * i, 22, 20, Qt::AlignCenter);
    setVerticalCaption(tr("输出端口号"));

    Image_BS_Unset = makeLabel(this, "Image_BS_Unset", {}, 0, 320, PictureSize, PictureSize);
    Image_BS_Unset->hide();
    Image_BS_Set = makeLabel(this, "Image_BS_Set", {}, 0, 360, PictureSize, PictureSize);
    Image_BS_Set->hide();
}

void CrosspointPage::setVerticalCaption(const QString& caption) {
    // One character per label from the top; a shorter caption sits in the middle of the column.
    QLabel* labels[] = {Label10, Label_CBtn_Port_Y, Label12, Label13, Label14};
    const qsizetype first = std::max<qsizetype>(0, (VerticalCaptionSlots - caption.size()) / 2);
    for (int i = 0; i < VerticalCaptionSlots; ++i) {
        const qsizetype at = i - first;
        labels[i]->setText(at >= 0 && at < caption.size() ? caption.mid(at, 1) : QString());
    }
}

QImage CrosspointPage::builtInPicture(bool lit) {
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

void CrosspointPage::setSetPicture(const QImage& picture) {
    setPicture_ = picture;
    setScaled_ = QImage();
    Image_BS_Set->setPixmap(QPixmap::fromImage(picture));
}

void CrosspointPage::setUnsetPicture(const QImage& picture) {
    unsetPicture_ = picture;
    unsetScaled_ = QImage();
    Image_BS_Unset->setPixmap(QPixmap::fromImage(picture));
}

const QImage& CrosspointPage::image() const {
    return Image_BS->canvas();
}

std::uint8_t CrosspointPage::shownEntry(int output, int outputs) const {
    return state_.shown(output, outputs, switchMode_ >= 3);
}

void CrosspointPage::RebuildCrosspointPanel() {
    const int n = systemData().Inputs();
    const int m = systemData().Outputs();
    // Beyond 128 ports the label slots would not suffice and rows would get no height.
    if (n < 1 || m < 1 || n > MaxPorts || m > MaxPorts) return;

    inputsAcross_ = n >= m;
    const int cols = inputsAcross_ ? n : m;
    const int rows = inputsAcross_ ? m : n;

    // The page's own captions are whole texts, one per axis, since a translation cannot be
    // edited by byte offsets. A caption of other wording, set from outside, is edited in place
    // as it always was: the axis character at bytes 4-5.
    const QString inputsCaption = tr("输　入　端　口　号");
    const QString outputsCaption = tr("输　出　端　口　号");
    const QString shown = Label_CBtn_Port_X->text();
    if (shown == inputsCaption || shown == outputsCaption) {
        Label_CBtn_Port_X->setText(inputsAcross_ ? inputsCaption : outputsCaption);
    } else {
        const QByteArray caption = ToGbk(shown);
        Label_CBtn_Port_X->setText(
            FromGbk(caption.left(4) + ToGbk(inputsAcross_ ? "入" : "出") + caption.mid(6, 16)));
    }
    setVerticalCaption(inputsAcross_ ? tr("输出端口号") : tr("输入端口号"));

    QImage& canvas = Image_BS->canvas();
    PanelGeometry& g = geometry_;
    g.Cols = cols;
    g.Rows = rows;
    g.GapX = 1;
    g.GapY = 1;
    g.CellWidth = canvas.width() / cols - 1;
    g.CellHeight = canvas.height() / rows - 1;
    g.OffsetX = (canvas.width() - g.pitchX() * cols) / 2;
    g.OffsetY = (canvas.height() - g.pitchY() * rows) / 2;

    placeAxisLabels(cols, rows);

    canvas.fill(palette().color(QPalette::Button));
    prepareCellPictures();
    for (int i = 1; i <= n; ++i)
        for (int o = 1; o <= m; ++o) {
            const int col = inputsAcross_ ? i : o;
            const int row = inputsAcross_ ? o : i;
            blit(shownEntry(o, m) == i ? setScaled_ : unsetScaled_, g.cellX(col), g.cellY(row));
        }
    g.HoverCol = 0;
    g.HoverRow = 0;
    Image_BS->update();
}

QLabel* CrosspointPage::axisLabel(int slot) {
    QLabel*& label = axisLabels_[static_cast<std::size_t>(slot)];
    if (!label) {
        label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, Qt::red);
        label->setPalette(pal);
    }
    return label;
}

// Labels are kept from one rebuild to the next and only renumbered and moved: the page ends up
// with exactly the labels of the current axes, without the cost of recreating 256 widgets.
void CrosspointPage::placeAxisLabels(int cols, int rows) {
    const PanelGeometry& g = geometry_;
    const int lineHeight = fontMetrics().height();
    int slot = 0;
    const auto place = [&](int number, int left, int top, int width, bool isInput) {
        QLabel* label = axisLabel(slot++);
        decorateAxisLabel(label, isInput, number);
        label->setGeometry(left, top, width, lineHeight);
        label->raise();
        label->show();
    };
    for (int i = 1; i <= cols; ++i)
        place(i, g.pitchX() * (i - 1) + Bevel_BS_Horz->x() + g.OffsetX + g.CellWidth / 2 - 8,
              Bevel_BS_Horz->y() + 2, 20, inputsAcross_);
    for (int j = 1; j <= rows; ++j)
        place(j, Bevel_BS_Vert->x() + 2,
              g.pitchY() * (j - 1) + Bevel_BS_Vert->y() + g.OffsetY + g.CellHeight / 2 - 6, 24,
              !inputsAcross_);
    for (; slot < AxisLabelSlots; ++slot) {
        delete axisLabels_[static_cast<std::size_t>(slot)];
        axisLabels_[static_cast<std::size_t>(slot)] = nullptr;
    }
}

// Both pictures are stretched once per cell size; every cell is then a plain row copy.
void CrosspointPage::prepareCellPictures() {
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

void CrosspointPage::blit(const QImage& picture, int x, int y) {
    QImage& canvas = Image_BS->canvas();
    const int x0 = std::max(x, 0);
    const int x1 = std::min(x + picture.width(), canvas.width());
    const int y0 = std::max(y, 0);
    const int y1 = std::min(y + picture.height(), canvas.height());
    if (x0 >= x1 || y0 >= y1) return;
    uchar* bits = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
    for (int yy = y0; yy < y1; ++yy)
        std::memcpy(bits + yy * stride + x0 * 4, picture.constScanLine(yy - y) + (x0 - x) * 4,
                    bytes);
}

void CrosspointPage::DrawCrosspointCell(int input, int output, bool set) {
    if (input < 1 || input > systemData().Inputs() || output < 1 || output > systemData().Outputs())
        return;
    prepareCellPictures();
    const QImage& picture = set ? setScaled_ : unsetScaled_;
    if (picture.isNull()) return;
    const int x = geometry_.cellX(inputsAcross_ ? input : output);
    const int y = geometry_.cellY(inputsAcross_ ? output : input);
    blit(picture, x, y);
    Image_BS->update(QRect(x, y, picture.width(), picture.height()));
}

void CrosspointPage::HighlightCell(int col, int row) {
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

    QImage& canvas = Image_BS->canvas();
    const QRect area = outer & canvas.rect();
    if (area.isEmpty()) return;
    uchar* bits = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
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
    Image_BS->update(area);
}

bool CrosspointPage::HoverPorts(int& input, int& output) const {
    input = inputsAcross_ ? geometry_.HoverCol : geometry_.HoverRow;
    output = inputsAcross_ ? geometry_.HoverRow : geometry_.HoverCol;
    return input >= 1 && input <= systemData().Inputs() && output >= 1 &&
           output <= systemData().Outputs();
}

void CrosspointPage::Image_BSMouseMove(Qt::KeyboardModifiers, int x, int y) {
    PanelGeometry& g = geometry_;
    if (!(g.OffsetX < x && x < g.OffsetX + g.pitchX() * g.Cols && g.OffsetY < y &&
          y < g.OffsetY + g.pitchY() * g.Rows))
        return;
    const int col = (x - g.OffsetX) / g.pitchX() + 1;
    const int row = (y - g.OffsetY) / g.pitchY() + 1;
    if (col == g.HoverCol && row == g.HoverRow) return;
    HighlightCell(g.HoverCol, g.HoverRow);
    g.HoverCol = col;
    g.HoverRow = row;
    HighlightCell(col, row);
    const int input = inputsAcross_ ? col : row;
    const int output = inputsAcross_ ? row : col;
    if (hooks_.showStatus) hooks_.showStatus(hoverText(input, output));
}

void CrosspointPage::Image_BSMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    int input = 0;
    int output = 0;
    if (!HoverPorts(input, output)) return;
    if (portNames_.isLocked(output)) {
        if (hooks_.showStatus) hooks_.showStatus(lockedRefusal(output));
        return;
    }
    if (hooks_.beforeSwitch) hooks_.beforeSwitch(output, input, switchMode_);
    const int m = systemData().Outputs();
    const bool audioShown = switchMode_ >= 3;
    const auto value = static_cast<std::uint8_t>(input);

    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);
    DrawCrosspointCell(shownEntry(output, m), output, false);
    if (audioShown)
        state_.setAudio(output, m, value);
    else
        state_.setVideo(output, m, value);
    DrawCrosspointCell(input, output, true);
    HighlightCell(geometry_.HoverCol, geometry_.HoverRow);

    char type = '{';
    switch (switchMode_) {
    case 0:
        state_.setVideo(output, m, value);
        state_.setAudio(output, m, value);
        type = '<';
        break;
    case 1:
        state_.setVideo(output, m, value);
        type = '[';
        break;
    case 2:
        state_.setVideo(output, m, value);
        type = '(';
        break;
    default:
        state_.setAudio(output, m, value);
        break;
    }

    QByteArray command;
    if (hooks_.deviceIdText) command = Trim(hooks_.deviceIdText()).left(1);
    command += FormatNumber(output, Fill::Zeros, 2);
    command += type;
    command += FormatNumber(input, Fill::Zeros, 2);
    command += '!';
    if (hooks_.submitText) hooks_.submitText(command);
}

QString CrosspointPage::hoverText(int input, int output) const {
    QString text = tr("输入端口号=%1, 输出端口号=%2").arg(input).arg(output);
    // The status bar has one line: a name's line ends become spaces there.
    const auto oneLine = [](QString name) {
        return name.replace(QLatin1String("\r\n"), QLatin1String(" "))
            .replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    const QString inName = oneLine(portNames_.inputName(input));
    const QString outName = oneLine(portNames_.outputName(output));
    if (inName.isEmpty() && outName.isEmpty()) return text;
    // A side without a name is shown by its number, so the arrow always reads source to screen.
    text += QStringLiteral("  (%1 → %2)")
                .arg(inName.isEmpty() ? tr("输入%1").arg(input) : inName,
                     outName.isEmpty() ? tr("输出%1").arg(output) : outName);
    return text;
}

QString CrosspointPage::lockedRefusal(int output) {
    return tr("输出%1已锁定，未切换").arg(output);
}

void CrosspointPage::setPortNames(const PortNames& names) {
    portNames_ = names;
    for (QLabel* label : axisLabels_)
        if (const auto known = axisPorts_.constFind(label); label && known != axisPorts_.cend())
            decorateAxisLabel(label, known->isInput, known->port);
}

void CrosspointPage::decorateAxisLabel(QLabel* label, bool isInput, int port) {
    // Kept beside the label: a dynamic property costs a search of the label's meta-object on
    // every read, and a rebuild decorates up to 256 labels.
    if (axisPorts_.size() > 2 * AxisLabelSlots) { // entries of labels that are gone
        QHash<const QObject*, AxisPort> live;
        for (QLabel* shown : axisLabels_)
            if (shown && axisPorts_.contains(shown)) live.insert(shown, axisPorts_.value(shown));
        axisPorts_.swap(live);
    }
    axisPorts_.insert(label, {isInput, port});
    label->installEventFilter(this); // installed again, it is still one filter
    label->setText(QString::number(port));
    const bool locked = !isInput && portNames_.isLocked(port);
    const QString name = isInput ? portNames_.inputName(port) : portNames_.outputName(port);
    QStringList tip;
    if (!name.isEmpty()) tip << name;
    if (!isInput)
        tip << (locked ? tr("已锁定：本程序不切换此输出（Ctrl+单击解锁）")
                       : tr("Ctrl+单击锁定此输出"));
    if (const QString text = tip.join(QLatin1Char('\n')); label->toolTip() != text)
        label->setToolTip(text);

    // A locked output's number stands dark beside a padlock, readable even where the labels
    // run together.
    const QColor background = locked ? LockedLabelColour : QColor(Qt::red);
    if (label->palette().color(QPalette::Window) != background) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, background);
        pal.setColor(QPalette::WindowText,
                     locked ? LockColour : palette().color(QPalette::WindowText));
        label->setPalette(pal);
        label->setAlignment(locked ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
    }
    auto* mark = label->findChild<LockMark*>(QString(), Qt::FindDirectChildrenOnly);
    if (locked && !mark) mark = new LockMark(label);
    if (mark) mark->setVisible(locked);
}

bool CrosspointPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* label = qobject_cast<QLabel*>(watched);
        const auto* press = static_cast<QMouseEvent*>(event);
        const auto known = axisPorts_.constFind(label);
        if (known != axisPorts_.constEnd() && !known->isInput &&
            press->button() == Qt::LeftButton && (press->modifiers() & Qt::ControlModifier)) {
            const int output = known->port;
            if (portNames_.isLocked(output))
                portNames_.lockedOutputs.remove(output);
            else
                portNames_.lockedOutputs.insert(output);
            decorateAxisLabel(label, false, output);
            if (hooks_.portNamesChanged) hooks_.portNamesChanged(portNames_);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CrosspointPage::ComboBox_BS_SwitchModeChange() {
    switchMode_ = ComboBox_BS_SwitchMode->currentIndex();
    RebuildCrosspointPanel();
}

} // namespace ostrel

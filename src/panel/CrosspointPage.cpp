#include "CrosspointPage.h"

#include "protocol/TextUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadialGradient>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace ostrel {

namespace {
constexpr int ImageWidth = 625;
constexpr int ImageHeight = 362;
constexpr int PictureSize = 38;
// The zoomed grid keeps room around its cells for the highlight frame of the edge cells.
constexpr int ZoomMargin = 2;
// Page area of the designed bevels and image, which the zoomed view takes over.
constexpr int ZoomLeft = 23, ZoomTop = 20, ZoomRight = 682, ZoomBottom = 412;
// Strip sizes of the zoomed axes: numbers only, or numbers with the installation's names.
constexpr int RowStripNumbers = 30, RowStripNames = 132;
constexpr int ColStripNumbers = 26, ColStripNames = 96;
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
constexpr int LockMarkRoom = 9;

// The status bar and the axis labels have one line: a name's line ends become spaces there.
QString oneLine(QString name) {
    return name.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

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

// A button whose caption runs downwards: one character under the other for Chinese, turned a
// quarter for a Latin caption, which has no upright column form.
class VerticalButton : public QPushButton {
public:
    VerticalButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.text.clear();
        p.drawControl(QStyle::CE_PushButton, option);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::ButtonText));
        const QString caption = text();
        const bool upright = std::all_of(caption.begin(), caption.end(),
                                         [](QChar c) { return c.unicode() >= 0x2E80; });
        if (upright) {
            const int line = fontMetrics().height();
            const int top = (height() - line * static_cast<int>(caption.size())) / 2;
            for (qsizetype i = 0; i < caption.size(); ++i)
                p.drawText(QRect(0, top + line * static_cast<int>(i), width(), line),
                           Qt::AlignCenter, caption.mid(i, 1));
        } else {
            p.translate(width(), 0);
            p.rotate(90);
            p.drawText(QRect(0, 0, height(), width()), Qt::AlignCenter,
                       fontMetrics().elidedText(caption, Qt::ElideRight, height() - 2));
        }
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
    // Clicks focus the grid too, so the keyboard carries on from the cell the pointer chose.
    setFocusPolicy(Qt::StrongFocus);
    canvas_.fill(palette().color(QPalette::Button));
}

void PanelImage::resizeCanvas(QSize size) {
    if (canvas_.size() != size) {
        canvas_ = QImage(size, QImage::Format_RGB32);
        canvas_.fill(palette().color(QPalette::Button));
    }
    resize(size);
}

void PanelImage::keyPressEvent(QKeyEvent* event) {
    if (!page_.Image_BSKeyDown(event->key(), event->modifiers())) QWidget::keyPressEvent(event);
}

void PanelImage::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Arriving by Tab shows where the keyboard acts; a click leaves the cell to the pointer.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        page_.Image_BSEnter();
}

AxisLabel::AxisLabel(QWidget* parent) : QLabel(parent) {}

void AxisLabel::setStyle(Style style) {
    if (style_ == style) return;
    style_ = style;
    update();
}

void AxisLabel::paintEvent(QPaintEvent* event) {
    if (style_ == Style::Plain) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter p(this); // the background is the label's own fill
    p.setPen(palette().color(foregroundRole()));
    QRect room = contentsRect().adjusted(2, 0, -2, 0); // a left margin is room for a padlock
    if (style_ == Style::Upwards) {
        p.translate(0, height());
        p.rotate(-90);
        const int left = contentsMargins().left();
        room = QRect(2, left, height() - 4, width() - left);
    }
    p.drawText(room, static_cast<int>(alignment()),
               fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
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

CrosspointPage::CrosspointPage(Router& router, Hooks hooks, QWidget* parent)
    : QWidget(parent), router_(router), state_(router.state()), hooks_(std::move(hooks)) {
    buildPage();
    setSetPicture(builtInPicture(true));
    setUnsetPicture(builtInPicture(false));
    connect(&router_, &Router::namesChanged, this, &CrosspointPage::showPortNames);
    connect(&router_, &Router::locksChanged, this, &CrosspointPage::showPortNames);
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
    CheckBox_QueryAtStart = new QCheckBox(tr("启动时查询"), Panel_BS_Options);
    CheckBox_QueryAtStart->setObjectName("CheckBox_QueryAtStart");
    CheckBox_QueryAtStart->setStatusTip(tr("程序启动、连接打开后向矩阵查询一次当前状态"));
    options->addWidget(CheckBox_QueryAtStart, 3, 0, 1, 2);
    CheckBox_Take = new QCheckBox(tr("预选后执行"), Panel_BS_Options);
    CheckBox_Take->setObjectName("CheckBox_Take");
    CheckBox_Take->setStatusTip(
        tr("单击格子只作预选，按“执行”（回车键或F9）一次发出全部预选的切换"));
    options->addWidget(CheckBox_Take, 4, 0, 1, 2);
    connect(CheckBox_Take, &QCheckBox::toggled, this, &CrosspointPage::setTakeMode);
    Button_History = new QPushButton(tr("历史记录…"), Panel_BS_Options);
    Button_History->setObjectName("Button_History");
    Button_History->setStatusTip(tr("查看每次切换的时间、来源、端口和命令，可导出为CSV文件"));
    options->addWidget(Button_History, 5, 0, 1, 2);
    connect(Button_History, &QPushButton::clicked, this, [this] {
        Panel_BS_Options->hide();
        if (hooks_.showHistory) hooks_.showHistory();
    });
    connect(CheckBox_Zoom, &QCheckBox::toggled, this, &CrosspointPage::setZoomed);
    connect(SpeedButton_BS_Options, &QPushButton::clicked, this, [this] {
        Panel_BS_Options->adjustSize();
        Panel_BS_Options->move(SpeedButton_BS_Options->mapToGlobal(
            QPoint(0, SpeedButton_BS_Options->height())));
        Panel_BS_Options->show();
    });

    // The narrow corner under the options button is the only free room beside the grid: the
    // take buttons stand there one above the other, their captions written downwards.
    SpeedButton_BS_Take = new VerticalButton(tr("执行"), this);
    SpeedButton_BS_Take->setObjectName("SpeedButton_BS_Take");
    SpeedButton_BS_Take->setGeometry(0, 46, 22, 44);
    SpeedButton_BS_Take->setStatusTip(tr("一次发出全部预选的切换（回车键或F9）"));
    SpeedButton_BS_Clear = new VerticalButton(tr("清除"), this);
    SpeedButton_BS_Clear->setObjectName("SpeedButton_BS_Clear");
    SpeedButton_BS_Clear->setGeometry(0, 91, 22, 44);
    SpeedButton_BS_Clear->setStatusTip(tr("清除全部预选"));
    for (QPushButton* button : {SpeedButton_BS_Take, SpeedButton_BS_Clear}) {
        button->setFocusPolicy(Qt::TabFocus);
        button->hide();
    }
    connect(SpeedButton_BS_Take, &QPushButton::clicked, this, &CrosspointPage::Take);
    connect(SpeedButton_BS_Clear, &QPushButton::clicked, this, &CrosspointPage::ClearPreselected);
    auto* takeKey = new QShortcut(QKeySequence(Qt::Key_F9), this);
    takeKey->setContext(Qt::WindowShortcut);
    connect(takeKey, &QShortcut::activated, this, [this] {
        if (takeMode_ && isVisible()) Take();
    });

    Bevel_BS_Horz = makeBevel(this, "Bevel_BS_Horz", 52, 20, 629, 26);
    Bevel_BS_Vert = makeBevel(this, "Bevel_BS_Vert", 23, 44, 30, 367);
    Bevel6 = makeBevel(this, "Bevel6", 53, 46, 629, 366);

    Image_BS = new PanelImage(*this, this);
    Image_BS->setObjectName("Image_BS");
    Image_BS->setGeometry(54, 47, ImageWidth, ImageHeight);
    Image_BS->setAccessibleDescription(tr("方向键选择格子，回车键或空格键切换"));

    // The zoomed view, hidden until zoom is on: it takes the place of the bevels and the image.
    ScrollBox_BS = new QScrollArea(this);
    ScrollBox_BS->setObjectName("ScrollBox_BS");
    ScrollBox_BS->setFrameShape(QFrame::NoFrame);
    ScrollBox_BS->setFocusPolicy(Qt::NoFocus); // the grid inside takes the focus
    ScrollBox_BS->setWidgetResizable(false);
    ScrollBox_BS->setBackgroundRole(QPalette::Button);
    Strip_BS_Cols = new QWidget(this);
    Strip_BS_Cols->setObjectName("Strip_BS_Cols");
    colRuler_ = new QWidget(Strip_BS_Cols);
    Strip_BS_Rows = new QWidget(this);
    Strip_BS_Rows->setObjectName("Strip_BS_Rows");
    rowRuler_ = new QWidget(Strip_BS_Rows);
    for (QWidget* w : {static_cast<QWidget*>(ScrollBox_BS), Strip_BS_Cols, Strip_BS_Rows}) {
        w->setStatusTip(QString());
        w->hide();
    }
    connect(ScrollBox_BS->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { colRuler_->move(-value, 0); });
    connect(ScrollBox_BS->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this](int value) { rowRuler_->move(0, -value); });

    const char* names[] = {"Label10", "Label_CBtn_Port_Y", "Label12", "Label13", "Label14"};
    QLabel** fields[] = {&Label10, &Label_CBtn_Port_Y, &Label12, &Label13, &Label14};
    for (int i = 0; i < VerticalCaptionSlots; ++i)
        *fields[i] = makeLabel(this, names[i], {}, 0, 136 + 40 * i, 22, 20, Qt::AlignCenter);
    setVerticalCaption(tr("输出端口号"));

    Image_BS_Unset = makeLabel(this, "Image_BS_Unset", {}, 0, 320, PictureSize, PictureSize);
    Image_BS_Unset->hide();
    Image_BS_Set = makeLabel(this, "Image_BS_Set", {}, 0, 360, PictureSize, PictureSize);
    Image_BS_Set->hide();
    layOutDesigned();
    describeHighlight();
    orderTabs();
}

// Visual order: the top row from the left, the options corner, then the grid. The flat buttons
// are reached by Tab only, so a click elsewhere never takes the focus from the grid.
void CrosspointPage::orderTabs() {
    SpeedButton_BS_Undo->setFocusPolicy(Qt::TabFocus);
    SpeedButton_BS_Fresh->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(ComboBox_BS_SwitchMode, SpeedButton_BS_Undo);
    QWidget::setTabOrder(SpeedButton_BS_Undo, SpeedButton_BS_Fresh);
    QWidget::setTabOrder(SpeedButton_BS_Fresh, SpeedButton_BS_Options);
    QWidget::setTabOrder(SpeedButton_BS_Options, SpeedButton_BS_Take);
    QWidget::setTabOrder(SpeedButton_BS_Take, SpeedButton_BS_Clear);
    QWidget::setTabOrder(SpeedButton_BS_Clear, Image_BS);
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
    const bool audioShown = switchMode_ >= 3;
    // An entry the matrix's reply cannot tell lights no cell rather than a guess.
    if (router_.isUnknown(output, audioShown)) return 0;
    return state_.shown(output, outputs, audioShown);
}

void CrosspointPage::RebuildCrosspointPanel() {
    const int n = router_.dimensions().inputs;
    const int m = router_.dimensions().outputs;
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

    PanelGeometry& g = geometry_;
    g.Cols = cols;
    g.Rows = rows;
    g.GapX = 1;
    g.GapY = 1;
    if (zoomed_) {
        g.CellWidth = g.CellHeight = layOutZoomed(cols, rows);
        g.OffsetX = g.OffsetY = ZoomMargin;
    } else {
        layOutDesigned();
        const QImage& canvas = Image_BS->canvas();
        g.CellWidth = canvas.width() / cols - 1;
        g.CellHeight = canvas.height() / rows - 1;
        g.OffsetX = (canvas.width() - g.pitchX() * cols) / 2;
        g.OffsetY = (canvas.height() - g.pitchY() * rows) / 2;
    }

    placeAxisLabels(cols, rows);
    prepareCellPictures();
    drawAllCells(n, m);
    for (const RouteMismatch& mark : verifyMarks_)
        drawVerifyMark(mark.asked, mark.output);
    // Preselections of ports the matrix no longer has are let go.
    preselected_.removeIf(
        [n, m](const RoutingHistory::Route& r) { return r.output > m || r.input > n; });
    for (const RoutingHistory::Route& route : preselected_)
        drawPreselectMark(route.input, route.output);
    g.HoverCol = 0;
    g.HoverRow = 0;
    describeHighlight();
    Image_BS->update();
}

void CrosspointPage::drawAllCells(int inputs, int outputs) {
    const PanelGeometry& g = geometry_;
    QImage& canvas = Image_BS->canvas();
    const QRgb background = palette().color(QPalette::Button).rgb();
    QImage band(canvas.width(), g.pitchY(), QImage::Format_RGB32);
    band.fill(background);
    if (!unsetScaled_.isNull())
        for (int col = 1; col <= g.Cols; ++col)
            blit(band, unsetScaled_, g.cellX(col), 0);
    // Above and below the grid: the background only.
    const int gridTop = g.cellY(1);
    const int gridBottom = g.cellY(g.Rows + 1);
    const auto clearRows = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(y)), canvas.width(), background);
    };
    clearRows(0, gridTop);
    clearRows(gridBottom, canvas.height());
    for (int row = 1; row <= g.Rows; ++row)
        std::memcpy(canvas.scanLine(g.cellY(row)), band.constBits(),
                    static_cast<std::size_t>(band.sizeInBytes()));
    if (setScaled_.isNull()) return;
    for (int o = 1; o <= outputs; ++o) {
        const int i = shownEntry(o, outputs);
        if (i < 1 || i > inputs) continue;
        blit(canvas, setScaled_, g.cellX(inputsAcross_ ? i : o), g.cellY(inputsAcross_ ? o : i));
    }
}

void CrosspointPage::setZoomed(bool zoomed) {
    if (zoomed == zoomed_) return;
    if (CheckBox_Zoom->isChecked() != zoomed) CheckBox_Zoom->setChecked(zoomed); // comes back here
    if (zoomed == zoomed_) return;
    const bool focused = Image_BS->hasFocus();
    zoomed_ = zoomed;
    if (zoomed) {
        ScrollBox_BS->setWidget(Image_BS);
    } else {
        ScrollBox_BS->takeWidget();
        Image_BS->setParent(this);
        Image_BS->show();
    }
    const int n = router_.dimensions().inputs;
    const int m = router_.dimensions().outputs;
    if (n >= 1 && m >= 1 && n <= MaxPorts && m <= MaxPorts) {
        RebuildCrosspointPanel();
    } else if (zoomed) {
        layOutZoomed(1, 1);
    } else {
        layOutDesigned();
    }
    orderTabs();
    if (focused) Image_BS->setFocus(Qt::OtherFocusReason);
}

void CrosspointPage::setExtraRoom(QSize extra) {
    extra = extra.expandedTo({0, 0});
    if (extra == extraRoom_) return;
    extraRoom_ = extra;
    if (zoomed_) RebuildCrosspointPanel();
}

void CrosspointPage::layOutDesigned() {
    for (QWidget* bevel : {Bevel_BS_Horz, Bevel_BS_Vert, Bevel6})
        bevel->show();
    for (QWidget* w : {static_cast<QWidget*>(ScrollBox_BS), Strip_BS_Cols, Strip_BS_Rows})
        w->hide();
    // Where the zoomed view would stand, so that even hidden it covers no other control.
    Strip_BS_Cols->setGeometry(ZoomLeft + RowStripNumbers, ZoomTop,
                               ZoomRight - ZoomLeft - RowStripNumbers, ColStripNumbers);
    Strip_BS_Rows->setGeometry(ZoomLeft, ZoomTop + ColStripNumbers, RowStripNumbers,
                               ZoomBottom - ZoomTop - ColStripNumbers);
    ScrollBox_BS->setGeometry(Strip_BS_Cols->x(), Strip_BS_Rows->y(), Strip_BS_Cols->width(),
                              Strip_BS_Rows->height());
    Image_BS->setGeometry(54, 47, ImageWidth, ImageHeight);
    Image_BS->resizeCanvas({ImageWidth, ImageHeight});
}

int CrosspointPage::layOutZoomed(int cols, int rows) {
    // A strip grows to show names when any port of its axis has one.
    const auto named = [this](bool inputs, int count) {
        const QMap<int, QString>& names = inputs ? router_.names().inputs : router_.names().outputs;
        for (auto it = names.begin(); it != names.end() && it.key() <= count; ++it)
            if (!it.value().isEmpty()) return true;
        return false;
    };
    const int rowStrip = named(!inputsAcross_, rows) ? RowStripNames : RowStripNumbers;
    const int colStrip = named(inputsAcross_, cols) ? ColStripNames : ColStripNumbers;
    const int right = ZoomRight + extraRoom_.width();
    const int bottom = ZoomBottom + extraRoom_.height();
    Strip_BS_Cols->setGeometry(ZoomLeft + rowStrip, ZoomTop, right - ZoomLeft - rowStrip,
                               colStrip);
    Strip_BS_Rows->setGeometry(ZoomLeft, ZoomTop + colStrip, rowStrip,
                               bottom - ZoomTop - colStrip);
    ScrollBox_BS->setGeometry(Strip_BS_Cols->x(), Strip_BS_Rows->y(), Strip_BS_Cols->width(),
                              Strip_BS_Rows->height());

    // Square cells as large as fit the view, and never below ZoomCell: a small matrix fills the
    // view, a large one scrolls.
    const int room = std::min((ScrollBox_BS->width() - 2 * ZoomMargin) / cols,
                              (ScrollBox_BS->height() - 2 * ZoomMargin) / rows);
    const int cell = std::max(ZoomCell, room - 1);
    const QSize size(2 * ZoomMargin + (cell + 1) * cols, 2 * ZoomMargin + (cell + 1) * rows);
    Image_BS->resizeCanvas(size);
    colRuler_->setGeometry(-ScrollBox_BS->horizontalScrollBar()->value(), 0, size.width(),
                           colStrip);
    rowRuler_->setGeometry(0, -ScrollBox_BS->verticalScrollBar()->value(), rowStrip,
                           size.height());

    for (QWidget* bevel : {Bevel_BS_Horz, Bevel_BS_Vert, Bevel6})
        bevel->hide();
    for (QWidget* w : {static_cast<QWidget*>(ScrollBox_BS), Strip_BS_Cols, Strip_BS_Rows})
        w->show();
    return cell;
}

AxisLabel* CrosspointPage::axisLabel(int slot) {
    QLabel*& label = axisLabels_[static_cast<std::size_t>(slot)];
    if (!label) {
        auto* made = new AxisLabel(this);
        made->setAutoFillBackground(true);
        QPalette pal = made->palette();
        pal.setColor(QPalette::Window, Qt::red);
        made->setPalette(pal);
        label = made;
    }
    return static_cast<AxisLabel*>(label);
}

// Labels are kept from one rebuild to the next and only renumbered and moved: the page ends up
// with exactly the labels of the current axes, without the cost of recreating 256 widgets.
// Zoomed, they stand in the two strips and scroll with the grid; there they show the port's
// name after its number.
void CrosspointPage::placeAxisLabels(int cols, int rows) {
    const PanelGeometry& g = geometry_;
    const int lineHeight = fontMetrics().height();
    int slot = 0;
    const auto place = [&](bool column, int number, QRect where, AxisLabel::Style style,
                           Qt::Alignment align) {
        AxisLabel* label = axisLabel(slot++);
        QWidget* home = !zoomed_ ? static_cast<QWidget*>(this) : column ? colRuler_ : rowRuler_;
        if (label->parentWidget() != home) label->setParent(home);
        decorateAxisLabel(label, column == inputsAcross_, number);
        label->setAlignment(align);
        label->setStyle(style);
        label->setGeometry(where);
        label->raise();
        label->show();
    };
    if (!zoomed_) {
        for (int i = 1; i <= cols; ++i)
            place(true, i,
                  {g.pitchX() * (i - 1) + Bevel_BS_Horz->x() + g.OffsetX + g.CellWidth / 2 - 8,
                   Bevel_BS_Horz->y() + 2, 20, lineHeight},
                  AxisLabel::Style::Plain, Qt::AlignCenter);
        for (int j = 1; j <= rows; ++j)
            place(false, j,
                  {Bevel_BS_Vert->x() + 2,
                   g.pitchY() * (j - 1) + Bevel_BS_Vert->y() + g.OffsetY + g.CellHeight / 2 - 6,
                   24, lineHeight},
                  AxisLabel::Style::Plain, Qt::AlignCenter);
    } else {
        const int colStrip = colRuler_->height();
        const int rowStrip = rowRuler_->width();
        const bool upwards = colStrip > ColStripNumbers;
        const int colHeight = upwards ? colStrip - 4 : lineHeight + 2;
        for (int i = 1; i <= cols; ++i)
            place(true, i,
                  {g.cellX(i) + 1, (colStrip - colHeight) / 2, g.CellWidth - 2, colHeight},
                  upwards ? AxisLabel::Style::Upwards : AxisLabel::Style::Across,
                  upwards ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        const bool named = rowStrip > RowStripNumbers;
        const int rowHeight = std::min(g.CellHeight - 2, lineHeight + 2);
        for (int j = 1; j <= rows; ++j)
            place(false, j,
                  {2, g.cellY(j) + (g.CellHeight - rowHeight) / 2, rowStrip - 4, rowHeight},
                  AxisLabel::Style::Across,
                  named ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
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

void CrosspointPage::blit(QImage& target, const QImage& picture, int x, int y) {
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

void CrosspointPage::DrawCrosspointCell(int input, int output, bool set) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 || output > router_.dimensions().outputs)
        return;
    prepareCellPictures();
    const QImage& picture = set ? setScaled_ : unsetScaled_;
    if (picture.isNull()) return;
    const int x = geometry_.cellX(inputsAcross_ ? input : output);
    const int y = geometry_.cellY(inputsAcross_ ? output : input);
    blit(Image_BS->canvas(), picture, x, y);
    Image_BS->update(QRect(x, y, picture.width(), picture.height()));
    // The picture covers the inner ring of a mark on this cell; a click must not wipe it.
    for (const RouteMismatch& mark : verifyMarks_)
        if (mark.asked == input && mark.output == output) drawVerifyMark(input, output);
    for (const RoutingHistory::Route& route : preselected_)
        if (route.input == input && route.output == output) drawPreselectMark(input, output);
}

// A solid square in the middle of the cell with a ring on the picture's edge, in a colour
// neither picture, the highlight nor the read-back mark uses. Copy mode, and never drawn under a
// highlight, as the read-back mark.
void CrosspointPage::drawPreselectMark(int input, int output) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 || output > router_.dimensions().outputs)
        return;
    const PanelGeometry& g = geometry_;
    const int x = g.cellX(inputsAcross_ ? input : output);
    const int y = g.cellY(inputsAcross_ ? output : input);
    const int w = g.CellWidth - 1;
    const int h = g.CellHeight - 1;
    if (w < 1 || h < 1) return;
    QImage& canvas = Image_BS->canvas();
    const auto fill = [&](const QRect& r) {
        const QRect area = r & canvas.rect();
        for (int yy = area.top(); yy <= area.bottom(); ++yy)
            std::fill_n(reinterpret_cast<QRgb*>(canvas.scanLine(yy)) + area.left(), area.width(),
                        PreselectColour);
    };
    const QRect cell(x, y, w, h);
    const int side = std::max(1, std::min(w, h) / 3);
    fill(QRect(x + (w - side) / 2, y + (h - side) / 2, side, side));
    fill(QRect(cell.left(), cell.top(), w, 1));
    fill(QRect(cell.left(), cell.bottom(), w, 1));
    fill(QRect(cell.left(), cell.top(), 1, h));
    fill(QRect(cell.right(), cell.top(), 1, h));
    Image_BS->update(cell);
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

// Two opaque rings: the outer in the free pixels round the cell picture, the inner on the
// picture's own edge. Unlike the XOR highlight it is drawn in copy mode, and it is never drawn
// while a highlight is on the canvas (rebuilds have none; a press removes its frame first), so
// the highlight still restores exactly what was beneath it.
void CrosspointPage::drawVerifyMark(int input, int output) {
    if (input < 1 || input > router_.dimensions().inputs || output < 1 || output > router_.dimensions().outputs)
        return;
    const PanelGeometry& g = geometry_;
    const int x = g.cellX(inputsAcross_ ? input : output);
    const int y = g.cellY(inputsAcross_ ? output : input);
    QImage& canvas = Image_BS->canvas();
    const auto ring = [&](const QRect& r) {
        for (int yy = r.top(); yy <= r.bottom(); ++yy) {
            if (yy < 0 || yy >= canvas.height()) continue;
            auto* line = reinterpret_cast<QRgb*>(canvas.scanLine(yy));
            const bool edge = yy == r.top() || yy == r.bottom();
            for (int xx = r.left(); xx <= r.right(); ++xx)
                if ((edge || xx == r.left() || xx == r.right()) && xx >= 0 && xx < canvas.width())
                    line[xx] = VerifyMarkColour;
        }
    };
    // The picture spans CellWidth - 1 by CellHeight - 1 pixels from (x, y).
    const QRect outer(QPoint(x - 1, y - 1), QPoint(x + g.CellWidth - 1, y + g.CellHeight - 1));
    ring(outer);
    ring(outer.adjusted(1, 1, -1, -1));
    Image_BS->update(outer);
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
    const bool locked = !isInput && router_.names().isLocked(port);
    const QString name = isInput ? router_.names().inputName(port) : router_.names().outputName(port);
    // Zoomed, the strips have room for the name after the number.
    label->setText(zoomed_ && !name.isEmpty() ? QString::number(port) + ' ' + oneLine(name)
                                              : QString::number(port));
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
        // The text keeps clear of the padlock in the label's left corner.
        label->setContentsMargins(locked ? LockMarkRoom : 0, 0, 0, 0);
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
            router_.setLocked(output, !router_.isLocked(output));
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

// The page's layout: its controls and their places, the designed and the zoomed arrangement of
// the grid and its axes, and the rebuild that lays them out for the matrix's dimensions.
#include "CrosspointPage.h"

#include "protocol/TextUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <algorithm>

namespace ostrel {

namespace {
constexpr int ImageWidth = 625;
constexpr int ImageHeight = 362;
constexpr int PictureSize = GridCanvas::PictureSize;
// The zoomed grid keeps room around its cells for the highlight frame of the edge cells.
constexpr int ZoomMargin = 2;
// Page area of the designed bevels and image, which the zoomed view takes over.
constexpr int ZoomLeft = 23, ZoomTop = 20, ZoomRight = 682, ZoomBottom = 412;
constexpr int RowStripNumbers = AxisRuler::RowStripNumbers;
constexpr int ColStripNumbers = AxisRuler::ColStripNumbers;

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
} // namespace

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
    SpinEdit_Poll->setStatusTip(
        tr("每隔几秒向矩阵查询一次当前状态，以显示别处所做的切换；0为不查询"));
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
        // Right of the take column, which stays in sight and in reach while the panel is open.
        Panel_BS_Options->move(SpeedButton_BS_Options->mapToGlobal(
            QPoint(SpeedButton_BS_Take->geometry().right() + 2, SpeedButton_BS_Options->height())));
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
    // The open options panel is a window of its own and has the keyboard: F9 takes there too.
    auto* takeKeyInOptions = new QShortcut(QKeySequence(Qt::Key_F9), Panel_BS_Options);
    takeKeyInOptions->setContext(Qt::WindowShortcut);
    connect(takeKeyInOptions, &QShortcut::activated, this, [this] {
        if (takeMode_ && isVisible()) Take();
    });

    Bevel_BS_Horz = makeBevel(this, "Bevel_BS_Horz", 52, 20, 629, 26);
    Bevel_BS_Vert = makeBevel(this, "Bevel_BS_Vert", 23, 44, 30, 367);
    Bevel6 = makeBevel(this, "Bevel6", 53, 46, 629, 366);

    Image_BS = new GridCanvas(geometry_, this);
    Image_BS->setObjectName("Image_BS");
    Image_BS->setHandlers({
        [this](Qt::KeyboardModifiers shift, QPoint at) {
            Image_BSMouseMove(shift, at.x(), at.y());
        },
        [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
            Image_BSMouseDown(button, shift, at.x(), at.y());
        },
        [this](int key, Qt::KeyboardModifiers shift) { return Image_BSKeyDown(key, shift); },
        [this] { Image_BSEnter(); },
    });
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
    ruler_ = new AxisRuler(router_, this, colRuler_, rowRuler_);
    connect(ruler_, &AxisRuler::lockToggled, this,
            [this](int output) { router_.setLocked(output, !router_.isLocked(output)); });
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

void CrosspointPage::setSetPicture(const QImage& picture) {
    Image_BS->setSetPicture(picture);
    Image_BS_Set->setPixmap(QPixmap::fromImage(picture));
}

void CrosspointPage::setUnsetPicture(const QImage& picture) {
    Image_BS->setUnsetPicture(picture);
    Image_BS_Unset->setPixmap(QPixmap::fromImage(picture));
}

const QImage& CrosspointPage::image() const {
    return Image_BS->canvas();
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

    ruler_->place(g, inputsAcross_, zoomed_, Bevel_BS_Horz->pos(), Bevel_BS_Vert->pos());
    // Preselections of ports the matrix no longer has are let go.
    preselected_.removeIf(
        [n, m](const RoutingHistory::Route& r) { return r.output > m || r.input > n; });
    drawAllCells(n, m);
    g.HoverCol = 0;
    g.HoverRow = 0;
    describeHighlight();
    Image_BS->update();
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
    const QSize strips = ruler_->stripSizes(cols, rows, inputsAcross_);
    const int rowStrip = strips.width();
    const int colStrip = strips.height();
    const int right = ZoomRight + extraRoom_.width();
    const int bottom = ZoomBottom + extraRoom_.height();
    Strip_BS_Cols->setGeometry(ZoomLeft + rowStrip, ZoomTop, right - ZoomLeft - rowStrip, colStrip);
    Strip_BS_Rows->setGeometry(ZoomLeft, ZoomTop + colStrip, rowStrip, bottom - ZoomTop - colStrip);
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
    rowRuler_->setGeometry(0, -ScrollBox_BS->verticalScrollBar()->value(), rowStrip, size.height());

    for (QWidget* bevel : {Bevel_BS_Horz, Bevel_BS_Vert, Bevel6})
        bevel->hide();
    for (QWidget* w : {static_cast<QWidget*>(ScrollBox_BS), Strip_BS_Cols, Strip_BS_Rows})
        w->show();
    return cell;
}

} // namespace ostrel

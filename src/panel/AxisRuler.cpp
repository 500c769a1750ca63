#include "AxisRuler.h"

#include "routing/Router.h"

#include <QMouseEvent>
#include <QPainter>

namespace ostrel {

namespace {
const QColor LockedLabelColour(48, 48, 48);
const QColor LockColour(255, 200, 0);
constexpr int LockMarkRoom = 9;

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
} // namespace

QString oneLine(QString name) {
    return name.replace(QLatin1String("\r\n"), QLatin1String(" "))
        .replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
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

AxisRuler::AxisRuler(const Router& router, QWidget* page, QWidget* colRuler, QWidget* rowRuler)
    : QObject(page), router_(router), page_(page), colRuler_(colRuler), rowRuler_(rowRuler) {}

QSize AxisRuler::stripSizes(int cols, int rows, bool inputsAcross) const {
    // A strip grows to show names when any port of its axis has one.
    const auto named = [this](bool inputs, int count) {
        const QMap<int, QString>& names = inputs ? router_.names().inputs : router_.names().outputs;
        for (auto it = names.begin(); it != names.end() && it.key() <= count; ++it)
            if (!it.value().isEmpty()) return true;
        return false;
    };
    return {named(!inputsAcross, rows) ? RowStripNames : RowStripNumbers,
            named(inputsAcross, cols) ? ColStripNames : ColStripNumbers};
}

AxisLabel* AxisRuler::label(int slot) {
    QLabel*& label = labels_[static_cast<std::size_t>(slot)];
    if (!label) {
        auto* made = new AxisLabel(page_);
        made->setAutoFillBackground(true);
        QPalette pal = made->palette();
        pal.setColor(QPalette::Window, Qt::red);
        made->setPalette(pal);
        label = made;
    }
    return static_cast<AxisLabel*>(label);
}

// The page ends up with exactly the labels of the current axes, without the cost of recreating
// 256 widgets. Zoomed, they stand in the two strips and scroll with the grid; there they show the
// port's name after its number.
void AxisRuler::place(const PanelGeometry& g, bool inputsAcross, bool zoomed, QPoint colBox,
                      QPoint rowBox) {
    const int lineHeight = page_->fontMetrics().height();
    int slot = 0;
    const auto put = [&](bool column, int number, QRect where, AxisLabel::Style style,
                         Qt::Alignment align) {
        AxisLabel* shown = label(slot++);
        QWidget* home = !zoomed ? page_ : column ? colRuler_ : rowRuler_;
        if (shown->parentWidget() != home) shown->setParent(home);
        decorate(shown, column == inputsAcross, number, zoomed);
        shown->setAlignment(align);
        shown->setStyle(style);
        shown->setGeometry(where);
        shown->raise();
        shown->show();
    };
    if (!zoomed) {
        for (int i = 1; i <= g.Cols; ++i)
            put(true, i,
                {g.pitchX() * (i - 1) + colBox.x() + g.OffsetX + g.CellWidth / 2 - 8,
                 colBox.y() + 2, 20, lineHeight},
                AxisLabel::Style::Plain, Qt::AlignCenter);
        for (int j = 1; j <= g.Rows; ++j)
            put(false, j,
                {rowBox.x() + 2,
                 g.pitchY() * (j - 1) + rowBox.y() + g.OffsetY + g.CellHeight / 2 - 6, 24,
                 lineHeight},
                AxisLabel::Style::Plain, Qt::AlignCenter);
    } else {
        const int colStrip = colRuler_->height();
        const int rowStrip = rowRuler_->width();
        const bool upwards = colStrip > ColStripNumbers;
        const int colHeight = upwards ? colStrip - 4 : lineHeight + 2;
        for (int i = 1; i <= g.Cols; ++i)
            put(true, i, {g.cellX(i) + 1, (colStrip - colHeight) / 2, g.CellWidth - 2, colHeight},
                upwards ? AxisLabel::Style::Upwards : AxisLabel::Style::Across,
                upwards ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
        const bool named = rowStrip > RowStripNumbers;
        const int rowHeight = std::min(g.CellHeight - 2, lineHeight + 2);
        for (int j = 1; j <= g.Rows; ++j)
            put(false, j, {2, g.cellY(j) + (g.CellHeight - rowHeight) / 2, rowStrip - 4, rowHeight},
                AxisLabel::Style::Across,
                named ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    }
    for (; slot < Slots; ++slot) {
        delete labels_[static_cast<std::size_t>(slot)];
        labels_[static_cast<std::size_t>(slot)] = nullptr;
    }
}

void AxisRuler::redecorate(bool zoomed) {
    for (QLabel* shown : labels_)
        if (const auto known = ports_.constFind(shown); shown && known != ports_.cend())
            decorate(shown, known->isInput, known->port, zoomed);
}

void AxisRuler::decorate(QLabel* label, bool isInput, int port, bool zoomed) {
    // Kept beside the label: a dynamic property costs a search of the label's meta-object on
    // every read, and a rebuild decorates up to 256 labels.
    if (ports_.size() > 2 * Slots) { // entries of labels that are gone
        QHash<const QObject*, AxisPort> live;
        for (QLabel* shown : labels_)
            if (shown && ports_.contains(shown)) live.insert(shown, ports_.value(shown));
        ports_.swap(live);
    }
    ports_.insert(label, {isInput, port});
    label->installEventFilter(this); // installed again, it is still one filter
    const bool locked = !isInput && router_.names().isLocked(port);
    const QString name =
        isInput ? router_.names().inputName(port) : router_.names().outputName(port);
    // Zoomed, the strips have room for the name after the number.
    label->setText(zoomed && !name.isEmpty() ? QString::number(port) + ' ' + oneLine(name)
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
                     locked ? LockColour : page_->palette().color(QPalette::WindowText));
        label->setPalette(pal);
        // The text keeps clear of the padlock in the label's left corner.
        label->setContentsMargins(locked ? LockMarkRoom : 0, 0, 0, 0);
    }
    auto* mark = label->findChild<LockMark*>(QString(), Qt::FindDirectChildrenOnly);
    if (locked && !mark) mark = new LockMark(label);
    if (mark) mark->setVisible(locked);
}

bool AxisRuler::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const auto known = ports_.constFind(watched);
        if (known != ports_.constEnd() && !known->isInput && press->button() == Qt::LeftButton &&
            (press->modifiers() & Qt::ControlModifier)) {
            emit lockToggled(known->port);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ostrel

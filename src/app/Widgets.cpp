#include "Widgets.h"

#include <QPainter>

#include "link/TrafficView.h"
#include "protocol/TextUtils.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

namespace ostrel {

QPushButton* MakeButton(const char* name, const QString& caption, const QString& hint,
                        QWidget* parent, QRect geometry) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setStatusTip(hint);
    b->setGeometry(geometry);
    return b;
}

QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, QRect geometry) {
    auto* l = new QLabel(text, parent);
    if (name) l->setObjectName(name);
    l->setGeometry(geometry);
    return l;
}

namespace {
bool isControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           w->focusPolicy() != Qt::NoFocus;
}

void collectControls(QWidget* parent, QList<QWidget*>& into) {
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (isControl(child))
            into.append(child);
        else
            collectControls(child, into);
    }
}

QString withoutColon(QString text) {
    text.remove('&');
    text = text.trimmed();
    while (text.endsWith(u'：') || text.endsWith(':'))
        text.chop(1);
    return text.trimmed();
}
} // namespace

QList<QWidget*> PageControls(QWidget* page) {
    QList<QWidget*> controls;
    collectControls(page, controls);
    return controls;
}

void DescribeControls(QWidget* page) {
    for (QLabel* label : page->findChildren<QLabel*>())
        if (QWidget* field = label->buddy(); field && field->accessibleName().isEmpty())
            field->setAccessibleName(withoutColon(label->text()));
    for (QWidget* control : PageControls(page)) {
        if (!control->accessibleDescription().isEmpty()) continue;
        for (QWidget* w = control; w; w = w == page ? nullptr : w->parentWidget())
            if (!w->statusTip().isEmpty()) {
                control->setAccessibleDescription(w->statusTip());
                break;
            }
    }
}

RadioGroup::RadioGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent), buttons_(new QButtonGroup(this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 2, 6, 2);
    grid->setSpacing(2);
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items[i], this);
        b->setObjectName(QString("Item%1").arg(i));
        buttons_->addButton(b, i);
        grid->addWidget(b, i / columns, i % columns);
    }
    connect(buttons_, &QButtonGroup::idClicked, this, [this](int id) {
        if (id == index_) return;
        index_ = id;
        emit clicked();
    });
}

void RadioGroup::setItemIndex(int index) {
    if (index < -1 || index >= count()) index = -1;
    if (index == index_) return;
    index_ = index;
    if (index < 0) {
        buttons_->setExclusive(false);
        for (auto* b : buttons_->buttons())
            b->setChecked(false);
        buttons_->setExclusive(true);
    } else {
        buttons_->button(index)->setChecked(true);
    }
    emit clicked();
}

int RadioGroup::count() const {
    return static_cast<int>(buttons_->buttons().size());
}

QString RadioGroup::itemText(int index) const {
    auto* b = buttons_->button(index);
    return b ? b->text() : QString();
}

void RadioGroup::setItemData(int index, const QVariant& data) {
    if (auto* b = buttons_->button(index)) b->setProperty("itemData", data);
}

QVariant RadioGroup::itemData(int index) const {
    auto* b = buttons_->button(index);
    return b ? b->property("itemData") : QVariant();
}

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (int i = 0; i < 3; ++i) {
        panels_[i] = i == 2 ? new HintPanel(this) : new QLabel(this);
        panels_[i]->setObjectName(QString("StatusLine_Panel%1").arg(i));
        panels_[i]->setFrameStyle(QFrame::Panel | (i == 0 ? QFrame::Raised : QFrame::Sunken));
        if (i < 2) {
            panels_[i]->setFixedWidth(DesignedWidths[i]);
            panels_[i]->setAlignment(Qt::AlignCenter);
        } else {
            // The hints take the rest of the line, which grows with the window.
            panels_[i]->setMinimumWidth(DesignedWidths[i]);
            panels_[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        row->addWidget(panels_[i], i == 2 ? 1 : 0);
    }
}

QFont HintPanel::shownFont() const {
    QFont shown = font();
    const int room = contentsRect().width() - 2 * margin() - 4;
    const qreal base = shown.pointSizeF() > 0 ? shown.pointSizeF() : 9;
    for (qreal size = base; size >= base * SmallestScale; size -= 0.5) {
        shown.setPointSizeF(size);
        if (QFontMetrics(shown).horizontalAdvance(text()) <= room) return shown;
    }
    shown.setPointSizeF(base * SmallestScale);
    return shown;
}

void HintPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    drawFrame(&p);
    const QFont shown = shownFont();
    p.setFont(shown);
    p.setPen(palette().color(foregroundRole()));
    const QRect room = contentsRect().adjusted(margin() + 2, 0, -margin() - 2, 0);
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(shown).elidedText(text(), Qt::ElideRight, room.width()));
}

QString StatusLine::panelText(int panel) const {
    return texts_[panel];
}

void StatusLine::setPanelText(int panel, const QString& text) {
    texts_[panel] = text;
    // A model text from the matrix may end in CR LF; a panel shows one line.
    QString shown = text;
    for (QChar& c : shown)
        if (c.unicode() < 0x20) c = QChar(' ');
    QLabel* label = panels_[panel];
    label->setText(shown);
    // The two short panels keep their designed width, and widen while a text needs more (a port
    // waiting to be reopened, in English), so that it is read whole and not cut off.
    if (panel < 2) label->setFixedWidth(std::max(DesignedWidths[panel], label->sizeHint().width()));
    // A hint too long even in the smallest font is read whole from the tooltip.
    if (panel == 2)
        label->setToolTip(
            QFontMetrics(static_cast<HintPanel*>(label)->shownFont()).horizontalAdvance(shown) >
                    label->contentsRect().width() - 4
                ? shown
                : QString());
}

TrafficMemo::TrafficMemo(TrafficView& view, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    connect(&view, &TrafficView::appended, this,
            [this](const QByteArray& line) { appendPlainText(displayText(line)); });
    connect(&view, &TrafficView::removedFront, this, [this](qsizetype count) {
        QTextCursor c(document());
        c.movePosition(QTextCursor::Start);
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(count));
        c.removeSelectedText();
    });
    connect(&view, &TrafficView::cleared, this, &QPlainTextEdit::clear);
}

QString TrafficMemo::displayText(const QByteArray& line) {
    // Control bytes would break the one-entry-per-line view; show them as placeholders.
    QString text = FromGbk(line);
    for (QChar& c : text)
        if (c.unicode() < 0x20) c = QChar(0x00B7);
    return text;
}

QString RawText::fill(const QByteArray& bytes) {
    bytes_ = bytes;
    shown_ = FromGbk(bytes);
    filled_ = true;
    return shown_;
}

QByteArray RawText::bytes(const QString& current) const {
    return filled_ && current == shown_ ? bytes_ : ToGbk(current);
}

SpinEdit::SpinEdit(QWidget* parent) : QSpinBox(parent) {
    // Without this the field would only commit on focus loss; the value follows every keystroke
    // that forms a number in range, as before.
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int SpinEdit::currentValue() const {
    QString text = cleanText();
    fixup(text);
    return text.toInt();
}

QValidator::State SpinEdit::validate(QString& input, int& pos) const {
    const QValidator::State own = QSpinBox::validate(input, pos);
    if (own != QValidator::Invalid) return own;
    // Any run of digits may be typed; fixup() brings it into range when the field is left.
    const QString text = input.trimmed();
    if (text.size() <= 10 && !text.isEmpty() &&
        std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return QValidator::Intermediate;
    return QValidator::Invalid;
}

void SpinEdit::fixup(QString& input) const {
    bool ok = false;
    const qlonglong typed = input.trimmed().toLongLong(&ok);
    const qlonglong value = ok ? std::clamp<qlonglong>(typed, minimum(), maximum()) : minimum();
    input = QString::number(value);
}

} // namespace ostrel

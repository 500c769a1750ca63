#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStringList>
#include <QVariant>
#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace ostrel {

class TrafficView;

// Controls placed where the page design puts them, named so that tests and scripts find them.
QPushButton* MakeButton(const char* name, const QString& caption, const QString& hint,
                        QWidget* parent, QRect geometry);
// `name` may be null for a caption nobody refers to.
QLabel* MakeLabel(const char* name, const QString& text, QWidget* parent, QRect geometry);

// What assistive technology reads for the controls of a page: a field takes its name from the
// label that is its buddy (without the closing colon), and every control that has no description
// of its own gets its hint, or the hint of the nearest enclosing widget that has one.
void DescribeControls(QWidget* page);
// The widgets an operator works with, as assistive technology and the keyboard see them: the
// outermost ones, not the parts a control is made of.
QList<QWidget*> PageControls(QWidget* page);

// A titled group of radio buttons with an item index; -1 is no selection. Changing the index,
// by a click or by setItemIndex, emits clicked() as the operator's choice would.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& title, const QStringList& items, int columns,
               QWidget* parent = nullptr);
    int itemIndex() const { return index_; }
    void setItemIndex(int index);
    int count() const;
    QString itemText(int index) const;
    // A value kept with an item, apart from its caption; invalid when none was set.
    void setItemData(int index, const QVariant& data);
    QVariant itemData(int index) const;

signals:
    void clicked();

private:
    QButtonGroup* buttons_;
    int index_ = -1;
};

// The hint panel of the status bar: the whole hint in one line, in a smaller font where the
// panel is too narrow for it, down to a floor below which it is cut with an ellipsis and the
// whole text is the panel's tooltip.
class HintPanel : public QLabel {
    Q_OBJECT
public:
    explicit HintPanel(QWidget* parent) : QLabel(parent) {}
    // The font the text is drawn in at the panel's current width.
    QFont shownFont() const;
    static constexpr qreal SmallestScale = 0.7;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The status bar: three panels, the first raised and centred.
class StatusLine : public QWidget {
    Q_OBJECT
public:
    static constexpr int DesignedWidths[3] = {100, 60, 400};
    explicit StatusLine(QWidget* parent = nullptr);
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString& text);

private:
    QLabel* panels_[3];
    QString texts_[3];
};

// A read-only text view that shows the lines of a traffic view.
class TrafficMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    TrafficMemo(TrafficView& view, QWidget* parent = nullptr);
    static QString displayText(const QByteArray& line);
};

// The bytes a text field was filled with. Texts from the matrix, the settings and preset files
// need not be whole GBK characters, and GBK -> Unicode -> GBK would lose or change such bytes:
// they go back out exactly as they came in until the operator edits the field.
class RawText {
public:
    // The text to show for `bytes`.
    QString fill(const QByteArray& bytes);
    // The operator typed or chose another text: from now on the field's text is what counts.
    void forget() { filled_ = false; }
    // The bytes for the field's current text.
    QByteArray bytes(const QString& current) const;

private:
    QByteArray bytes_;
    QString shown_;
    bool filled_ = false;
};

// A spin edit as operators know it: typing is never refused keystroke by keystroke; a value
// beyond the range is brought into range when the field loses focus, and an emptied or
// non-numeric field reads as the lower bound.
class SpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget* parent = nullptr);
    // What the field says now, in range.
    int currentValue() const;

protected:
    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};

} // namespace ostrel

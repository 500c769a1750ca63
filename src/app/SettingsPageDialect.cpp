// The page "参数设置", its part about the dialect the matrix speaks: the choice, what it does to
// the serial line, and the controls only the native protocol has.

#include "SettingsPage.h"

#include "Form1.h"
#include "NativeOnly.h"
#include "Notifier.h"
#include "Widgets.h"
#include "protocol/Dialect.h"
#include "settings/LinkSettings.h"
#include "settings/RegUtil.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace ostrel {

namespace {
QString runDialectDialog(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, SettingsPage::tr("选择协议文件"), QString(),
                                        SettingsPage::tr("矩阵协议文件 (*.dialect);;所有文件 (*)"));
}
} // namespace

void SettingsPage::buildDialectChoice(QWidget* group) {
    Label_Dialect = new QLabel(tr("矩阵协议："), group);
    Label_Dialect->setObjectName("Label_Dialect");
    Label_Dialect->setGeometry(12, 316, 76, 18);
    ComboBox_Dialect = new QComboBox(group);
    ComboBox_Dialect->setObjectName("ComboBox_Dialect");
    ComboBox_Dialect->setGeometry(88, 312, 124, 24);
    ComboBox_Dialect->setStatusTip(
        tr("矩阵使用的控制协议，选择后立即生效；其他矩阵的协议可从自己编写的协议文件载入"));
    Label_Dialect->setBuddy(ComboBox_Dialect);
    Label_DialectNote = new QLabel(group);
    Label_DialectNote->setObjectName("Label_DialectNote");
    Label_DialectNote->setGeometry(12, 340, 200, 64);
    Label_DialectNote->setWordWrap(true);
    Label_DialectNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    OpenDialectDialog = [this] { return runDialectDialog(this); };
    dialectChoice_ = Dialect::NativeName;
    showDialect();
    connect(ComboBox_Dialect, &QComboBox::activated, this, &SettingsPage::ComboBox_DialectChange);
    connect(&form_.router(), &Router::dialectChanged, this, &SettingsPage::showNativeOnlyControls);
}

void SettingsPage::StartDialect(const QString& given) {
    const QString stored = LinkSettings::loadStored().dialect;
    // A kept file that does not load now is still offered, for when it is back in its place.
    if (Dialect::IsPath(stored)) dialectFile_ = stored;
    const QString choice = !given.isEmpty() ? given : stored;
    if (choice.isEmpty() || choice == Dialect::NativeName) return showDialect();
    QString error;
    if (!applyDialect(choice, &error)) {
        notifier().showMessage(
            tr("错误"),
            tr("无法使用矩阵协议 %1，现在使用本程序自己的协议（native）：\n%2").arg(choice, error));
        return showDialect();
    }
    // What native ran at is what the record says; the speed group still shows its initial item.
    nativeSpeedIndex_ = form_.session().record().BaudRateIndex();
}

void SettingsPage::ComboBox_DialectChange() {
    QString choice = ComboBox_Dialect->currentData().toString();
    if (choice.isEmpty()) { // the entry that asks for a file
        choice = OpenDialectDialog ? OpenDialectDialog() : QString();
        if (choice.isEmpty()) return showDialect();
    }
    // The same built-in dialect again changes nothing; the same file again is read again, as
    // it may have been edited meanwhile.
    if (choice == dialectChoice_ && !Dialect::IsPath(choice)) return;
    QString error;
    if (!applyDialect(choice, &error)) {
        notifier().showMessage(tr("错误"), tr("无法使用这个矩阵协议，仍使用 %1：\n%2")
                                               .arg(form_.router().dialect().name(), error));
        return showDialect();
    }
    LinkSettings kept = LinkSettings::loadStored();
    kept.dialect = form_.router().isNative() ? QString() : choice;
    if (!kept.saveStored())
        Label_DialectNote->setText(tr("无法保存设置文件：%1").arg(RegUtil::StoreFile()));
    // The page reopens the port for a new speed; a new framing is no different. A port that is
    // not open takes both at its next opening.
    if (form_.link().isPortOpen() && !form_.link().ReopenAtSpeed(form_.link().comm().baudRate()))
        reportPortFailure(form_.link().portName());
}

bool SettingsPage::applyDialect(const QString& choice, QString* error) {
    const bool wasNative = form_.router().isNative();
    const int speedShown = RadioGroup_BaudRate->itemIndex();
    if (!form_.service().useDialect(choice, false, error)) return false;
    dialectChoice_ = form_.router().isNative() ? Dialect::NativeName : choice;
    if (Dialect::IsPath(choice)) dialectFile_ = choice;
    if (wasNative && !form_.router().isNative()) {
        nativeSpeedIndex_ = speedShown;
    } else if (!wasNative && form_.router().isNative()) {
        // Native again runs at the speed it ran at before.
        const int baud = RadioGroup_BaudRate->itemData(nativeSpeedIndex_).toInt();
        form_.link().setBaudRate(baud > 0 ? baud : 9600);
    }
    showLineSpeed();
    showDialect();
    return true;
}

void SettingsPage::showLineSpeed() {
    const int baud = form_.link().comm().baudRate();
    int index = -1;
    for (int i = 0; i < RadioGroup_BaudRate->count(); ++i)
        if (RadioGroup_BaudRate->itemData(i).toInt() == baud) index = i;
    const QSignalBlocker block(RadioGroup_BaudRate);
    RadioGroup_BaudRate->setItemIndex(index);
}

void SettingsPage::showDialect() {
    const QSignalBlocker block(ComboBox_Dialect);
    ComboBox_Dialect->clear();
    const QString nativeText = tr("本程序自己的协议，有设备号、型号查询和二进制切换");
    for (const QString& name : Dialect::BuiltInNames()) {
        const std::shared_ptr<const Dialect> dialect = Dialect::BuiltIn(name);
        ComboBox_Dialect->addItem(name, name);
        const QString about = name == Dialect::NativeName ? nativeText
                              : dialect                   ? dialect->description()
                                                          : QString();
        ComboBox_Dialect->setItemData(ComboBox_Dialect->count() - 1, about, Qt::ToolTipRole);
    }
    if (!dialectFile_.isEmpty()) {
        ComboBox_Dialect->addItem(QFileInfo(dialectFile_).fileName(), dialectFile_);
        ComboBox_Dialect->setItemData(ComboBox_Dialect->count() - 1,
                                      QDir::toNativeSeparators(dialectFile_), Qt::ToolTipRole);
    }
    ComboBox_Dialect->addItem(tr("协议文件…"), QString());
    ComboBox_Dialect->setItemData(ComboBox_Dialect->count() - 1,
                                  tr("载入自己编写的协议文件（*.dialect）"), Qt::ToolTipRole);
    ComboBox_Dialect->setCurrentIndex(ComboBox_Dialect->findData(dialectChoice_));

    const bool file = Dialect::IsPath(dialectChoice_);
    const Dialect& inUse = form_.router().dialect();
    QString note = inUse.isNative() ? nativeText : inUse.description();
    if (note.isEmpty()) note = inUse.name();
    if (file)
        note += "\n" + Label_DialectNote->fontMetrics().elidedText(
                           QDir::toNativeSeparators(dialectChoice_), Qt::ElideMiddle,
                           Label_DialectNote->width());
    Label_DialectNote->setText(note);
    Label_DialectNote->setToolTip(file ? QDir::toNativeSeparators(dialectChoice_) : QString());
}

void SettingsPage::showNativeOnlyControls() {
    const Dialect& dialect = form_.router().dialect();
    const bool native = dialect.isNative();
    ShowNativeOnly(
        {Label_ID, ComboBox_ID, Button_SetID, Button_GetID}, native,
        tr("矩阵的协议（%1）没有设备号，设备号只用于本程序自己的协议").arg(dialect.name()));
    ShowNativeOnly({Button_GetMtrxKind}, native,
                   tr("矩阵的协议（%1）不能查询型号，请选择或输入矩阵的型号").arg(dialect.name()));
}

} // namespace ostrel

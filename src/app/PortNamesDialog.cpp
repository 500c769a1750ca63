#include "PortNamesDialog.h"

#include "Notifier.h"
#include "settings/PortNamesCsv.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace ostrel {

namespace {
// Names are edited in a field that takes no more than a name may have.
class NameDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setMaxLength(PortNames::MaxNameLength);
        return editor;
    }
};

QTableWidgetItem* nameItem(const QString& name, bool present) {
    auto* item = new QTableWidgetItem(name);
    // A port the matrix does not have: shown, not editable, and its name kept as it is.
    if (!present) item->setFlags(Qt::NoItemFlags);
    return item;
}
} // namespace

PortNamesDialog::PortNamesDialog(const PortNames& names, int inputs, int outputs,
                                 QWidget* parent)
    : QDialog(parent), base_(names), inputs_(inputs), outputs_(outputs) {
    setObjectName("Dialog_PortNames");
    setWindowTitle(tr("端口名称"));
    setWindowModality(Qt::WindowModal);
    resize(470, 420);

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(
        tr("名称只用于显示，不会发送给矩阵。锁定的输出不会被本程序切换；在按钮切换页上按住 "
           "Ctrl 单击输出端口号也可锁定或解锁。"),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    Table_PortNames = new QTableWidget(std::max(inputs, outputs), 3, this);
    Table_PortNames->setObjectName("Table_PortNames");
    Table_PortNames->setHorizontalHeaderLabels({tr("输入名称"), tr("输出名称"), tr("锁定")});
    Table_PortNames->setItemDelegate(new NameDelegate(Table_PortNames));
    Table_PortNames->horizontalHeader()->setSectionResizeMode(InputColumn, QHeaderView::Stretch);
    Table_PortNames->horizontalHeader()->setSectionResizeMode(OutputColumn, QHeaderView::Stretch);
    Table_PortNames->horizontalHeader()->setSectionResizeMode(LockColumn,
                                                              QHeaderView::ResizeToContents);
    Table_PortNames->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    layout->addWidget(Table_PortNames);

    auto* buttons = new QHBoxLayout;
    Button_Import = new QPushButton(tr("导入…"), this);
    Button_Import->setObjectName("Button_Import");
    Button_Export = new QPushButton(tr("导出…"), this);
    Button_Export->setObjectName("Button_Export");
    Button_OK = new QPushButton(tr("确定"), this);
    Button_OK->setObjectName("Button_OK");
    Button_OK->setDefault(true);
    Button_Cancel = new QPushButton(tr("取消"), this);
    Button_Cancel->setObjectName("Button_Cancel");
    buttons->addWidget(Button_Import);
    buttons->addWidget(Button_Export);
    buttons->addStretch();
    buttons->addWidget(Button_OK);
    buttons->addWidget(Button_Cancel);
    layout->addLayout(buttons);

    const QString filter = tr("CSV 文件 (*.csv);;所有文件 (*)");
    chooseImportFile = [this, filter] {
        return QFileDialog::getOpenFileName(this, tr("导入端口名称"), QString(), filter);
    };
    chooseExportFile = [this, filter] {
        return QFileDialog::getSaveFileName(this, tr("导出端口名称"), QStringLiteral("ports.csv"),
                                            filter);
    };
    connect(Button_Import, &QPushButton::clicked, this, [this] {
        if (const QString path = chooseImportFile(); !path.isEmpty()) importFile(path);
    });
    connect(Button_Export, &QPushButton::clicked, this, [this] {
        if (const QString path = chooseExportFile(); !path.isEmpty()) exportFile(path);
    });
    connect(Button_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    fill(names);
}

void PortNamesDialog::fill(const PortNames& names) {
    for (int row = 0; row < Table_PortNames->rowCount(); ++row) {
        const int port = row + 1;
        Table_PortNames->setVerticalHeaderItem(row, new QTableWidgetItem(QString::number(port)));
        Table_PortNames->setItem(row, InputColumn,
                                 nameItem(names.inputName(port), port <= inputs_));
        Table_PortNames->setItem(row, OutputColumn,
                                 nameItem(names.outputName(port), port <= outputs_));
        auto* lock = new QTableWidgetItem;
        if (port <= outputs_) {
            lock->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            lock->setCheckState(names.isLocked(port) ? Qt::Checked : Qt::Unchecked);
        } else {
            lock->setFlags(Qt::NoItemFlags);
        }
        Table_PortNames->setItem(row, LockColumn, lock);
    }
}

PortNames PortNamesDialog::names() const {
    PortNames names = base_;
    const auto keep = [](QMap<int, QString>& map, int port, const QString& name) {
        if (name.isEmpty())
            map.remove(port);
        else
            map.insert(port, PortNames::CutName(name));
    };
    for (int row = 0; row < Table_PortNames->rowCount(); ++row) {
        const int port = row + 1;
        if (port <= inputs_) keep(names.inputs, port, Table_PortNames->item(row, InputColumn)->text());
        if (port <= outputs_) {
            keep(names.outputs, port, Table_PortNames->item(row, OutputColumn)->text());
            if (Table_PortNames->item(row, LockColumn)->checkState() == Qt::Checked)
                names.lockedOutputs.insert(port);
            else
                names.lockedOutputs.remove(port);
        }
    }
    return names;
}

void PortNamesDialog::importFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        notifier().showMessage(tr("错误"), tr("无法读取文件：%1").arg(path));
        return;
    }
    const PortNamesCsv::Result read = PortNamesCsv::read(file.readAll());
    if (!read.names) {
        QString reason;
        switch (read.problem) {
        case PortNamesCsv::Problem::BadHeader:
            reason = tr("第一行应为 kind,port,name");
            break;
        case PortNamesCsv::Problem::UnknownKind:
            reason = tr("类型只能是 in 或 out");
            break;
        case PortNamesCsv::Problem::PortOutOfRange:
            reason = tr("端口号应为 1 到 %1").arg(PortNames::MaxPort);
            break;
        case PortNamesCsv::Problem::NameTooLong:
            reason = tr("名称超过 %1 个字符").arg(PortNames::MaxNameLength);
            break;
        case PortNamesCsv::Problem::Duplicate:
            reason = tr("同一端口出现两次");
            break;
        default:
            reason = tr("格式错误（应为三项，以逗号分隔，UTF-8 编码）");
            break;
        }
        notifier().showMessage(tr("错误"), tr("%1 第 %2 行：%3。没有导入任何名称。")
                                               .arg(QFileInfo(path).fileName())
                                               .arg(read.line)
                                               .arg(reason));
        return;
    }
    PortNames names = this->names(); // the locks stay as the table has them
    names.inputs = read.names->inputs;
    names.outputs = read.names->outputs;
    base_ = names;
    fill(names);
}

void PortNamesDialog::exportFile(const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(PortNamesCsv::write(names())) < 0 ||
        !file.commit())
        notifier().showMessage(tr("错误"), tr("无法写入文件：%1").arg(path));
}

} // namespace ostrel

/*
 * Shows the switch history from a SwitchHistory in a table, filtered by output port, and exports
 * what is shown as CSV. The constructor builds the widgets and connects the output spin box, the
 * history's committed signal and the export button to reload and exportFile. reload keeps the rows
 * it queried in shown_; exportFile writes exactly those rows through CsvText, so a file matches
 * the table rather than the whole history. A failed export is reported through the notifier.
 */
#include "HistoryDialog.h"

#include "Notifier.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ostrel {

namespace {
// Escapes one field the usual CSV way: a field holding a comma, quote, CR or LF is put in quotes
// with its inner quotes doubled, so a"b,c becomes "a""b,c"; any other field passes unchanged.
QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
        field = '"' + field.replace("\"", "\"\"") + '"';
    return field;
}
} // namespace

HistoryDialog::HistoryDialog(SwitchHistory* history, int outputs, QWidget* parent)
    : QDialog(parent), history_(history) {
    setObjectName("HistoryDialog");
    setWindowTitle(tr("历史记录"));
    resize(760, 420);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* label = new QLabel(tr("输出端口："), this);
    SpinEdit_Output = new QSpinBox(this);
    SpinEdit_Output->setObjectName("SpinEdit_Output");
    // Value 0 shows the special text 全部; the upper bound is at least 1, even when outputs is 0 or
    // negative.
    SpinEdit_Output->setRange(0, std::max(outputs, 1));
    SpinEdit_Output->setSpecialValueText(tr("全部"));
    label->setBuddy(SpinEdit_Output);
    Button_Export = new QPushButton(tr("导出CSV…"), this);
    Button_Export->setObjectName("Button_Export");
    Label_Status = new QLabel(this);
    Label_Status->setObjectName("Label_Status");
    top->addWidget(label);
    top->addWidget(SpinEdit_Output);
    top->addWidget(Label_Status, 1);
    top->addWidget(Button_Export);
    layout->addLayout(top);

    Table_History = new QTableWidget(0, 7, this);
    Table_History->setObjectName("Table_History");
    Table_History->setHorizontalHeaderLabels({tr("时间"), tr("来源"), tr("操作者"), tr("方式"),
                                              tr("输出←输入"), tr("命令"), tr("核对")});
    Table_History->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table_History->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table_History->verticalHeader()->hide();
    Table_History->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(Table_History);

    chooseExportFile = [this] {
        return QFileDialog::getSaveFileName(this, tr("导出历史记录"), QString(),
                                            tr("CSV 文件 (*.csv)"));
    };
    connect(SpinEdit_Output, &QSpinBox::valueChanged, this, &HistoryDialog::reload);
    connect(Button_Export, &QPushButton::clicked, this, [this] {
        // A cancelled file dialog gives an empty path: nothing is written and no error is shown.
        const QString path = chooseExportFile ? chooseExportFile() : QString();
        if (!path.isEmpty() && !exportFile(path))
            notifier().showError(tr("无法写入文件：%1").arg(path));
    });
    // Without a history there is no timer, and reload only reports that the history is
    // unavailable.
    if (history_) {
        // New rows arrive in bursts: one reload per turn of the event loop.
        auto* later = new QTimer(this);
        later->setSingleShot(true);
        later->setInterval(0);
        connect(later, &QTimer::timeout, this, &HistoryDialog::reload);
        // Each committed signal restarts the zero-interval single-shot timer, so a burst of
        // commits within one turn of the event loop gives a single reload.
        connect(history_, &SwitchHistory::committed, later, qOverload<>(&QTimer::start));
    }
    reload();
}

void HistoryDialog::reload() {
    // An unavailable history also clears shown_, so a later export writes only the header.
    if (!history_ || !history_->isAvailable()) {
        shown_.clear();
        Table_History->setRowCount(0);
        Label_Status->setText(tr("历史记录不可用"));
        return;
    }
    HistoryQuery query;
    // The spin box's 0, the one shown as 全部, goes to the query unchanged.
    query.output = SpinEdit_Output->value();
    query.limit = Rows;
    shown_ = history_->query(query);
    const auto modeText = [](char type) {
        switch (type) {
        case '[':
            return tr("仅视频");
        case '(':
            return tr("仅VGA");
        case '{':
            return tr("仅音频");
        default:
            return tr("全部");
        }
    };
    // The table shows local time, while CsvText writes UTC in ISO form with milliseconds.
    Table_History->setRowCount(static_cast<int>(shown_.size()));
    for (int r = 0; r < shown_.size(); ++r) {
        const HistoryRow& row = shown_[r];
        const QString cells[] = {
            QDateTime::fromMSecsSinceEpoch(row.at).toString("yyyy-MM-dd HH:mm:ss.zzz"),
            row.origin,
            row.actor,
            modeText(row.type),
            SwitchHistory::RoutesText(row.routes).replace(':', QStringLiteral("←")),
            QString::fromLatin1(row.bytes.toHex(' ')),
            row.verdict == QLatin1String("ok")         ? tr("一致")
            : row.verdict == QLatin1String("mismatch") ? tr("不一致")
                                                       : QString()};
        for (int c = 0; c < 7; ++c)
            Table_History->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    Table_History->resizeColumnsToContents();
    Label_Status->setText(tr("%1 条").arg(shown_.size()));
}

QByteArray HistoryDialog::CsvText(const QList<HistoryRow>& rows) {
    // The header is fixed and every line ends in CRLF; each field goes through csvField.
    QByteArray text = "time,origin,actor,mode,routes,bytes,verdict\r\n";
    for (const HistoryRow& row : rows) {
        const QString fields[] = {
            QDateTime::fromMSecsSinceEpoch(row.at, Qt::UTC).toString(Qt::ISODateWithMs),
            row.origin,
            row.actor,
            SwitchModeName(SwitchModeOfType(row.type)),
            SwitchHistory::RoutesText(row.routes),
            QString::fromLatin1(row.bytes.toHex(' ')),
            row.verdict};
        QByteArrayList line;
        for (const QString& field : fields)
            line << csvField(field);
        text += line.join(',') + "\r\n";
    }
    return text;
}

bool HistoryDialog::exportFile(const QString& path) {
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file in
    // place and makes the result false.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(CsvText(shown_));
    return file.commit();
}

} // namespace ostrel

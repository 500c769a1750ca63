#pragma once

#include "history/SwitchHistory.h"

#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace ostrel {

// "历史记录": the newest switches from the history database as a table, filtered by output,
// with an export of what the table shows to a CSV file. It follows new switches as the history
// commits them.
class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int Rows = 1000;

    HistoryDialog(SwitchHistory* history, int outputs, QWidget* parent = nullptr);

    // Reads the table again from the database.
    void reload();
    // Writes the rows shown to `path` in one step: a header line, then one line per switch.
    // The columns and their texts do not depend on the interface language.
    bool exportFile(const QString& path);
    // The CSV text of rows, as the export writes it.
    static QByteArray CsvText(const QList<HistoryRow>& rows);

    // The file dialog; returns the chosen path, or an empty text when cancelled. Replaceable,
    // so the button can run without a desktop.
    std::function<QString()> chooseExportFile;

    QSpinBox* SpinEdit_Output = nullptr; // 0: every output
    QTableWidget* Table_History = nullptr;
    QPushButton* Button_Export = nullptr;
    QLabel* Label_Status = nullptr;

private:
    SwitchHistory* history_;
    QList<HistoryRow> shown_;
};

} // namespace ostrel

#pragma once

#include "settings/PortNames.h"

#include <QDialog>
#include <functional>

class QPushButton;
class QTableWidget;

namespace ostrel {

// The installation's port names in a table, one row per port number: the input's name, the
// output's name and whether the output is locked. Names can be read from and written to a CSV
// file. Ports beyond the current dimensions keep what they had.
class PortNamesDialog : public QDialog {
    Q_OBJECT
public:
    PortNamesDialog(const PortNames& names, int inputs, int outputs, QWidget* parent = nullptr);

    // What the table says now.
    PortNames names() const;

    // Reads names from a CSV file into the table; a file with a bad row changes nothing and is
    // reported in one message naming the line. Locks are kept.
    void importFile(const QString& path);
    // Writes the table's names to a CSV file, replacing it in one step.
    void exportFile(const QString& path);

    // The file dialogs; each returns the chosen path, or an empty text when cancelled.
    // Replaceable, so the buttons can run without a desktop.
    std::function<QString()> chooseImportFile;
    std::function<QString()> chooseExportFile;

    QTableWidget* Table_PortNames = nullptr;
    QPushButton* Button_Import = nullptr;
    QPushButton* Button_Export = nullptr;
    QPushButton* Button_OK = nullptr;
    QPushButton* Button_Cancel = nullptr;

    enum Column { InputColumn, OutputColumn, LockColumn };

private:
    void fill(const PortNames& names);

    PortNames base_; // for the ports the table does not show
    int inputs_;
    int outputs_;
};

} // namespace ostrel

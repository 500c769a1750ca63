#pragma once

#include "PresetTexts.h"
#include "Scheduler.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <optional>

namespace ostrel {

// One named routing preset. Every text is GBK bytes, exactly as entered or read from a file.
struct PresetEntry {
    QByteArray name;
    QByteArray routing;
    QByteArray schedule;
    bool operator==(const PresetEntry&) const = default;
};

} // namespace ostrel

// A long list grows in place instead of being copied entry by entry, which would hold the old
// and the new copy of a file's entries at once while it loads.
Q_DECLARE_TYPEINFO(ostrel::PresetEntry, Q_RELOCATABLE_TYPE);

namespace ostrel {

// The preset list behind the grid of the preset page: column 0 the row number, then name,
// routing text and schedule text. Rows are counted from 1 in every operation, as the operator
// sees them; the list always holds at least one entry. The texts are kept packed (PresetTexts),
// so that a list of a million entries costs about what its file does.
class PresetList : public QAbstractTableModel, public PresetSource {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 4;

    explicit PresetList(QObject* parent = nullptr);

    int count() const { return texts_.count(); }
    PresetEntry entry(int row) const { return texts_.entry(row - 1); }
    const PresetTexts& texts() const { return texts_; }
    // Every entry as a list of its own, made when asked for and kept until the list changes
    // (which also ends the reference given out).
    const QList<PresetEntry>& entries() const;
    void setEntry(int row, const PresetEntry& entry);
    // Replaces the whole list; an empty `entries` leaves one empty entry.
    void replaceAll(QList<PresetEntry> entries);
    void replaceAll(PresetTexts texts);
    // Appends an empty entry without a row number.
    void appendEmpty();
    // Removes entry `row`; the entries after it move up and the last row goes with its number.
    // The only entry is emptied instead.
    void removeEntry(int row);
    // Exchanges the texts of two rows; the row numbers stay where they are.
    void swapEntries(int a, int b);
    void NumberPresetRows();
    void setHeaders(const QStringList& headers);

    // PresetSource
    int presetCount() const override { return count(); }
    QByteArray routingText(int row) const override { return texts_.routing(row - 1).toByteArray(); }
    QByteArray scheduleText(int row) const override {
        return texts_.schedule(row - 1).toByteArray();
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void rowsChanged(int first, int last);
    // After every change of the texts: entries() is made again when next asked for.
    void changed() { list_.reset(); }

    PresetTexts texts_;
    // Column 0 as last written by NumberPresetRows: rows 1 to numbered_ show their number, rows
    // added since show none.
    int numbered_ = 0;
    QStringList headers_;
    mutable std::optional<QList<PresetEntry>> list_; // entries(), while nothing changed
};

} // namespace ostrel

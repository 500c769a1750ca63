#pragma once

#include "Scheduler.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QStringList>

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
// sees them; the list always holds at least one entry.
class PresetList : public QAbstractTableModel, public PresetSource {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 4;

    explicit PresetList(QObject* parent = nullptr);

    int count() const { return static_cast<int>(entries_.size()); }
    const PresetEntry& entry(int row) const { return entries_.at(row - 1); }
    const QList<PresetEntry>& entries() const { return entries_; }
    void setEntry(int row, const PresetEntry& entry);
    // Replaces the whole list; an empty `entries` leaves one empty entry.
    void replaceAll(QList<PresetEntry> entries);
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
    QByteArray routingText(int row) const override { return entry(row).routing; }
    QByteArray scheduleText(int row) const override { return entry(row).schedule; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void rowsChanged(int first, int last);

    QList<PresetEntry> entries_;
    QList<QByteArray> numbers_; // column 0 as last written by NumberPresetRows
    QStringList headers_;
};

} // namespace ostrel

#include "PresetList.h"

#include "protocol/TextUtils.h"

#include <utility>

namespace ostrel {

PresetList::PresetList(QObject* parent)
    : QAbstractTableModel(parent), entries_(1), numbers_(1), headers_(ColumnCount) {}

void PresetList::setEntry(int row, const PresetEntry& entry) {
    entries_[row - 1] = entry;
    rowsChanged(row, row);
}

void PresetList::replaceAll(QList<PresetEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    if (entries_.isEmpty()) entries_.append(PresetEntry{});
    numbers_.resize(entries_.size());
    endResetModel();
}

void PresetList::appendEmpty() {
    const int row = count();
    beginInsertRows({}, row, row);
    entries_.append(PresetEntry{});
    numbers_.append(QByteArray());
    endInsertRows();
}

void PresetList::removeEntry(int row) {
    if (count() == 1) {
        entries_[0] = PresetEntry{};
        rowsChanged(1, 1);
        return;
    }
    beginRemoveRows({}, row - 1, row - 1);
    entries_.removeAt(row - 1);
    numbers_.removeLast();
    endRemoveRows();
    // The numbers belong to positions, not entries: those from `row` on now sit one row higher.
    if (row <= count()) rowsChanged(row, count());
}

void PresetList::swapEntries(int a, int b) {
    entries_.swapItemsAt(a - 1, b - 1);
    rowsChanged(qMin(a, b), qMax(a, b));
}

void PresetList::NumberPresetRows() {
    for (int k = 1; k <= count(); ++k)
        numbers_[k - 1] = FormatNumber(k, Fill::Spaces, 4);
    emit dataChanged(index(0, 0), index(count() - 1, 0), {Qt::DisplayRole});
}

void PresetList::setHeaders(const QStringList& headers) {
    for (int c = 0; c < ColumnCount; ++c)
        headers_[c] = headers.value(c);
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int PresetList::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

int PresetList::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PresetList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    if (role == Qt::TextAlignmentRole && index.column() == 0)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const PresetEntry& e = entries_.at(index.row());
    switch (index.column()) {
    case 0:
        return FromGbk(numbers_.at(index.row()));
    case 1:
        return FromGbk(e.name);
    case 2:
        return FromGbk(e.routing);
    default:
        return FromGbk(e.schedule);
    }
}

QVariant PresetList::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < ColumnCount)
        return headers_.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PresetList::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void PresetList::rowsChanged(int first, int last) {
    emit dataChanged(index(first - 1, 0), index(last - 1, ColumnCount - 1), {Qt::DisplayRole});
}

} // namespace ostrel

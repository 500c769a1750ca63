#include "PresetList.h"

#include "protocol/TextUtils.h"

#include <utility>

namespace ostrel {

PresetList::PresetList(QObject* parent) : QAbstractTableModel(parent), headers_(ColumnCount) {
    texts_.append(PresetEntry{});
}

const QList<PresetEntry>& PresetList::entries() const {
    if (!list_) list_ = texts_.toList();
    return *list_;
}

void PresetList::setEntry(int row, const PresetEntry& entry) {
    texts_.set(row - 1, entry);
    changed();
    rowsChanged(row, row);
}

void PresetList::replaceAll(QList<PresetEntry> entries) {
    replaceAll(PresetTexts::fromList(entries));
}

void PresetList::replaceAll(PresetTexts texts) {
    beginResetModel();
    texts_ = std::move(texts);
    if (texts_.isEmpty()) texts_.append(PresetEntry{});
    changed();
    numbered_ = std::min(numbered_, count());
    endResetModel();
}

void PresetList::appendEmpty() {
    const int row = count();
    beginInsertRows({}, row, row);
    texts_.append(PresetEntry{});
    changed();
    endInsertRows();
}

void PresetList::removeEntry(int row) {
    if (count() == 1) {
        texts_.set(0, PresetEntry{});
        changed();
        rowsChanged(1, 1);
        return;
    }
    beginRemoveRows({}, row - 1, row - 1);
    texts_.remove(row - 1);
    changed();
    // The last row goes with its number.
    numbered_ = std::min(numbered_, count());
    endRemoveRows();
    // The numbers belong to positions, not entries: those from `row` on now sit one row higher.
    if (row <= count()) rowsChanged(row, count());
}

void PresetList::swapEntries(int a, int b) {
    texts_.swap(a - 1, b - 1);
    changed();
    rowsChanged(qMin(a, b), qMax(a, b));
}

void PresetList::NumberPresetRows() {
    numbered_ = count();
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
    const int i = index.row();
    // The bytes are decoded where they lie, not copied first.
    const auto shown = [](QByteArrayView text) {
        return FromGbk(QByteArray::fromRawData(text.data(), text.size()));
    };
    switch (index.column()) {
    case 0:
        return i < numbered_ ? FromGbk(FormatNumber(i + 1, Fill::Spaces, 4)) : QString();
    case 1:
        return shown(texts_.name(i));
    case 2:
        return shown(texts_.routing(i));
    default:
        return shown(texts_.schedule(i));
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

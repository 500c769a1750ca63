#include "PresetTexts.h"

#include "PresetList.h"

namespace ostrel {

namespace {
// Texts read from a file or a field are empty, never null, as a line cut from a file always was.
QByteArray textOf(QByteArrayView bytes) {
    return bytes.isEmpty() ? QByteArray("", 0) : bytes.toByteArray();
}
} // namespace

QByteArrayView PresetTexts::text(int i, int which) const {
    const Span& s = spans_.at(i);
    qsizetype at = s.start;
    for (int k = 0; k < which; ++k)
        at += s.sizes[k];
    return QByteArrayView(bytes_.constData() + at, s.sizes[which]);
}

PresetEntry PresetTexts::entry(int i) const {
    return {textOf(name(i)), textOf(routing(i)), textOf(schedule(i))};
}

void PresetTexts::append(QByteArrayView name, QByteArrayView routing, QByteArrayView schedule) {
    spans_.append(Span{bytes_.size(), {name.size(), routing.size(), schedule.size()}});
    bytes_.append(name).append(routing).append(schedule);
}

void PresetTexts::append(const PresetEntry& entry) {
    append(entry.name, entry.routing, entry.schedule);
}

void PresetTexts::set(int i, const PresetEntry& entry) {
    const Span old = spans_.at(i);
    unused_ += old.sizes[0] + old.sizes[1] + old.sizes[2];
    spans_[i] = Span{bytes_.size(), {entry.name.size(), entry.routing.size(), entry.schedule.size()}};
    bytes_.append(entry.name).append(entry.routing).append(entry.schedule);
    packIfWasteful();
}

void PresetTexts::remove(int i) {
    const Span& old = spans_.at(i);
    unused_ += old.sizes[0] + old.sizes[1] + old.sizes[2];
    spans_.removeAt(i);
    packIfWasteful();
}

void PresetTexts::swap(int i, int j) {
    spans_.swapItemsAt(i, j);
}

void PresetTexts::clear() {
    bytes_.clear();
    spans_.clear();
    unused_ = 0;
}

void PresetTexts::squeeze() {
    bytes_.squeeze();
    spans_.squeeze();
}

void PresetTexts::packIfWasteful() {
    // Editing a long list one entry at a time never packs it each time: only once more than
    // half of the buffer is left over.
    if (unused_ < 4096 || unused_ * 2 < bytes_.size()) return;
    QByteArray packed;
    packed.reserve(bytes_.size() - unused_);
    for (Span& s : spans_) {
        const qsizetype size = s.sizes[0] + s.sizes[1] + s.sizes[2];
        const qsizetype start = packed.size();
        packed.append(bytes_.constData() + s.start, size);
        s.start = start;
    }
    bytes_ = std::move(packed);
    unused_ = 0;
}

QList<PresetEntry> PresetTexts::toList() const {
    QList<PresetEntry> list;
    list.reserve(count());
    for (int i = 0; i < count(); ++i)
        list.append(entry(i));
    return list;
}

PresetTexts PresetTexts::fromList(const QList<PresetEntry>& entries) {
    PresetTexts texts;
    texts.spans_.reserve(entries.size());
    for (const PresetEntry& e : entries)
        texts.append(e);
    return texts;
}

qsizetype PresetTexts::memoryUse() const {
    return bytes_.capacity() + spans_.capacity() * qsizetype(sizeof(Span));
}

} // namespace ostrel

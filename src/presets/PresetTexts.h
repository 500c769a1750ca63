#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

struct PresetEntry;

// The texts of a preset list packed for length: every entry's three texts in one buffer, and
// 32 bytes of bookkeeping per entry. Three strings of their own per entry cost a file of tiny
// entries four to five times its size before a window showed it; packed, it costs about one and
// a half. Entries are counted from 0 here; texts are GBK bytes, exactly as given.
class PresetTexts {
public:
    int count() const { return static_cast<int>(spans_.size()); }
    bool isEmpty() const { return spans_.isEmpty(); }

    // Views into the buffer, valid until the texts change.
    QByteArrayView name(int i) const { return text(i, 0); }
    QByteArrayView routing(int i) const { return text(i, 1); }
    QByteArrayView schedule(int i) const { return text(i, 2); }
    PresetEntry entry(int i) const;

    void append(QByteArrayView name, QByteArrayView routing, QByteArrayView schedule);
    void append(const PresetEntry& entry);
    // The texts of entry `i` replaced; the old ones take room until enough of them are left to
    // pack the buffer again.
    void set(int i, const PresetEntry& entry);
    void remove(int i);
    void swap(int i, int j);
    void clear();
    // Gives back the room that growing kept in reserve.
    void squeeze();

    QList<PresetEntry> toList() const;
    static PresetTexts fromList(const QList<PresetEntry>& entries);

    // What the texts hold in memory, in bytes, for measurements.
    qsizetype memoryUse() const;

private:
    struct Span {
        qsizetype start;
        qsizetype sizes[3]; // name, routing, schedule, one after the other from `start`
    };
    QByteArrayView text(int i, int which) const;
    void packIfWasteful();

    QByteArray bytes_;
    QList<Span> spans_;
    qsizetype unused_ = 0; // bytes of the buffer no entry refers to any more
};

} // namespace ostrel

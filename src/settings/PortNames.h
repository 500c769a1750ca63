#pragma once

#include <QMap>
#include <QSet>
#include <QString>

class QSettings;

namespace ostrel {

// What an installation calls its ports and which outputs it protects: the [portnames] group
// (in<N>, out<N>) and the [locks] group (out<N>=true) of the settings file. Neither ever reaches
// a command, a preset file or the 208-byte record.
struct PortNames {
    static constexpr int MaxNameLength = 32;
    static constexpr int MaxPort = 128;

    QMap<int, QString> inputs;  // port number -> name; an unnamed port has no entry
    QMap<int, QString> outputs;
    QSet<int> lockedOutputs;

    // `name` cut to MaxNameLength, a character outside the Basic Multilingual Plane (two UTF-16
    // units) never cut in half.
    static QString CutName(const QString& name);

    QString inputName(int port) const { return inputs.value(port); }
    QString outputName(int port) const { return outputs.value(port); }
    bool isLocked(int output) const { return lockedOutputs.contains(output); }

    // Empty names, ports outside 1..MaxPort and keys that are no port are skipped; a longer name
    // is cut to MaxNameLength characters.
    static PortNames load(QSettings& store);
    // Replaces both groups, so a name or lock removed here is gone from the file.
    void save(QSettings& store) const;
    // What `state` says over these names: a name given there replaces this one, an empty name
    // removes it, a lock given as true or false sets it or lifts it.
    void overlay(QSettings& state);
    // Replaces both groups of `state` with what differs from `base`, in overlay()'s terms, so
    // that names and locks nobody changed at run time still follow the settings file.
    void saveOver(const PortNames& base, QSettings& state) const;

    // The settings file, and with a state directory what the state file says over it.
    static PortNames loadStored();
    // Into the settings file, or with a state directory into its state file. False when the
    // file could not be written.
    bool saveStored() const;

    bool operator==(const PortNames&) const = default;
};

} // namespace ostrel

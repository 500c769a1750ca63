#include "PortNames.h"

#include <QDebug>

#include "RegUtil.h"
#include "StateStore.h"

#include <QSettings>

namespace ostrel {

namespace {
// "in12" -> 12 for prefix "in"; 0 when the key is anything else.
int portOfKey(const QString& key, QLatin1StringView prefix) {
    if (!key.startsWith(prefix)) return 0;
    bool ok = false;
    const int port = key.mid(prefix.size()).toInt(&ok);
    return ok && port >= 1 && port <= PortNames::MaxPort ? port : 0;
}

void loadNames(QSettings& store, QLatin1StringView prefix, QMap<int, QString>& into) {
    for (const QString& key : store.childKeys()) {
        const int port = portOfKey(key, prefix);
        if (port == 0) continue;
        const QString name = PortNames::CutName(store.value(key).toString());
        if (!name.isEmpty()) into.insert(port, name);
    }
}
} // namespace

QString PortNames::CutName(const QString& name) {
    if (name.size() <= MaxNameLength) return name;
    const qsizetype keep = name.at(MaxNameLength - 1).isHighSurrogate() ? MaxNameLength - 1
                                                                          : MaxNameLength;
    return name.left(keep);
}

PortNames PortNames::load(QSettings& store) {
    PortNames names;
    store.beginGroup("portnames");
    loadNames(store, QLatin1StringView("in"), names.inputs);
    loadNames(store, QLatin1StringView("out"), names.outputs);
    store.endGroup();
    store.beginGroup("locks");
    for (const QString& key : store.childKeys()) {
        const int port = portOfKey(key, QLatin1StringView("out"));
        if (port == 0) continue;
        // Read strictly: a value that is neither yes nor no locks nothing and is said.
        const QString value = store.value(key).toString().trimmed().toLower();
        if (value == "true" || value == "1")
            names.lockedOutputs.insert(port);
        else if (value != "false" && value != "0" && value != "no")
            qWarning().noquote() << "[locks]" << key << "=" << store.value(key).toString()
                                 << "is neither true nor false: ignored";
    }
    store.endGroup();
    return names;
}

void PortNames::save(QSettings& store) const {
    store.remove("portnames");
    store.remove("locks");
    store.beginGroup("portnames");
    for (auto it = inputs.begin(); it != inputs.end(); ++it)
        if (!it.value().isEmpty()) store.setValue(QStringLiteral("in%1").arg(it.key()), it.value());
    for (auto it = outputs.begin(); it != outputs.end(); ++it)
        if (!it.value().isEmpty())
            store.setValue(QStringLiteral("out%1").arg(it.key()), it.value());
    store.endGroup();
    store.beginGroup("locks");
    for (int port : lockedOutputs) store.setValue(QStringLiteral("out%1").arg(port), true);
    store.endGroup();
}

void PortNames::overlay(QSettings& state) {
    state.beginGroup("portnames");
    for (const QString& key : state.childKeys()) {
        const int input = portOfKey(key, QLatin1StringView("in"));
        const int output = portOfKey(key, QLatin1StringView("out"));
        if (input == 0 && output == 0) continue;
        QMap<int, QString>& kind = input != 0 ? inputs : outputs;
        const int port = input != 0 ? input : output;
        const QString name = CutName(state.value(key).toString());
        if (name.isEmpty())
            kind.remove(port);
        else
            kind.insert(port, name);
    }
    state.endGroup();
    state.beginGroup("locks");
    for (const QString& key : state.childKeys()) {
        const int port = portOfKey(key, QLatin1StringView("out"));
        if (port == 0) continue;
        const QString value = state.value(key).toString().trimmed().toLower();
        if (value == "true" || value == "1")
            lockedOutputs.insert(port);
        else if (value == "false" || value == "0" || value == "no")
            lockedOutputs.remove(port);
    }
    state.endGroup();
}

void PortNames::saveOver(const PortNames& base, QSettings& state) const {
    state.remove("portnames");
    state.remove("locks");
    state.beginGroup("portnames");
    const auto differences = [&](const QMap<int, QString>& now, const QMap<int, QString>& was,
                                 QLatin1StringView prefix) {
        for (auto it = now.begin(); it != now.end(); ++it)
            if (!it.value().isEmpty() && was.value(it.key()) != it.value())
                state.setValue(prefix + QString::number(it.key()), it.value());
        // A name the settings file gives and that was removed stays removed.
        for (auto it = was.begin(); it != was.end(); ++it)
            if (now.value(it.key()).isEmpty())
                state.setValue(prefix + QString::number(it.key()), QString());
    };
    differences(inputs, base.inputs, QLatin1StringView("in"));
    differences(outputs, base.outputs, QLatin1StringView("out"));
    state.endGroup();
    state.beginGroup("locks");
    for (int port : lockedOutputs)
        if (!base.isLocked(port)) state.setValue(QStringLiteral("out%1").arg(port), true);
    for (int port : base.lockedOutputs)
        if (!isLocked(port)) state.setValue(QStringLiteral("out%1").arg(port), false);
    state.endGroup();
}

PortNames PortNames::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    PortNames names = load(store);
    if (StateStore::IsSeparate()) {
        QSettings state(StateStore::File(), QSettings::IniFormat);
        names.overlay(state);
    }
    return names;
}

bool PortNames::saveStored() const {
    if (!StateStore::IsSeparate()) {
        QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
        save(store);
        store.sync();
        return store.status() == QSettings::NoError;
    }
    QSettings configured(RegUtil::StoreFile(), QSettings::IniFormat);
    const PortNames base = load(configured);
    return StateStore::Write([&](QSettings& state) { saveOver(base, state); });
}

} // namespace ostrel

#pragma once

#include "presets/PresetList.h"
#include "protocol/SwitchMode.h"
#include "routing/Router.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace ostrel {

class SwitchHistory;
struct HistoryQuery;

// What a browser sees of the matrix and what it may do to it, read from the routing core at the
// moment it is asked: the routing as this program knows it (with port-list routes still waiting
// for the matrix's word shown as pending), the dimensions, names, locks, presets and the state
// of the line. Every switch is the core's, with the core's checks.
class WebPanel : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        int status = 200;          // HTTP status: 200 sent, 409 refused (locked, nothing to send)
        QString reason;            // one line, for a refusal
        QByteArray sent;           // the bytes for the matrix, escapes decoded
        QList<int> skippedOutputs; // preset pairs left out for a lock
    };

    explicit WebPanel(Router& router, QObject* parent = nullptr);
    // The entries a browser may recall; none without a list.
    void setPresets(const PresetList* presets);
    // The preset file read had bytes that are no GBK text but valid UTF-8: its names show
    // garbled, and the page says why and what to do.
    void setPresetsLookLikeUtf8(bool looksLikeUtf8);

    Router& router() { return router_; }
    const MatrixDimensions& dimensions() const { return router_.dimensions(); }
    int presetCount() const;
    // The history browsers may read; none without one.
    void setHistory(SwitchHistory* history);
    SwitchHistory* history() const;
    // A page of the history, newest first; "next" is the `before` of the following page.
    QJsonObject historyJson(const HistoryQuery& query) const;

    // A tap on the grid: the route in that mode. Ports must be in range (the caller checks).
    Outcome switchCell(int output, int input, SwitchMode mode);
    // A browser's preselected routes taken as one switch (ports in range, one per output: the
    // caller checks); locked outputs are left out and named.
    Outcome take(const QList<RoutingHistory::Route>& routes, SwitchMode mode);
    // The preset switch of entry `index` (1-based, in range), with locked outputs left out.
    Outcome recallPreset(int index);
    // A command as typed into the command field, trimmed, with its "#" escapes; nothing checked.
    Outcome sendRaw(const QByteArray& text);

    // An admin's edits of the names and locks, kept where the window keeps them. An empty name
    // removes the port's name; a name of more than PortNames::MaxNameLength characters or with
    // a control character is refused (400).
    Outcome renamePort(bool input, int port, const QString& name);
    Outcome setLocked(int output, bool locked);
    // Who keeps those edits: given the names and locks as they would be, it stores them and says
    // why it could not (empty when stored). An edit that cannot be kept is refused (500 with that
    // reason) and not applied, so no browser is shown a change that a restart would undo.
    // Without one the edits are applied and whoever follows the core keeps them.
    void setNamesKeeper(std::function<QString(const PortNames&)> keeper) {
        namesKeeper_ = std::move(keeper);
    }

    // The preset file the browsers' preset edits are written to; empty: edits are refused. The
    // list set by setPresets shows the file; whoever owns it takes presetFileWritten.
    void setPresetFile(const QString& path);
    QString presetFile() const { return presetFile_; }
    // Salvos: a new entry named `name` routing `routes` (ports in range, one per output) in
    // `mode`; entry `index` (1-based) renamed or deleted. Each reads the file afresh under its
    // lock and writes it as the window's save does; `seenName` is the entry's name as the browser
    // saw it, and an entry that is no longer that one is refused (409). 400 for a name the file
    // cannot keep; 409 for a file this program did not write (rewriting it would lose what it
    // holds) and for a lock another writer holds longer than presetFileWait(); 500 when the file
    // cannot be written. The lock is waited for without stopping this thread: `answer` is called
    // once, at once or when the edit is done.
    using Answer = std::function<void(const Outcome&)>;
    void addPreset(const QString& name, const QList<RoutingHistory::Route>& routes,
                   SwitchMode mode, Answer answer);
    void renamePreset(int index, const QString& seenName, const QString& name, Answer answer);
    void deletePreset(int index, const QString& seenName, Answer answer);
    // How long an edit waits for another writer's lock (ms).
    void setPresetFileWait(int ms) { presetFileWait_ = ms; }
    int presetFileWait() const { return presetFileWait_; }

    // Everything the page draws; `routingJson` is the part that changes with every switch.
    QJsonObject stateJson() const;
    QJsonObject routingJson() const;

signals:
    void routingChanged(); // identifier, crosspoint entries or pending routes
    void stateChanged();   // dimensions, names, locks, presets or link
    // A browser's edit wrote the preset file at `path`; `entries` are what it holds now.
    void presetFileWritten(const QString& path, const QList<ostrel::PresetEntry>& entries);

private:
    // Runs `edit` on the preset file under its lock and says how it went.
    void editPresetFile(std::function<void(QList<PresetEntry>&)> edit, Answer answer);
    // Keeps and applies an admin's edit of the names and locks.
    Outcome applyNames(const PortNames& names);

    Router& router_;
    QPointer<const PresetList> presets_;
    QPointer<SwitchHistory> history_;
    QString presetFile_;
    bool presetsLookLikeUtf8_ = false;
    int presetFileWait_ = 5000;
    QList<QMetaObject::Connection> presetConnections_;
    std::function<QString(const PortNames&)> namesKeeper_;
};

} // namespace ostrel

#pragma once

#include "protocol/SwitchMode.h"
#include "routing/Router.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace ostrel {

class PresetList;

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

    // A tap on the grid: the route in that mode. Ports must be in range (the caller checks).
    Outcome switchCell(int output, int input, SwitchMode mode);
    // The preset switch of entry `index` (1-based, in range), with locked outputs left out.
    Outcome recallPreset(int index);
    // A command as typed into the command field, trimmed, with its "#" escapes; nothing checked.
    Outcome sendRaw(const QByteArray& text);

    // Everything the page draws; `routingJson` is the part that changes with every switch.
    QJsonObject stateJson() const;
    QJsonObject routingJson() const;

signals:
    void routingChanged(); // identifier, crosspoint entries or pending routes
    void stateChanged();   // dimensions, names, locks, presets or link

private:
    Router& router_;
    QPointer<const PresetList> presets_;
    bool presetsLookLikeUtf8_ = false;
    QList<QMetaObject::Connection> presetConnections_;
};

} // namespace ostrel

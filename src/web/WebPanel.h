#pragma once

#include "presets/PresetList.h"
#include "protocol/CrosspointState.h"
#include "protocol/MatrixKind.h"
#include "settings/PortNames.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ostrel {

// The crosspoint page's switching modes, in the order of its mode list.
enum class SwitchMode { All, VideoOnly, VgaOnly, AudioOnly };
// "all", "video", "vga", "audio": the names the API and the page use.
std::optional<SwitchMode> SwitchModeFromName(const QString& name);
char SwitchTypeChar(SwitchMode mode);

// A port-list command without the pairs whose output is locked, and the outputs dropped.
// The output is compared as the matrix reads it: the low 8 bits of the number.
struct FilteredPortList {
    QByteArray command; // empty: nothing left to send
    QList<int> droppedOutputs;
};
FilteredPortList PortListCommandSkippingLocked(const QByteArray& id, const QByteArray& routing,
                                               const PortNames& names);

// What a browser sees of the matrix and what it may do to it: the routing as this program
// knows it (from replies and from its own switches), the dimensions, names, locks, presets and
// the state of the serial link. The owner feeds it; every switch leaves through `send` as the
// bytes for the line, after the same checks whoever asked.
class WebPanel : public QObject {
    Q_OBJECT
public:
    // A command as the window submits it: a text command still holds its "#" escapes, a binary
    // one is the bytes themselves.
    using Sender = std::function<void(const QByteArray& command, bool binary)>;
    // After a tap went out, for an owner that keeps a routing of its own (the window).
    using Switched = std::function<void(int output, int input, SwitchMode mode)>;

    struct Outcome {
        int status = 200;          // HTTP status: 200 sent, 409 refused (locked, nothing to send)
        QString reason;            // one line, for a refusal
        QByteArray sent;           // the bytes for the matrix, escapes decoded
        QList<int> skippedOutputs; // preset pairs left out for a lock
    };

    // A preset's routing text, for an owner that switches presets its own way (the window, whose
    // preset switch also leaves locked outputs alone and can be undone).
    using Recall = std::function<void(const QByteArray& routing)>;

    explicit WebPanel(Sender send, QObject* parent = nullptr);
    void setSwitched(Switched switched) { switched_ = std::move(switched); }
    void setRecall(Recall recall) { recall_ = std::move(recall); }

    // Fed by the owner.
    void setDimensions(const MatrixDimensions& dimensions, const QByteArray& model);
    void setDeviceIdText(const QByteArray& id);
    void setRouting(const CrosspointState& state); // the window's record, copied whole
    void setNames(const PortNames& names);
    void setPresets(const QList<PresetEntry>& presets);
    // `state`: "open", "waiting" (device gone, reopening), "closed"; `port` as the log names it.
    void setLink(const QString& state, const QString& port);
    // A received text: status replies set the identifier and the routing, model replies the
    // dimensions, as in the window. Returns false when a reply could not be read.
    bool HandleReply(const QByteArray& text);

    const MatrixDimensions& dimensions() const { return dims_; }
    const CrosspointState& routing() const { return state_; }
    QByteArray deviceIdText() const { return id_; }
    const PortNames& names() const { return names_; }
    const QList<PresetEntry>& presets() const { return presets_; }

    // The crosspoint grid's tap: exactly the bytes the window's grid sends for that cell and
    // mode, and the routing updated the same way before they leave. Ports must be in range
    // (the caller checks); a locked output is refused.
    Outcome switchCell(int output, int input, SwitchMode mode);
    // The preset page's switch of entry `index` (1-based, in range), with locked outputs left out.
    Outcome recallPreset(int index);
    // A command as typed into the command field, trimmed, with its "#" escapes; nothing checked.
    Outcome sendRaw(const QByteArray& text);

    // Everything the page draws; `routingJson` is the part that changes with every switch.
    QJsonObject stateJson() const;
    QJsonObject routingJson() const;
    int presetCount() const { return static_cast<int>(presets_.size()); }

signals:
    void routingChanged(); // identifier or crosspoint entries
    void stateChanged();   // dimensions, names, locks, presets or link

private:
    Sender send_;
    Switched switched_;
    Recall recall_;
    MatrixDimensions dims_;
    QByteArray model_;
    QByteArray id_ = "*";
    CrosspointState state_;
    PortNames names_;
    QList<PresetEntry> presets_;
    QString linkState_ = "closed";
    QString linkPort_;
};

} // namespace ostrel

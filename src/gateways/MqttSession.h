#pragma once

#include "gateways/MatrixTold.h"
#include "routing/Router.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

namespace ostrel {

class PresetList;

struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
    friend bool operator==(const MqttMessage&, const MqttMessage&) = default;
};

// The node name in topics and entity identifiers: lower case ASCII letters, digits and
// underscores, every other run of characters one underscore, none at either end. Empty when
// nothing of `name` is left.
QString NodeSlug(const QString& name);

// The bridge's protocol apart from any broker: what this program publishes under
// "ostrel/<node>" and to Home Assistant's discovery, and what a message that arrives does to the
// routing core. Every switch is the core's, with its locks; the routing, names and locks are read
// from the core when they change, never kept apart from it. Messages go out through `publish`
// only while the broker connection is up; connected() publishes everything afresh.
class MqttSession : public QObject {
    Q_OBJECT
public:
    using Publish = std::function<void(const MqttMessage&)>;
    struct Identity {
        QString node;    // a NodeSlug
        QString version; // the program's
    };
    // Payloads longer than this are refused unread: no input name or number is that long.
    static constexpr qsizetype MaxPayload = 256;

    MqttSession(Router& router, Identity identity, Publish publish, QObject* parent = nullptr);
    // The entries `…/preset/set` may recall; none without a list.
    void setPresets(const PresetList* presets);

    QByteArray prefix() const { return prefix_; }
    // What the bridge subscribes to on every connection.
    QList<QByteArray> subscriptions() const;
    // "offline", retained: left with the broker as the last will, and said on a clean stop.
    MqttMessage offline() const;
    // "…/link": "online" while the line to the matrix is open and its device there, "offline"
    // otherwise; every entity's availability names it beside "…/availability".
    QByteArray linkTopic() const { return prefix_ + "/link"; }

    // The broker took the connection: availability, the matrix link's availability, names,
    // locks, and once the matrix has said them, every output's input and the discovery
    // configs, all retained.
    void connected();
    // A text the matrix sent (a reply chunk, before or after the core read it: call it queued).
    // Until the matrix has told its model or its routing, the dimensions this program starts
    // with are a guess, and so is every route: nothing of them is published, and whatever the
    // broker retained from before stays as it was. A model or status reply makes the
    // dimensions known (discovery), a status reply the routing.
    void matrixAnswered(const QByteArray& text);
    // Nothing goes out until the next connected().
    void disconnected();
    bool isConnected() const { return connected_; }
    // A message from the broker; `retained` when it comes from the broker's store. A retained
    // command is old state someone left behind, not a request: it is refused, or every
    // reconnection would switch again.
    void handle(const QByteArray& topic, const QByteArray& payload, bool retained = false);

    // Labels of the presets that can be recalled, with their 1-based index: a preset's name when
    // no other preset has it (and it is no number), otherwise "Preset n". Worked out once after
    // each change of the list, in one pass over it.
    const QList<QPair<QString, int>>& presetLabels() const;

    // Home Assistant's birth messages that come close together are answered by one discovery:
    // at most one each this many milliseconds.
    static constexpr int DiscoveryGapMs = 1000;

private:
    void send(const QByteArray& suffix, const QByteArray& payload, bool retain = true);
    void error(const QString& line);
    void publishRouting(bool all);
    void publishNames();
    void publishLocks();
    void publishLink();
    void takeStartRouting();
    // The discovery configs that differ from those last published; all of them when `all`.
    void publishDiscovery(bool all = false);
    // Home Assistant asked for the discovery again: now, or at the end of the current gap.
    void rediscover();
    void setOutput(int output, const QByteArray& payload);
    void recallPreset(const QByteArray& payload);
    // The input a payload names, or 0 with the reason in `why`.
    int resolveInput(const QString& text, QString& why) const;
    // Availability and the device block, the same in every config.
    QJsonObject discoveryCommon() const;
    // The labels of inputs 1..n in Home Assistant's options, in one pass over the names: an
    // input's name when it names that input alone and can stand as an option, otherwise
    // "Input n" ("Input n (None)" for "None"). A `set` accepts both.
    QStringList inputLabels() const;
    QByteArray outputConfig(int output, const QStringList& labels) const;
    QByteArray presetConfig() const;
    void presetsChanged();
    // Publishes a retained config unless the broker holds it already (`force`: publish anyway).
    void publishConfig(const QByteArray& topic, const QByteArray& payload, bool force);

    Router& router_;
    Identity identity_;
    QByteArray prefix_;
    Publish publish_;
    QPointer<const PresetList> presets_;
    QList<QMetaObject::Connection> presetConnections_;
    bool connected_ = false;
    QList<int> published_;      // every output's input as last published (index output - 1)
    int discoveredOutputs_ = 0; // outputs whose config is on the broker
    bool presetsDiscovered_ = false;
    MatrixTold told_;
    QList<int> startRouting_; // each output's input when this session began
    mutable std::optional<QList<QPair<QString, int>>> presetLabels_; // none: to be worked out
    QHash<QByteArray, QByteArray> configs_; // discovery topic -> payload the broker holds
    QElapsedTimer lastDiscovery_;           // the last discovery asked for by Home Assistant
    QTimer discoveryDue_;                   // a discovery waiting for the end of the gap
};

} // namespace ostrel

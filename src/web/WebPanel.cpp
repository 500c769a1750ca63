#include "WebPanel.h"

#include "Logging.h"
#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"

#include <QJsonArray>

namespace ostrel {

std::optional<SwitchMode> SwitchModeFromName(const QString& name) {
    if (name == QLatin1String("all")) return SwitchMode::All;
    if (name == QLatin1String("video")) return SwitchMode::VideoOnly;
    if (name == QLatin1String("vga")) return SwitchMode::VgaOnly;
    if (name == QLatin1String("audio")) return SwitchMode::AudioOnly;
    return std::nullopt;
}

char SwitchTypeChar(SwitchMode mode) {
    switch (mode) {
    case SwitchMode::All:
        return TypeVideoAudio;
    case SwitchMode::VideoOnly:
        return TypeVideoOnly;
    case SwitchMode::VgaOnly:
        return TypeVgaOnly;
    case SwitchMode::AudioOnly:
        return TypeAudioOnly;
    }
    return TypeVideoAudio;
}

FilteredPortList PortListCommandSkippingLocked(const QByteArray& id, const QByteArray& routing,
                                               const PortNames& names) {
    FilteredPortList result;
    PortList list = ParsePortList(routing);
    PortList kept;
    kept.type = list.type;
    for (qsizetype i = 0; i + 1 < list.numbers.size(); i += 2) {
        const int output = static_cast<int>(static_cast<std::uint32_t>(list.numbers[i]) & 0xFF);
        if (names.isLocked(output)) {
            if (!result.droppedOutputs.contains(output)) result.droppedOutputs.append(output);
            continue;
        }
        kept.numbers.append(list.numbers[i]);
        kept.numbers.append(list.numbers[i + 1]);
    }
    result.command = PortListCommand(id, kept);
    return result;
}

WebPanel::WebPanel(Sender send, QObject* parent) : QObject(parent), send_(std::move(send)) {}

void WebPanel::setDimensions(const MatrixDimensions& dimensions, const QByteArray& model) {
    if (dimensions == dims_ && model == model_) return;
    dims_ = dimensions;
    model_ = model;
    emit stateChanged();
}

void WebPanel::setDeviceIdText(const QByteArray& id) {
    if (id == id_) return;
    id_ = id;
    emit routingChanged();
}

void WebPanel::setRouting(const CrosspointState& state) {
    state_ = state;
    emit routingChanged();
}

void WebPanel::setNames(const PortNames& names) {
    names_ = names;
    emit stateChanged();
}

void WebPanel::setPresets(const QList<PresetEntry>& presets) {
    presets_ = presets;
    emit stateChanged();
}

void WebPanel::setLink(const QString& state, const QString& port) {
    if (state == linkState_ && port == linkPort_) return;
    linkState_ = state;
    linkPort_ = port;
    emit stateChanged();
}

bool WebPanel::HandleReply(const QByteArray& text) {
    const Reply reply = InterpretReply(text);
    try {
        if (reply.kind == Reply::Kind::Model) {
            setDimensions(ParseMatrixKind(reply.model), Trim(reply.model));
        } else if (reply.kind == Reply::Kind::Status) {
            id_ = QByteArray(1, reply.id);
            // Groups before a bad one are stored by then; the page shows what is known.
            struct Notify {
                WebPanel* panel;
                ~Notify() { emit panel->routingChanged(); }
            } notify{this};
            ApplyStatusGroups(reply.groups, state_, dims_.outputs);
        }
    } catch (const ConvertError& e) {
        qCWarning(lcWeb).noquote() << "reply not understood:" << e.what();
        return false;
    }
    return true;
}

WebPanel::Outcome WebPanel::switchCell(int output, int input, SwitchMode mode) {
    Outcome outcome;
    if (names_.isLocked(output)) {
        outcome.status = 409;
        outcome.reason = QStringLiteral("output %1 is locked").arg(output);
        return outcome;
    }
    const int m = dims_.outputs;
    const auto value = static_cast<std::uint8_t>(input);
    if (mode != SwitchMode::AudioOnly) state_.setVideo(output, m, value);
    if (mode == SwitchMode::All || mode == SwitchMode::AudioOnly) state_.setAudio(output, m, value);
    // A text command, as the grid submits it: "#" in the identifier is an escape.
    const QByteArray command =
        CharSwitchCommand(DeviceIdByte(id_), output, input, SwitchTypeChar(mode));
    outcome.sent = command;
    DecodeEscapes(outcome.sent);
    send_(command, false);
    if (switched_) switched_(output, input, mode);
    emit routingChanged();
    return outcome;
}

WebPanel::Outcome WebPanel::recallPreset(int index) {
    Outcome outcome;
    const FilteredPortList filtered =
        PortListCommandSkippingLocked(DeviceIdByte(id_), presets_.at(index - 1).routing, names_);
    outcome.skippedOutputs = filtered.droppedOutputs;
    if (filtered.command.isEmpty()) {
        outcome.status = 409;
        outcome.reason = filtered.droppedOutputs.isEmpty()
                             ? QStringLiteral("preset %1 names no output-input pair").arg(index)
                             : QStringLiteral("every output of preset %1 is locked").arg(index);
        return outcome;
    }
    outcome.sent = filtered.command;
    if (recall_)
        recall_(presets_.at(index - 1).routing);
    else
        send_(filtered.command, true);
    return outcome;
}

WebPanel::Outcome WebPanel::sendRaw(const QByteArray& text) {
    Outcome outcome;
    const QByteArray command = Trim(text);
    outcome.sent = command;
    DecodeEscapes(outcome.sent);
    if (outcome.sent.isEmpty()) {
        outcome.status = 400;
        outcome.reason = QStringLiteral("the command is empty");
        return outcome;
    }
    send_(command, false);
    return outcome;
}

namespace {
QJsonObject namesJson(const QMap<int, QString>& names) {
    QJsonObject object;
    for (auto it = names.begin(); it != names.end(); ++it)
        object.insert(QString::number(it.key()), it.value());
    return object;
}
} // namespace

QJsonObject WebPanel::routingJson() const {
    QJsonArray video, audio;
    for (int o = 1; o <= dims_.outputs; ++o) {
        video.append(state_.video(o, dims_.outputs));
        audio.append(state_.audio(o, dims_.outputs));
    }
    return {{"id", FromGbk(id_)}, {"video", video}, {"audio", audio}};
}

QJsonObject WebPanel::stateJson() const {
    QJsonObject state = routingJson();
    state.insert("inputs", dims_.inputs);
    state.insert("outputs", dims_.outputs);
    state.insert("model", FromGbk(model_));
    state.insert("names", QJsonObject{{"inputs", namesJson(names_.inputs)},
                                      {"outputs", namesJson(names_.outputs)}});
    QJsonArray locked;
    for (int o = 1; o <= PortNames::MaxPort; ++o)
        if (names_.isLocked(o)) locked.append(o);
    state.insert("locked", locked);
    QJsonArray presets;
    for (const PresetEntry& entry : presets_)
        presets.append(
            QJsonObject{{"name", FromGbk(entry.name)}, {"routing", FromGbk(entry.routing)}});
    state.insert("presets", presets);
    state.insert("link", QJsonObject{{"state", linkState_}, {"port", linkPort_}});
    return state;
}

} // namespace ostrel

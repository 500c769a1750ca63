#include "WebPanel.h"

#include "Logging.h"
#include "history/SwitchHistory.h"
#include "presets/PresetFileEdit.h"
#include "presets/PresetList.h"
#include "protocol/TextUtils.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>
#include <algorithm>

namespace ostrel {

WebPanel::WebPanel(Router& router, QObject* parent) : QObject(parent), router_(router) {
    connect(&router_, &Router::routingChanged, this, &WebPanel::routingChanged);
    connect(&router_, &Router::pendingChanged, this, &WebPanel::routingChanged);
    connect(&router_, &Router::deviceIdChanged, this, &WebPanel::routingChanged);
    for (const auto signal : {&Router::dimensionsChanged, &Router::namesChanged,
                              &Router::locksChanged, &Router::linkChanged})
        connect(&router_, signal, this, &WebPanel::stateChanged);
}

void WebPanel::setPresets(const PresetList* presets) {
    for (const QMetaObject::Connection& c : presetConnections_)
        disconnect(c);
    presetConnections_.clear();
    presets_ = presets;
    if (presets) {
        // Any edit of the list reaches the browsers: the model says what changed.
        presetConnections_ << connect(presets, &QAbstractItemModel::dataChanged, this,
                                      &WebPanel::stateChanged)
                           << connect(presets, &QAbstractItemModel::modelReset, this,
                                      &WebPanel::stateChanged)
                           << connect(presets, &QAbstractItemModel::rowsInserted, this,
                                      &WebPanel::stateChanged)
                           << connect(presets, &QAbstractItemModel::rowsRemoved, this,
                                      &WebPanel::stateChanged);
    }
    emit stateChanged();
}

int WebPanel::presetCount() const {
    return presets_ ? presets_->count() : 0;
}

namespace {
WebPanel::Outcome refusal(const SwitchOutcome& outcome, const QString& reason) {
    WebPanel::Outcome answer;
    answer.status = 409;
    if (outcome.result == SwitchOutcome::Result::LineDown) {
        answer.status = 503;
        answer.reason = QStringLiteral("the matrix cannot be reached: its serial device is gone "
                                       "(waiting for it to come back); nothing was sent");
        return answer;
    }
    answer.reason = reason;
    answer.skippedOutputs = outcome.skippedOutputs;
    return answer;
}

// The matrix's dialect has no command for the mode asked for.
QString NoFormReason(const Router& router) {
    return QStringLiteral("the matrix's dialect (%1) has no command for this switching mode; "
                          "nothing was sent")
        .arg(router.dialect().name());
}
} // namespace

WebPanel::Outcome WebPanel::switchCell(int output, int input, SwitchMode mode) {
    const SwitchOutcome outcome = router_.switchCell(output, input, mode, Origin::Browser);
    switch (outcome.result) {
    case SwitchOutcome::Result::Sent: break;
    case SwitchOutcome::Result::LineDown: return refusal(outcome, {});
    case SwitchOutcome::Result::Locked:
        return refusal(outcome, QStringLiteral("output %1 is locked").arg(output));
    case SwitchOutcome::Result::NoVgaForm:
        return refusal(outcome, QStringLiteral("VGA only cannot be switched for ports above 99"));
    case SwitchOutcome::Result::NoForm: return refusal(outcome, NoFormReason(router_));
    default: return refusal(outcome, QStringLiteral("no such port"));
    }
    Outcome answer;
    answer.sent = outcome.bytes;
    return answer;
}

WebPanel::Outcome WebPanel::take(const QList<RoutingHistory::Route>& routes, SwitchMode mode) {
    const SwitchOutcome outcome = router_.switchRoutes(routes, mode, Origin::Browser);
    switch (outcome.result) {
    case SwitchOutcome::Result::Sent:
        break;
    case SwitchOutcome::Result::NoPairs:
        return refusal(outcome, QStringLiteral("nothing is preselected"));
    case SwitchOutcome::Result::Locked:
        return refusal(outcome, QStringLiteral("every preselected output is locked"));
    case SwitchOutcome::Result::NoVgaForm:
        return refusal(outcome, QStringLiteral("VGA only takes one route of ports up to 99"));
    case SwitchOutcome::Result::NoForm: return refusal(outcome, NoFormReason(router_));
    default:
        return refusal(outcome, QStringLiteral("no such port"));
    }
    Outcome answer;
    answer.sent = outcome.bytes;
    answer.skippedOutputs = outcome.skippedOutputs;
    return answer;
}

WebPanel::Outcome WebPanel::recallPreset(int index) {
    const SwitchOutcome outcome =
        router_.switchPortList(presets_->entry(index).routing, Origin::Browser);
    if (outcome.result == SwitchOutcome::Result::LineDown) return refusal(outcome, {});
    if (outcome.result == SwitchOutcome::Result::NoPairs)
        return refusal(outcome, QStringLiteral("preset %1 names no output-input pair").arg(index));
    if (outcome.result == SwitchOutcome::Result::NoForm)
        return refusal(outcome, NoFormReason(router_));
    if (!outcome.sent())
        return refusal(outcome, QStringLiteral("every output of preset %1 is locked").arg(index));
    Outcome answer;
    answer.sent = outcome.bytes;
    answer.skippedOutputs = outcome.skippedOutputs;
    return answer;
}

WebPanel::Outcome WebPanel::sendRaw(const QByteArray& text) {
    Outcome outcome;
    QByteArray bytes = Trim(text);
    DecodeEscapes(bytes);
    if (bytes.isEmpty()) {
        outcome.status = 400;
        outcome.reason = QStringLiteral("the command is empty");
        return outcome;
    }
    const SwitchOutcome sent = router_.sendRaw(text, Origin::Browser);
    if (sent.result == SwitchOutcome::Result::LineDown) return refusal(sent, {});
    outcome.sent = sent.bytes;
    return outcome;
}

namespace {
WebPanel::Outcome editRefusal(int status, const QString& reason) {
    WebPanel::Outcome answer;
    answer.status = status;
    answer.reason = reason;
    return answer;
}

} // namespace

WebPanel::Outcome WebPanel::renamePort(bool input, int port, const QString& name) {
    const QString trimmed = name.trimmed();
    for (const QChar c : trimmed)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return editRefusal(400, QStringLiteral("a name cannot hold a control character"));
    if (PortNames::CutName(trimmed) != trimmed)
        return editRefusal(400, QStringLiteral("a name has at most %1 characters")
                                    .arg(PortNames::MaxNameLength));
    PortNames names = router_.names();
    QMap<int, QString>& kind = input ? names.inputs : names.outputs;
    if (trimmed.isEmpty())
        kind.remove(port);
    else
        kind.insert(port, trimmed);
    return applyNames(names);
}

WebPanel::Outcome WebPanel::setLocked(int output, bool locked) {
    PortNames names = router_.names();
    if (locked)
        names.lockedOutputs.insert(output);
    else
        names.lockedOutputs.remove(output);
    return applyNames(names);
}

WebPanel::Outcome WebPanel::applyNames(const PortNames& names) {
    if (namesKeeper_ && names != router_.names())
        if (const QString reason = namesKeeper_(names); !reason.isEmpty())
            return editRefusal(500, reason);
    router_.setNames(names);
    return {};
}

void WebPanel::setPresetFile(const QString& path) {
    presetFile_ = path;
}

namespace {
// The entry `index` of `entries` when it is still the one the browser saw; refuses otherwise.
void checkSeen(const QList<PresetEntry>& entries, int index, const QString& seenName) {
    if (index < 1 || index > entries.size() || FromGbk(entries[index - 1].name) != seenName)
        throw PresetEditRefused(QStringLiteral("preset %1 has changed in the file meanwhile: "
                                               "look at the list again")
                                    .arg(index)
                                    .toStdString());
}
} // namespace

void WebPanel::editPresetFile(std::function<void(QList<PresetEntry>&)> edit, Answer answer) {
    if (presetFile_.isEmpty())
        return answer(
            editRefusal(409, QStringLiteral("no preset file was given, so none can be written")));
    const QString path = presetFile_;
    EditPresetFileWhenFree(
        this, path, std::move(edit),
        [this, path, answer = std::move(answer)](const PresetEditResult& result) {
            switch (result.status) {
            case PresetEditResult::Status::Written:
                emit presetFileWritten(path, result.entries);
                return answer({});
            case PresetEditResult::Status::Refused:
            case PresetEditResult::Status::Busy:
                qCWarning(lcWeb).noquote()
                    << "preset edit from a browser refused:" << result.reason;
                return answer(editRefusal(409, result.reason));
            case PresetEditResult::Status::Failed:
                qCWarning(lcWeb).noquote()
                    << "preset edit from a browser not written:" << result.reason;
                return answer(editRefusal(500, result.reason));
            }
        },
        presetFileWait_);
}

void WebPanel::addPreset(const QString& name, const QList<RoutingHistory::Route>& routes,
                         SwitchMode mode, Answer answer) {
    if (const QString problem = PresetNameProblem(name); !problem.isEmpty())
        return answer(editRefusal(400, problem));
    if (routes.isEmpty())
        return answer(editRefusal(400, QStringLiteral("the preset routes nothing")));
    // A preset is switched as a port list, which has no form for VGA alone.
    if (mode == SwitchMode::VgaOnly)
        return answer(editRefusal(400, QStringLiteral("a preset cannot route VGA alone")));
    QByteArray routing;
    for (const RoutingHistory::Route& route : routes) {
        if (!routing.isEmpty()) routing += ' ';
        routing += QByteArray::number(route.output) + ' ' + QByteArray::number(route.input);
    }
    // The type character always, "<" for all signals too: the recall then sends the type the
    // switch it was saved from sent.
    routing += SwitchTypeChar(mode);
    const PresetEntry entry{ToGbk(name.trimmed()), routing, QByteArray("", 0)};
    editPresetFile([entry](QList<PresetEntry>& entries) { entries.append(entry); },
                   std::move(answer));
}

void WebPanel::renamePreset(int index, const QString& seenName, const QString& name,
                            Answer answer) {
    if (const QString problem = PresetNameProblem(name); !problem.isEmpty())
        return answer(editRefusal(400, problem));
    editPresetFile(
        [index, seenName, name = ToGbk(name.trimmed())](QList<PresetEntry>& entries) {
            checkSeen(entries, index, seenName);
            entries[index - 1].name = name;
        },
        std::move(answer));
}

void WebPanel::deletePreset(int index, const QString& seenName, Answer answer) {
    editPresetFile(
        [index, seenName](QList<PresetEntry>& entries) {
            checkSeen(entries, index, seenName);
            entries.removeAt(index - 1);
        },
        std::move(answer));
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
    const CrosspointState& state = router_.state();
    const int m = router_.dimensions().outputs;
    QJsonArray video, audio, pendingVideo, pendingAudio;
    for (int o = 1; o <= m; ++o) {
        // An entry the matrix's reply cannot tell is shown as no route rather than a guess.
        video.append(router_.isUnknown(o, false) ? 0 : state.video(o, m));
        audio.append(router_.isUnknown(o, true) ? 0 : state.audio(o, m));
        pendingVideo.append(router_.pendingVideo(o));
        pendingAudio.append(router_.pendingAudio(o));
    }
    return {{"id", FromGbk(router_.deviceIdText())},
            {"video", video},
            {"audio", audio},
            {"pending", QJsonObject{{"video", pendingVideo}, {"audio", pendingAudio}}}};
}

void WebPanel::setHistory(SwitchHistory* history) {
    history_ = history;
}

SwitchHistory* WebPanel::history() const {
    return history_;
}

QJsonObject WebPanel::historyJson(const HistoryQuery& query) const {
    QJsonArray rows;
    const QList<HistoryRow> found = history_ ? history_->query(query) : QList<HistoryRow>{};
    for (const HistoryRow& row : found) {
        QJsonArray routes;
        for (const RoutingHistory::Route& r : row.routes)
            routes.append(QJsonObject{{"output", r.output}, {"input", r.input}});
        rows.append(QJsonObject{
            {"id", QJsonValue(row.id)},
            {"at", QDateTime::fromMSecsSinceEpoch(row.at, Qt::UTC).toString(Qt::ISODateWithMs)},
            {"origin", row.origin},
            {"actor", row.actor},
            {"mode", SwitchModeName(SwitchModeOfType(row.type))},
            {"routes", routes},
            {"bytes", QString::fromLatin1(row.bytes.toHex(' '))},
            {"verdict", row.verdict.isEmpty() ? QJsonValue() : QJsonValue(row.verdict)},
        });
    }
    const bool more = found.size() == std::clamp(query.limit, 1, HistoryQuery::MaxLimit);
    return {{"rows", rows},
            {"available", history_ && history_->isAvailable()},
            {"next", more ? QJsonValue(found.last().id) : QJsonValue()}};
}

QJsonObject WebPanel::stateJson() const {
    QJsonObject state = routingJson();
    const MatrixDimensions& dims = router_.dimensions();
    const PortNames& names = router_.names();
    state.insert("inputs", dims.inputs);
    state.insert("outputs", dims.outputs);
    state.insert("model", FromGbk(router_.model()));
    state.insert("names", QJsonObject{{"inputs", namesJson(names.inputs)},
                                      {"outputs", namesJson(names.outputs)}});
    // Every lock that keeps a browser away, the program's and every protocol client's; who holds
    // a client's lock is said beside.
    QJsonArray locked;
    QJsonObject lockedBy;
    for (const int o : router_.lockedOutputs()) {
        locked.append(o);
        if (const QString owner = router_.lockOwner(o); owner != Router::ProgramOwner)
            lockedBy.insert(QString::number(o), owner);
    }
    state.insert("locked", locked);
    state.insert("lockedBy", lockedBy);
    QJsonArray presets;
    if (presets_)
        for (const PresetEntry& entry : presets_->entries())
            presets.append(
                QJsonObject{{"name", FromGbk(entry.name)}, {"routing", FromGbk(entry.routing)}});
    state.insert("presets", presets);
    state.insert("presetsLookLikeUtf8", presetsLookLikeUtf8_);
    state.insert("link",
                 QJsonObject{{"state", router_.linkState()}, {"port", router_.linkPort()}});
    return state;
}

void WebPanel::setPresetsLookLikeUtf8(bool looksLikeUtf8) {
    if (looksLikeUtf8 == presetsLookLikeUtf8_) return;
    presetsLookLikeUtf8_ = looksLikeUtf8;
    emit stateChanged();
}

} // namespace ostrel

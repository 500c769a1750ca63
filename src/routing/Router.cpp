#include "Router.h"

#include "protocol/TextUtils.h"

#include <QStringList>
#include <algorithm>

namespace ostrel {

QString OriginName(Origin origin) {
    switch (origin) {
    case Origin::Grid: return QStringLiteral("grid");
    case Origin::ControlPage: return QStringLiteral("control page");
    case Origin::PortList: return QStringLiteral("port list");
    case Origin::Preset: return QStringLiteral("preset");
    case Origin::Scheduler: return QStringLiteral("scheduler");
    case Origin::Undo: return QStringLiteral("undo");
    case Origin::Browser: return QStringLiteral("browser");
    case Origin::Videohub: return QStringLiteral("videohub client");
    case Origin::Mqtt: return QStringLiteral("mqtt");
    case Origin::Swp08: return QStringLiteral("SW-P-08 client");
    }
    return {};
}

Router::Router(Line line, QObject* parent) : QObject(parent), line_(std::move(line)) {
    RoutingHistory::Hooks hooks;
    hooks.send = [this](const PortList& list) {
        SwitchOutcome outcome;
        return sendUnlocked(list, Origin::Undo, outcome);
    };
    hooks.outputs = [this] { return dims_.outputs; };
    hooks.stateChanged = [this] { emit routingChanged(); };
    hooks.showStatus = [this](const QString& text) { emit message(Origin::Undo, text); };
    history_ = std::make_unique<RoutingHistory>(state_, hooks);
    const auto busy = [this] { return line_.busy && line_.busy(); };
    verifier_ = std::make_unique<SwitchVerifier>(busy, [this] { statusQuery(); });
    poller_ = std::make_unique<RoutingPoller>(busy, [this] {
        emit polling();
        statusQuery();
    });
}

Router::~Router() = default;

void Router::setMatrixKind(const QByteArray& text) {
    const MatrixDimensions dims = ParseMatrixKind(text); // may throw: nothing has changed yet
    setDimensions(dims, Trim(text));
}

void Router::setDimensions(const MatrixDimensions& dimensions, const QByteArray& model) {
    const bool resized = !(dimensions == dims_);
    if (!resized && model == model_) return;
    dims_ = dimensions;
    model_ = model;
    if (resized) {
        // Recorded outputs and read-back expectations name ports of the old matrix.
        history_->clear();
        verifier_->forget();
        unknownVideo_.fill(false);
        unknownAudio_.fill(false);
        emit verifyChanged();
        emit pendingChanged();
    }
    emit dimensionsChanged();
}

void Router::setDeviceIdText(const QByteArray& text) {
    if (text == idText_) return;
    idText_ = text;
    emit deviceIdChanged();
}

void Router::setNames(const PortNames& names) {
    const bool named = names.inputs != names_.inputs || names.outputs != names_.outputs;
    const bool locks = names.lockedOutputs != names_.lockedOutputs;
    names_ = names;
    if (named) emit namesChanged();
    if (locks) emit locksChanged();
}

void Router::setLocked(int output, bool locked) {
    if (output < 1 || output > PortNames::MaxPort || names_.isLocked(output) == locked) return;
    if (locked)
        names_.lockedOutputs.insert(output);
    else
        names_.lockedOutputs.remove(output);
    emit locksChanged();
}

bool Router::isUnknown(int output, bool audio) const {
    if (output < 1 || output > CrosspointState::Positions) return false;
    return (audio ? unknownAudio_ : unknownVideo_)[static_cast<std::size_t>(output)];
}

int Router::pendingVideo(int output) const {
    const int known = history_->knownVideo(output);
    return known != state_.video(output, dims_.outputs) ? known : 0;
}

int Router::pendingAudio(int output) const {
    const int known = history_->knownAudio(output);
    return known != state_.audio(output, dims_.outputs) ? known : 0;
}

void Router::setLink(const QString& state, const QString& port) {
    if (state == linkState_ && port == linkPort_) return;
    linkState_ = state;
    linkPort_ = port;
    emit linkChanged();
}

void Router::refuse(SwitchOutcome& outcome, SwitchOutcome::Result result, Origin origin,
                    const QString& text) {
    outcome.result = result;
    outcome.message = text;
    if (!text.isEmpty()) emit message(origin, text);
}

void Router::writeState(int output, int input, SwitchMode mode) {
    const int m = dims_.outputs;
    const auto value = static_cast<std::uint8_t>(input);
    const auto at = static_cast<std::size_t>(output);
    if (RoutesVideo(mode)) {
        state_.setVideo(output, m, value);
        unknownVideo_[at] = false;
    }
    if (RoutesAudio(mode)) {
        state_.setAudio(output, m, value);
        unknownAudio_[at] = false;
    }
}

bool Router::refusedForLine(SwitchOutcome& outcome, Origin origin) {
    if (!lineDown_) return false;
    refuse(outcome, SwitchOutcome::Result::LineDown, origin,
           tr("矩阵的串口设备已断开，正在等待它回来：未发送"));
    return true;
}

SwitchOutcome Router::switchCell(int output, int input, SwitchMode mode, Origin origin) {
    SwitchOutcome outcome;
    if (refusedForLine(outcome, origin)) return outcome;
    if (output < 1 || output > dims_.outputs || input < 1 || input > dims_.inputs) {
        refuse(outcome, SwitchOutcome::Result::OutOfRange, origin,
               tr("端口超出矩阵的范围（%1 × %2），未切换").arg(dims_.inputs).arg(dims_.outputs));
        return outcome;
    }
    if (names_.isLocked(output)) {
        refuse(outcome, SwitchOutcome::Result::Locked, origin,
               tr("输出%1已锁定，未切换").arg(output));
        return outcome;
    }
    const char type = SwitchTypeChar(mode);
    const RouteCommand command = CellSwitchCommand(deviceIdByte(), output, input, type);
    if (command.command.isEmpty()) {
        refuse(outcome, SwitchOutcome::Result::NoVgaForm, origin,
               tr("端口号大于99时不能仅切换VGA，未切换"));
        return outcome;
    }
    history_->recordSwitch(mode, {{output, input}}, true);
    writeState(output, input, mode);
    outcome.bytes = command.command;
    if (!command.binary) DecodeEscapes(outcome.bytes);
    submit(command.command, command.binary);
    verifier_->switched(output, input, type, dims_.inputs, dims_.outputs);
    emit routingChanged();
    emit switched({origin, type, {{output, input}}, outcome.bytes, actor_});
    return outcome;
}

SwitchOutcome Router::switchPortList(const QByteArray& text, Origin origin) {
    SwitchOutcome outcome;
    if (refusedForLine(outcome, origin)) return outcome;
    const PortList list = ParsePortList(text);
    if (list.numbers.isEmpty()) {
        outcome.result = SwitchOutcome::Result::NoPairs;
        return outcome;
    }
    const PortList sent = sendUnlocked(list, origin, outcome);
    QList<RoutingHistory::Route> routes;
    for (qsizetype i = 0; i + 1 < sent.numbers.size(); i += 2)
        routes.append({sent.numbers[i] & 0xFF, sent.numbers[i + 1] & 0xFF});
    history_->recordSwitch(SwitchModeOfType(sent.type), routes, false);
    if (!routes.isEmpty()) emit pendingChanged();
    return outcome;
}

SwitchOutcome Router::switchRoutes(const QList<RoutingHistory::Route>& routes, SwitchMode mode,
                                   Origin origin) {
    SwitchOutcome outcome;
    if (routes.isEmpty()) {
        refuse(outcome, SwitchOutcome::Result::NoPairs, origin, tr("没有预选的切换，未发送命令"));
        return outcome;
    }
    for (const RoutingHistory::Route& route : routes)
        if (route.output < 1 || route.output > dims_.outputs || route.input < 1 ||
            route.input > dims_.inputs) {
            refuse(
                outcome, SwitchOutcome::Result::OutOfRange, origin,
                tr("端口超出矩阵的范围（%1 × %2），未切换").arg(dims_.inputs).arg(dims_.outputs));
            return outcome;
        }
    QList<RoutingHistory::Route> open;
    QStringList named;
    for (const RoutingHistory::Route& route : routes) {
        if (names_.isLocked(route.output)) {
            if (!outcome.skippedOutputs.contains(route.output)) {
                outcome.skippedOutputs.append(route.output);
                named << QString::number(route.output);
            }
            continue;
        }
        open.append(route);
    }
    if (open.isEmpty()) {
        refuse(outcome, SwitchOutcome::Result::Locked, origin,
               tr("已锁定的输出未切换：%1；未发送命令").arg(named.join(", ")));
        return outcome;
    }
    const bool twoDigits = open.size() == 1 && open[0].output <= LargestTwoDigitPort &&
                           open[0].input <= LargestTwoDigitPort;
    if (mode == SwitchMode::VgaOnly && !twoDigits) {
        refuse(outcome, SwitchOutcome::Result::NoVgaForm, origin,
               tr("仅VGA方式一次只能执行一个端口号不大于99的切换，未切换"));
        return outcome;
    }
    if (!named.isEmpty()) {
        outcome.message = tr("已锁定的输出未切换：%1").arg(named.join(", "));
        emit message(origin, outcome.message);
    }
    const char type = SwitchTypeChar(mode);
    history_->recordSwitch(mode, open, true);
    for (const RoutingHistory::Route& route : open)
        writeState(route.output, route.input, mode);
    if (twoDigits) {
        const QByteArray command =
            CharSwitchCommand(deviceIdByte(), open[0].output, open[0].input, type);
        outcome.bytes = command;
        DecodeEscapes(outcome.bytes);
        submit(command, false);
        verifier_->switched(open[0].output, open[0].input, type, dims_.inputs, dims_.outputs);
        emit routingChanged();
        emit switched({origin, type, open, outcome.bytes, actor_});
        return outcome;
    }
    constexpr qsizetype PairsPerCommand = PortList::MaxNumbers / 2;
    for (qsizetype from = 0; from < open.size(); from += PairsPerCommand) {
        const QList<RoutingHistory::Route> part = open.mid(from, PairsPerCommand);
        PortList list;
        list.type = type;
        for (const RoutingHistory::Route& route : part)
            list.numbers << route.output << route.input;
        const QByteArray command = PortListCommand(deviceIdByte(), list);
        outcome.bytes += command;
        submit(command, true);
        for (const RoutingHistory::Route& route : part)
            verifier_->switched(route.output, route.input, type, dims_.inputs, dims_.outputs);
        emit switched({origin, type, part, command, actor_});
    }
    emit routingChanged();
    return outcome;
}

PortList Router::sendUnlocked(const PortList& list, Origin origin, SwitchOutcome& outcome) {
    PortList sent;
    sent.type = list.type;
    QList<int>& skipped = outcome.skippedOutputs;
    QList<RoutingHistory::Route> routes;
    for (qsizetype i = 0; i + 1 < list.numbers.size(); i += 2) {
        // The output the matrix acts on is the byte that goes out.
        const int output = list.numbers[i] & 0xFF;
        if (names_.isLocked(output)) {
            if (!skipped.contains(output)) skipped.append(output);
            continue;
        }
        sent.numbers << list.numbers[i] << list.numbers[i + 1];
        routes.append({output, list.numbers[i + 1] & 0xFF});
    }
    QStringList named;
    for (const int output : skipped)
        named << QString::number(output);
    if (sent.numbers.isEmpty()) {
        refuse(outcome, SwitchOutcome::Result::Locked, origin,
               tr("已锁定的输出未切换：%1；未发送命令").arg(named.join(", ")));
        return sent;
    }
    if (!skipped.isEmpty()) {
        outcome.message = tr("已锁定的输出未切换：%1").arg(named.join(", "));
        emit message(origin, outcome.message);
    }
    const QByteArray command = PortListCommand(deviceIdByte(), sent);
    outcome.bytes = command;
    submit(command, true);
    for (const RoutingHistory::Route& route : routes)
        verifier_->switched(route.output, route.input, sent.type, dims_.inputs, dims_.outputs);
    emit switched({origin, sent.type, routes, command, actor_});
    return sent;
}

SwitchOutcome Router::sendRaw(const QByteArray& text, Origin origin) {
    SwitchOutcome outcome;
    const QByteArray command = Trim(text);
    if (command.isEmpty()) {
        outcome.result = SwitchOutcome::Result::Empty;
        return outcome;
    }
    if (refusedForLine(outcome, origin)) return outcome;
    outcome.bytes = command;
    DecodeEscapes(outcome.bytes);
    submit(command, false);
    return outcome;
}

void Router::submit(const QByteArray& command, bool binary, Ask ask) {
    if (line_.submit) line_.submit(command, binary, ask);
}

void Router::queryIdentifier() {
    submit(StatusQueryCommand(), false, Ask::Identifier);
    verifier_->querySent();
}

void Router::queryModel() {
    submit(ModelQueryCommand(), false, Ask::Model);
}

void Router::queryRouting() {
    statusQuery();
}

void Router::statusQuery() {
    submit(StatusQueryCommand(), false, Ask::Routing);
    verifier_->querySent();
}

void Router::setIdentifier() {
    submit(SetIdCommand(deviceIdByte()), false);
}

void Router::setVerify(bool on) {
    const bool marked = !verifier_->mismatches().isEmpty();
    verifier_->setEnabled(on);
    if (!on && marked) emit verifyChanged();
}

Reply Router::handleReply(const QByteArray& text, bool takeIdentifier) {
    const Reply reply = InterpretReply(text);
    if (reply.kind != Reply::Kind::Status) return reply;
    if (takeIdentifier) setDeviceIdText(QByteArray(1, reply.id));
    // A group that is not a number ends the handling here; the grid keeps its picture, and a
    // read-back waits for a reply that converts.
    const int outputs = dims_.outputs;
    const int groups = ApplyStatusGroups(reply.groups, state_, outputs);
    const int reported = std::min(groups, outputs);
    // Two digits name inputs up to 99; from 100 inputs a group may also mean that plus 100.
    const int ambiguousUpTo = dims_.inputs - 100;
    QList<int> inputs;
    for (int o = 1; o <= reported; ++o) {
        const int input = state_.video(o, outputs);
        const bool unknown = input <= ambiguousUpTo;
        unknownVideo_[static_cast<std::size_t>(o)] = unknown;
        unknownAudio_[static_cast<std::size_t>(o)] = unknown; // audio follows the video entry
        inputs.append(unknown ? -1 : input);
    }
    if (verifier_->isEnabled()) {
        verifier_->statusReported(inputs);
        emit verifyChanged();
    }
    history_->routingReceived();
    emit pendingChanged();
    emit routingChanged();
    return reply;
}

} // namespace ostrel

/*
 * Turns switch requests from every part of the program into matrix commands and keeps the
 * program's picture of the matrix: dimensions, identifier byte, crosspoint state, program and
 * client locks, and the flags for ambiguous status entries. The switchCell, switchPortList and
 * switchRoutes entry points and the undo hook each build a SwitchRequest and pass it to submit.
 * submit validates, checks the line and locks, builds bytes for the dialect and mode, updates
 * history and state, sends through the Line callbacks, and registers read-back expectations.
 * Status replies come back through handleReply, which rewrites state_, marks ambiguous entries
 * unknown, and feeds the verifier and history.
 */
#include "Router.h"

#include "protocol/TextUtils.h"

#include <QSet>
#include <QVarLengthArray>
#include <QStringList>
#include <algorithm>

namespace ostrel {

namespace {

// The mode as the operator's mode list names it.
QString SwitchModeLabel(SwitchMode mode) {
    // Translated labels used only in the NoForm refusal text.
    switch (mode) {
    case SwitchMode::All: return Router::tr("全部");
    case SwitchMode::VideoOnly: return Router::tr("仅视频");
    case SwitchMode::VgaOnly: return Router::tr("仅VGA");
    case SwitchMode::AudioOnly: return Router::tr("仅音频");
    }
    // Reached only for a value outside the enum; the label is then empty.
    return {};
}

} // namespace

// Plain names, not passed through tr, so logs and history name origins the same way in every
// language.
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
    case Origin::ControlClient: return QStringLiteral("control client");
    case Origin::Swp08: return QStringLiteral("SW-P-08 client");
    }
    return {};
}

Router::Router(Line line, QObject* parent) : QObject(parent), line_(std::move(line)) {
    RoutingHistory::Hooks hooks;
    // Undo and redo go through the same pipeline as any switch, so locks, line-down and dialect
    // rules still apply; replay keeps the step from being recorded as a new one, and pending is
    // the inverse of stateFollows.
    hooks.send = [this](SwitchMode mode, const QList<Route>& routes, bool stateFollows) {
        SwitchRequest request;
        request.routes = routes;
        request.mode = mode;
        request.origin = Origin::Undo;
        request.shape = SwitchRequest::Shape::PortList;
        request.pending = !stateFollows;
        request.replay = true;
        const SwitchOutcome outcome = submit(request);
        // History gets the routes that actually went out, with locked outputs left out, and an
        // empty list when submit refused.
        return outcome.sent() ? outcome.routes : QList<Route>{};
    };
    hooks.unknown = [this](int output, bool audio) { return isUnknown(output, audio); };
    hooks.outputs = [this] { return dims_.outputs; };
    hooks.showStatus = [this](const QString& text) { emit message(Origin::Undo, text); };
    history_ = std::make_unique<RoutingHistory>(state_, hooks);
    // With no busy callback in the Line, polling and read-back never see the line as busy.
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
    // Compared with == and negated, so only equality of MatrixDimensions is needed.
    const bool resized = !(dimensions == dims_);
    // Neither size nor model changed: nothing is reset and no signal is emitted.
    if (!resized && model == model_) return;
    dims_ = dimensions;
    model_ = model;
    if (resized) {
        // Recorded outputs and read-back expectations name ports of the old matrix.
        history_->clear();
        verifier_->forget();
        // A client's lock of an output the matrix no longer has would never be lifted.
        const bool locks = !clientLocks_.isEmpty() && clientLocks_.lastKey() > dims_.outputs;
        while (!clientLocks_.isEmpty() && clientLocks_.lastKey() > dims_.outputs)
            clientLocks_.erase(std::prev(clientLocks_.end()));
        if (locks) emit locksChanged();
        // The unknown marks describe status groups of the old matrix, so every one is cleared.
        unknownVideo_.fill(false);
        unknownAudio_.fill(false);
        emit verifyChanged();
        emit pendingChanged();
    }
    // Emitted for a model-text change alone as well as for a resize.
    emit dimensionsChanged();
}

void Router::setDeviceIdText(const QByteArray& text) {
    if (text == idText_) return;
    idText_ = text;
    // Derived once here, so every switch reuses the cached byte instead of reparsing the text.
    idByte_ = DeviceIdByte(text);
    emit deviceIdChanged();
}

void Router::setNames(const PortNames& names) {
    // Names and locks are compared separately so each signal fires only for its own part of
    // PortNames.
    const bool named = names.inputs != names_.inputs || names.outputs != names_.outputs;
    const bool locks = names.lockedOutputs != names_.lockedOutputs;
    names_ = names;
    if (named) emit namesChanged();
    if (locks) emit locksChanged();
}

void Router::setLocked(int output, bool locked) {
    // The range is 1..PortNames::MaxPort, not the current output count, so a lock can be set on an
    // output the matrix does not have yet; setting the state it already has emits nothing.
    if (output < 1 || output > PortNames::MaxPort || names_.isLocked(output) == locked) return;
    if (locked)
        names_.lockedOutputs.insert(output);
    else
        names_.lockedOutputs.remove(output);
    emit locksChanged();
}

QString Router::lockOwner(int output) const {
    // The program's lock is reported even if a client entry exists for the same output, which can
    // happen when setLocked locks an output a client already holds.
    if (names_.isLocked(output)) return ProgramOwner;
    return clientLocks_.value(output);
}

bool Router::isLockedFor(int output, const QString& owner) const {
    const QString holder = lockOwner(output);
    // The program's lock stops every asker; a client's lock stops everyone but that owner.
    // Example: client A holds output 5; owner A passes, and the program's switches (empty owner)
    // are stopped.
    return !holder.isEmpty() && (holder == ProgramOwner || holder != owner);
}

bool Router::setClientLock(int output, const QString& owner, bool locked) {
    // Empty and ProgramOwner names are rejected, so a client lock can never be mistaken for the
    // program's or for no lock.
    if (owner.isEmpty() || owner == ProgramOwner || output < 1 || output > PortNames::MaxPort)
        return false;
    const QString holder = lockOwner(output);
    if (!holder.isEmpty() && holder != owner) return false;
    // Already in the asked state: success without a signal; e.g. unlocking an output nobody holds
    // returns true.
    if (locked == (holder == owner)) return true;
    if (locked)
        clientLocks_.insert(output, owner);
    else
        clientLocks_.remove(output);
    emit locksChanged();
    return true;
}

bool Router::clearClientLock(int output) {
    // Only the program's lock withstands a forced clear; clearing an output with no client lock
    // still returns true, and locksChanged fires only when an entry was removed.
    if (names_.isLocked(output)) return false;
    if (clientLocks_.remove(output) > 0) emit locksChanged();
    return true;
}

void Router::releaseClientLocks(const QString& owner) {
    bool changed = false;
    for (auto it = clientLocks_.begin(); it != clientLocks_.end();) {
        if (it.value() == owner) {
            // erase returns the next iterator, so the loop advances only when nothing was erased.
            it = clientLocks_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) emit locksChanged();
}

QList<int> Router::lockedOutputs() const {
    // Collected in a set so an output held by both the program and a client appears once; sorted
    // because QSet iteration order is unspecified.
    QSet<int> all = names_.lockedOutputs;
    for (auto it = clientLocks_.cbegin(); it != clientLocks_.cend(); ++it)
        all.insert(it.key());
    QList<int> sorted(all.begin(), all.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

bool Router::isUnknown(int output, bool audio) const {
    // The flag arrays hold Positions + 1 entries with index 0 unused; outputs outside 1..Positions
    // read as known.
    if (output < 1 || output > CrosspointState::Positions) return false;
    return (audio ? unknownAudio_ : unknownVideo_)[static_cast<std::size_t>(output)];
}

int Router::pendingVideo(int output) const {
    // A non-zero result only while the history's expected input differs from state_; once a status
    // reply agrees, the output reads 0.
    const int known = history_->knownVideo(output);
    return known != state_.video(output, dims_.outputs) ? known : 0;
}

int Router::pendingAudio(int output) const {
    const int known = history_->knownAudio(output);
    return known != state_.audio(output, dims_.outputs) ? known : 0;
}

void Router::setLineDown(bool down) {
    if (down == lineDown_) return;
    lineDown_ = down;
    // Only the down-to-up transition sends a query, because routing may have changed while the
    // device was gone.
    if (!down) statusQuery();
}

void Router::setLink(const QString& state, const QString& port) {
    if (state == linkState_ && port == linkPort_) return;
    linkState_ = state;
    linkPort_ = port;
    emit linkChanged();
}

void Router::refuse(SwitchOutcome& outcome, SwitchOutcome::Result result, Origin origin,
                    const QString& text) {
    // A refusal with empty text sets the result silently, as submit does for an empty port list.
    outcome.result = result;
    outcome.message = text;
    if (!text.isEmpty()) emit message(origin, text);
}

void Router::writeState(int output, int input, SwitchMode mode) {
    const int m = dims_.outputs;
    // The input is narrowed to a byte, matching how the matrix reads ports.
    const auto value = static_cast<std::uint8_t>(input);
    const auto at = static_cast<std::size_t>(output);
    if (RoutesVideo(mode)) {
        state_.setVideo(output, m, value);
        // The program's own switch settles a previously ambiguous entry for the planes this mode
        // routes.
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
    SwitchRequest request;
    // A Cell request is not pending, so state_ and the record follow at once.
    request.routes = {{output, input}};
    request.mode = mode;
    request.origin = origin;
    request.shape = SwitchRequest::Shape::Cell;
    return submit(request);
}

SwitchOutcome Router::switchPortList(const QByteArray& text, Origin origin) {
    const PortList list = ParsePortList(text);
    SwitchRequest request;
    request.origin = origin;
    request.shape = SwitchRequest::Shape::PortList;
    request.pending = true;
    // A type of 0 means the text named no type character, and the bytes are then sent without one.
    request.typeless = list.type == 0;
    request.mode = SwitchModeOfType(list.type);
    // The matrix reads each number's low byte: "260 1" is output 4.
    request.routes.reserve(list.numbers.size() / 2);
    // Numbers are taken in pairs and an odd last number is dropped; e.g. "260 1 7" gives the one
    // route (4, 1).
    for (qsizetype i = 0; i + 1 < list.numbers.size(); i += 2)
        request.routes.append({list.numbers[i] & 0xFF, list.numbers[i + 1] & 0xFF});
    return submit(request);
}

SwitchOutcome Router::switchRoutes(const QList<RoutingHistory::Route>& routes, SwitchMode mode,
                                   Origin origin) {
    SwitchRequest request;
    request.routes = routes;
    request.mode = mode;
    request.origin = origin;
    request.shape = SwitchRequest::Shape::Routes;
    return submit(request);
}

SwitchOutcome Router::submit(SwitchRequest request) {
    using Shape = SwitchRequest::Shape;
    SwitchOutcome outcome;
    const Origin origin = request.origin;
    // An explicit actor in the request wins over the ActorScope in force.
    const QString actor = request.actor.isEmpty() ? actor_ : request.actor;
    const SwitchMode mode = request.mode;
    const bool cell = request.shape == Shape::Cell;

    // --- Validate.
    if (request.routes.isEmpty() || (cell && request.routes.size() != 1)) {
        // A typed list without a pair is nothing to say anything about.
        refuse(outcome, SwitchOutcome::Result::NoPairs, origin,
               request.shape == Shape::Routes ? tr("没有预选的切换，未发送命令") : QString());
        return outcome;
    }
    // A port list names bytes the matrix reads as it likes; everything else names ports.
    if (request.shape != Shape::PortList) {
        for (const Route& route : std::as_const(request.routes))
            if (route.output < 1 || route.output > dims_.outputs || route.input < 1 ||
                route.input > dims_.inputs) {
                // Line-down is reported in preference to out-of-range, so the operator learns the
                // more basic reason first.
                if (refusedForLine(outcome, origin)) return outcome;
                refuse(outcome, SwitchOutcome::Result::OutOfRange, origin,
                       tr("端口超出矩阵的范围（%1 × %2），未切换")
                           .arg(dims_.inputs)
                           .arg(dims_.outputs));
                return outcome;
            }
    }

    // --- The line: nobody is told of a route the matrix never heard of.
    if (refusedForLine(outcome, origin)) return outcome;

    // --- Locks, on the output the matrix acts on, at this moment.
    QList<Route> open;
    open.reserve(request.routes.size());
    QStringList named;
    for (const Route& route : std::as_const(request.routes)) {
        // A Cell request is refused outright; other shapes leave the locked route out and name its
        // output once in the message.
        if (isLockedFor(route.output, request.owner)) {
            if (cell) {
                refuse(outcome, SwitchOutcome::Result::Locked, origin,
                       tr("输出%1已锁定，未切换").arg(route.output));
                return outcome;
            }
            if (!outcome.skippedOutputs.contains(route.output)) {
                outcome.skippedOutputs.append(route.output);
                named << QString::number(route.output);
            }
            continue;
        }
        open.append(route);
    }
    // Every route was locked: nothing is sent and all the named outputs are listed.
    if (open.isEmpty()) {
        refuse(outcome, SwitchOutcome::Result::Locked, origin,
               tr("已锁定的输出未切换：%1；未发送命令").arg(named.join(", ")));
        return outcome;
    }

    // --- Bytes: the fewest commands, in the order asked.
    const QByteArray id = deviceIdByte();
    // Typeless port lists send a zero type character instead of the mode's one.
    const char type = request.typeless ? char(0) : SwitchTypeChar(mode);
    // True only when every open route has both ports within LargestTwoDigitPort, the condition for
    // the character-code form.
    const bool twoDigits = [&] {
        return std::all_of(open.begin(), open.end(), [](const Route& r) {
            return r.output <= LargestTwoDigitPort && r.input <= LargestTwoDigitPort;
        });
    }();
    QVarLengthArray<Command, 2> commands;
    // A non-native dialect builds all its own commands; they are marked binary and literal so they
    // go out through write unchanged.
    if (!dialect_->isNative()) {
        if (!dialect_->canSwitch(mode)) {
            refuse(outcome, SwitchOutcome::Result::NoForm, origin,
                   tr("矩阵的协议（%1）没有“%2”这种切换方式，未切换")
                       .arg(dialect_->name(), SwitchModeLabel(mode)));
            return outcome;
        }
        QList<Dialect::Route> routes;
        routes.reserve(open.size());
        for (const Route& route : std::as_const(open))
            routes.append({route.output, route.input});
        for (const QByteArray& bytes : dialect_->switchCommands(routes, mode))
            commands.push_back({bytes, true, true});
    } else if (mode == SwitchMode::VgaOnly) {
        // VGA only exists in the character-code switch alone.
        if (!twoDigits || (request.shape == Shape::Routes && open.size() > 1)) {
            // Chosen together, the routes are told why they cannot go together.
            refuse(outcome, SwitchOutcome::Result::NoVgaForm, origin,
                   request.shape == Shape::Routes || open.size() > 1
                       ? tr("仅VGA方式一次只能执行一个端口号不大于99的切换，未切换")
                       : tr("端口号大于99时不能仅切换VGA，未切换"));
            return outcome;
        }
        for (const Route& route : std::as_const(open))
            commands.push_back({CharSwitchCommand(id, route.output, route.input, type), false});
    } else if (request.shape != Shape::PortList && open.size() == 1) {
        // CellSwitchCommand decides whether the command is binary, so that flag is taken from its
        // result.
        const RouteCommand command = CellSwitchCommand(id, open[0].output, open[0].input, type);
        commands.push_back({command.command, command.binary});
    } else {
        // Routes are split in their order into port lists of MaxNumbers / 2 pairs each; with P
        // pairs per command, 2P + 1 routes make three commands.
        constexpr qsizetype PairsPerCommand = PortList::MaxNumbers / 2;
        for (qsizetype from = 0; from < open.size(); from += PairsPerCommand) {
            PortList list;
            list.type = type;
            for (const Route& route : open.mid(from, PairsPerCommand))
                list.numbers << route.output << route.input;
            commands.push_back({PortListCommand(id, list), true});
        }
    }
    // Some outputs were skipped but others went out: the result stays Sent and the operator still
    // gets the skipped list.
    if (!named.isEmpty()) {
        outcome.message = tr("已锁定的输出未切换：%1").arg(named.join(", "));
        emit message(origin, outcome.message);
    }

    // --- The record: at once, or pending until the matrix's status reply.
    const bool follows = !request.pending;
    // History is told while state_ still holds the routing from before this switch, because
    // writeState below changes it.
    if (request.replay)
        history_->replayed(mode, open, follows);
    else
        history_->recordSwitch(mode, open, follows);
    if (follows)
        for (const Route& route : std::as_const(open))
            writeState(route.output, route.input, mode);

    // Set before sending, so an error line arriving for these bytes is attributed to this origin.
    lastOrigin_ = origin;
    for (const Command& command : std::as_const(commands)) {
        QByteArray bytes = command.text;
        // outcome.bytes carries the decoded form, while non-literal commands are still submitted
        // with their escapes, because the Line's submit takes text commands that way.
        if (!command.binary) DecodeEscapes(bytes);
        outcome.bytes += bytes;
        if (command.literal)
            write(bytes);
        else
            submit(command.text, command.binary);
    }
    outcome.routes = open;

    // --- One history row, and the read-back's expectations.
    SwitchRecord record{origin, type, open, outcome.bytes, actor, {}};
    bool checked = false;
    // A dialect without a routing query gives read-back nothing to compare.
    if (dialect_->isNative() || dialect_->canQuery())
        for (const Route& route : std::as_const(open))
            checked = verifier_->switched(route.output, route.input, type, dims_.inputs,
                                          dims_.outputs) ||
                      checked;
    // An empty verdict means read-back may still judge this switch.
    if (!checked) record.verdict = QStringLiteral("unchecked");
    emit switched(record);

    // --- One announcement.
    if (follows)
        emit routingChanged();
    else
        emit pendingChanged();
    return outcome;
}

SwitchOutcome Router::sendRaw(const QByteArray& text, Origin origin) {
    SwitchOutcome outcome;
    const QByteArray command = Trim(text);
    // An empty command is refused without a message, and before the line-down check.
    if (command.isEmpty()) {
        outcome.result = SwitchOutcome::Result::Empty;
        return outcome;
    }
    if (refusedForLine(outcome, origin)) return outcome;
    // Dialect text is unescaped by the dialect's own rules, and the dialect's line ending is added
    // only if the typed text lacks it.
    if (!dialect_->isNative()) {
        // Typed as the dialect file writes its bytes, and ended as the dialect ends commands.
        outcome.bytes = Dialect::Unescape(command);
        if (!dialect_->ending().isEmpty() && !outcome.bytes.endsWith(dialect_->ending()))
            outcome.bytes += dialect_->ending();
        lastOrigin_ = origin;
        write(outcome.bytes);
        recordCommand(outcome.bytes, origin, actor_);
        return outcome;
    }
    // The outcome shows decoded bytes, while submit gets the trimmed text with escapes; locks are
    // not checked on raw commands.
    outcome.bytes = command;
    DecodeEscapes(outcome.bytes);
    submit(command, false);
    recordCommand(outcome.bytes, origin, actor_);
    return outcome;
}

void Router::noteForeignCommand(const QByteArray& bytes, Origin origin, const QString& actor) {
    // Only recorded; nothing is sent, because the bytes already reached the line by another road.
    recordCommand(bytes, origin, actor);
}

bool Router::recordCommand(const QByteArray& decoded, Origin origin, const QString& actor) {
    // Returns false when the bytes do not parse as a switch, and then nothing is emitted. The
    // record is always marked unchecked and no read-back expectation is registered.
    if (!dialect_->isNative()) {
        const auto read = dialect_->readCommand(decoded);
        if (!read) return false;
        QList<Route> routes;
        for (const auto& [output, input] : read->second)
            routes.append({output, input});
        emit switched({origin, SwitchTypeChar(read->first), routes, decoded, actor,
                       QStringLiteral("unchecked")});
        return true;
    }
    const std::optional<ReadSwitch> read = ReadSwitchCommand(decoded, deviceIdByte());
    if (!read) return false;
    QList<Route> routes;
    for (const auto& [output, input] : read->routes)
        routes.append({output, input});
    // The program did not shape it: its routes are what the matrix will say, not an expectation.
    emit switched({origin, read->type, routes, decoded, actor, QStringLiteral("unchecked")});
    return true;
}

void Router::submit(const QByteArray& command, bool binary, Ask ask) {
    // With no submit callback the command is dropped without a message.
    if (line_.submit) line_.submit(command, binary, ask);
}

void Router::write(const QByteArray& bytes, Ask ask) {
    // Without a write callback the bytes go through submit marked binary, so no escape decoding is
    // applied.
    if (line_.write)
        line_.write(bytes, ask);
    else
        submit(bytes, true, ask);
}

void Router::queryIdentifier() {
    // Only the native dialect has an identifier; elsewhere the routing is what there is to ask.
    if (!dialect_->isNative()) return statusQuery();
    // Uses the same status query as routing, tagged Ask::Identifier so the reply is handled as the
    // identifier answer; the verifier still counts it as a query.
    submit(StatusQueryCommand(), false, Ask::Identifier);
    verifier_->querySent();
}

void Router::queryModel() {
    // Other dialects have no model query, so nothing is sent.
    if (!dialect_->isNative()) return;
    submit(ModelQueryCommand(), false, Ask::Model);
}

void Router::queryRouting() {
    statusQuery();
}

void Router::statusQuery() {
    if (!dialect_->isNative()) {
        const QList<QByteArray> queries = dialect_->queryCommands(dims_.outputs);
        // A dialect with no routing query sends nothing and does not tell the verifier a query
        // went out.
        if (queries.isEmpty()) return;
        for (const QByteArray& query : queries)
            write(query, Ask::Routing);
        verifier_->querySent();
        return;
    }
    submit(StatusQueryCommand(), false, Ask::Routing);
    verifier_->querySent();
}

void Router::setIdentifier() {
    if (!dialect_->isNative()) return;
    // Uses the identifier byte currently cached, so setDeviceIdText must come first to set a new
    // one.
    submit(SetIdCommand(deviceIdByte()), false);
}

void Router::setVerify(bool on) {
    const bool was = verifier_->isEnabled();
    verifier_->setEnabled(on);
    // Off: the marks go, and switches still waiting for a word will never get one.
    if (was && !on) emit verifyChanged();
}

Reply Router::handleReply(const QByteArray& text, bool takeIdentifier) {
    const Reply reply = InterpretReply(text);
    // Replies other than status are returned untouched for the caller to act on.
    if (reply.kind != Reply::Kind::Status) return reply;
    // The reply's single identifier byte becomes the identifier text, which also recomputes the
    // cached byte.
    if (takeIdentifier) setDeviceIdText(QByteArray(1, reply.id));
    // A group that is not a number ends the handling here; the grid keeps its picture, and a
    // read-back waits for a reply that converts.
    const int outputs = dims_.outputs;
    // Can throw on a group that is not a number; groups applied before it stay in state_, and
    // nothing below runs.
    const int groups = ApplyStatusGroups(reply.groups, state_, outputs);
    // Outputs beyond the groups reported, or beyond the matrix, keep their previous unknown flags.
    const int reported = std::min(groups, outputs);
    // Two digits name inputs up to 99; from 100 inputs a group may also mean that plus 100.
    const int ambiguousUpTo = dims_.inputs - 100;
    QList<int> inputs;
    for (int o = 1; o <= reported; ++o) {
        const int input = state_.video(o, outputs);
        const bool unknown = input <= ambiguousUpTo;
        unknownVideo_[static_cast<std::size_t>(o)] = unknown;
        unknownAudio_[static_cast<std::size_t>(o)] = unknown; // audio follows the video entry
        // Ambiguous entries reach the verifier as -1, so they are not compared against what was
        // switched.
        inputs.append(unknown ? -1 : input);
    }
    if (verifier_->isEnabled()) {
        verifier_->statusReported(inputs);
        emit verifyChanged();
    }
    // Called only after state_ holds the reply, so pending routes are judged against the new
    // routing.
    history_->routingReceived();
    emit pendingChanged();
    emit routingChanged();
    return reply;
}

} // namespace ostrel

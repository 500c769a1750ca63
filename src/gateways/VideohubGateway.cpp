#include "VideohubGateway.h"

#include "Logging.h"
#include "protocol/TextUtils.h"
#include "routing/Router.h"
#include "settings/PortNames.h"

#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace ostrel {

namespace {

const QByteArray Ack = QByteArrayLiteral("ACK\n\n");
const QByteArray Nak = QByteArrayLiteral("NAK\n\n");

const QByteArray PreambleHeader = QByteArrayLiteral("PROTOCOL PREAMBLE:");
const QByteArray DeviceHeader = QByteArrayLiteral("VIDEOHUB DEVICE:");
const QByteArray InputLabelsHeader = QByteArrayLiteral("INPUT LABELS:");
const QByteArray OutputLabelsHeader = QByteArrayLiteral("OUTPUT LABELS:");
const QByteArray LocksHeader = QByteArrayLiteral("VIDEO OUTPUT LOCKS:");
const QByteArray RoutingHeader = QByteArrayLiteral("VIDEO OUTPUT ROUTING:");
const QByteArray ConfigurationHeader = QByteArrayLiteral("CONFIGURATION:");
const QByteArray PingHeader = QByteArrayLiteral("PING:");
const QByteArray TakeModeOff = QByteArrayLiteral("Take Mode: false");

// Read-back that never comes (a matrix that does not answer) must not hide a client's route for
// ever: after this long the route the program knows is announced.
constexpr std::chrono::milliseconds ReadBackLimit{3000};

QByteArray preambleBlock() {
    return PreambleHeader + "\nVersion: " + VideohubProtocolVersion + "\n\n";
}

QByteArray configurationBlock() {
    return ConfigurationHeader + "\n" + TakeModeOff + "\n\n";
}

// A port number as clients write it: decimal digits only, no sign, no padding beyond reason.
std::optional<int> portNumber(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "<port> <rest>": the rest is everything after the first space.
std::optional<std::pair<int, QByteArray>> portLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return std::nullopt;
    const auto port = portNumber(QByteArrayView(line).first(space));
    if (!port) return std::nullopt;
    return std::pair{*port, line.mid(space + 1)};
}

// A label a client may store: valid UTF-8 without control characters, no longer than the names
// dialog allows.
std::optional<QString> labelText(const QByteArray& bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError() || PortNames::CutName(text) != text) return std::nullopt;
    return text;
}

} // namespace

// --- Session

VideohubSession::VideohubSession(VideohubGateway& gateway, int id, Sink sink, QString peer)
    : gateway_(gateway), id_(id), sink_(std::move(sink)), peer_(std::move(peer)),
      owner_(QStringLiteral("videohub client %1").arg(id_) +
             (peer_.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(peer_))) {}

VideohubSession::~VideohubSession() {
    gateway_.close(this);
}

QByteArray VideohubSession::prelude() const {
    // A device that is not there is all there is to say.
    if (!gateway_.present()) return preambleBlock() + gateway_.deviceBlock() + "END PRELUDE:\n\n";
    return preambleBlock() + gateway_.deviceBlock() + gateway_.labelsBlock(true) +
           gateway_.labelsBlock(false) + gateway_.locksBlock(id_) + gateway_.routingBlock() +
           configurationBlock() + "END PRELUDE:\n\n";
}

QByteArray VideohubSession::handle(const VideohubBlock& block) {
    if (block.oversized) return Nak;
    const QByteArray& header = block.header;
    const bool asks = block.lines.isEmpty();
    if (header == PingHeader) return asks ? Ack : Nak;
    if (header == PreambleHeader && asks) return Ack + preambleBlock();
    if (header == DeviceHeader && asks) return Ack + gateway_.deviceBlock();
    if (header == ConfigurationHeader) {
        // Take mode is not offered; asking to keep it off is understood.
        const bool off = std::all_of(block.lines.begin(), block.lines.end(),
                                     [](const QByteArray& line) { return line == TakeModeOff; });
        return off ? Ack + configurationBlock() : Nak;
    }
    // Port numbers of a matrix whose dimensions nobody knows yet name nothing.
    if (!gateway_.matrixTold_.dimensions) return Nak;
    if (header == RoutingHeader) return asks ? Ack + gateway_.routingBlock() : routeBlock(block);
    if (header == InputLabelsHeader)
        return asks ? Ack + gateway_.labelsBlock(true) : labelBlock(block, true);
    if (header == OutputLabelsHeader)
        return asks ? Ack + gateway_.labelsBlock(false) : labelBlock(block, false);
    if (header == LocksHeader) return asks ? Ack + gateway_.locksBlock(id_) : lockBlock(block);
    return Nak;
}

QByteArray VideohubSession::routeBlock(const VideohubBlock& block) {
    Router& router = gateway_.router_;
    const int inputs = router.dimensions().inputs;
    const int outputs = router.dimensions().outputs;
    SwitchRequest request;
    for (const QByteArray& line : block.lines) {
        const auto parsed = portLine(line);
        if (!parsed) return Nak;
        const auto input = portNumber(parsed->second);
        const int output = parsed->first;
        if (!input || output >= outputs || *input >= inputs) return Nak;
        request.routes.append({output + 1, *input + 1});
    }
    // A block is one change: a locked output refuses all of it, as the protocol's clients
    // expect, rather than switching the rest.
    for (const Route& route : std::as_const(request.routes))
        if (router.isLockedFor(route.output, owner_)) {
            qCInfo(lcVideohub).noquote()
                << "router-protocol client" << peer_ << "refused: output" << route.output
                << "is locked by" << router.lockOwner(route.output);
            return Nak;
        }
    request.mode = gateway_.options_.level;
    request.origin = Origin::Videohub;
    request.actor = peer_;
    request.owner = owner_;
    request.shape = SwitchRequest::Shape::Routes;
    // Several routes wait for the matrix's own word, as a port list's do.
    request.pending = request.routes.size() > 1;
    const SwitchOutcome outcome = router.submit(request);
    if (!outcome.sent()) {
        qCInfo(lcVideohub).noquote()
            << "router-protocol client" << peer_ << "refused:" << outcome.message;
        return Nak;
    }
    for (const Route& route : outcome.routes)
        gateway_.switchedByClient(route.output - 1);
    gateway_.schedule();
    return Ack;
}

QByteArray VideohubSession::labelBlock(const VideohubBlock& block, bool inputs) {
    Router& router = gateway_.router_;
    const int count = inputs ? router.dimensions().inputs : router.dimensions().outputs;
    PortNames names = router.names();
    QMap<int, QString>& store = inputs ? names.inputs : names.outputs;
    QList<int> ports;
    // Every line is checked before any is stored: a refused line leaves the block unapplied.
    for (const QByteArray& line : block.lines) {
        const auto parsed = portLine(line);
        if (!parsed || parsed->first >= count) return Nak;
        const auto text = labelText(parsed->second);
        if (!text) return Nak;
        if (text->isEmpty())
            store.remove(parsed->first + 1);
        else
            store.insert(parsed->first + 1, *text);
        ports.append(parsed->first);
    }
    // Labels that cannot be kept are refused, rather than shown and gone at the next start.
    const auto& keep = gateway_.options_.keepNames;
    if (keep && names != router.names() && !keep(names)) return Nak;
    router.setNames(names);
    for (const int port : ports)
        (inputs ? gateway_.tellInputLabels_ : gateway_.tellOutputLabels_).insert(port);
    gateway_.schedule();
    return Ack;
}

QByteArray VideohubSession::lockBlock(const VideohubBlock& block) {
    Router& router = gateway_.router_;
    const int outputs = router.dimensions().outputs;
    QList<std::pair<int, char>> changes;
    for (const QByteArray& line : block.lines) {
        const auto parsed = portLine(line);
        if (!parsed || parsed->first >= outputs || parsed->second.size() != 1) return Nak;
        const char action = parsed->second[0];
        if (action != 'O' && action != 'U' && action != 'F') return Nak;
        const int owner = gateway_.lockOwner(parsed->first);
        // The program's own locks are the operator's: no client takes or lifts them.
        if (owner == VideohubGateway::Program) return Nak;
        if (action != 'F' && owner != VideohubGateway::Free && owner != id_) return Nak;
        changes.append({parsed->first, action});
    }
    for (const auto& [output, action] : changes) {
        if (action == 'O')
            router.setClientLock(output + 1, owner_, true);
        else if (action == 'U')
            router.setClientLock(output + 1, owner_, false);
        else
            router.clearClientLock(output + 1);
        gateway_.tellLocks_.insert(output);
    }
    gateway_.schedule();
    return Ack;
}

// --- Gateway

VideohubGateway::VideohubGateway(Router& router, Options options, QObject* parent)
    : QObject(parent), router_(router), options_(std::move(options)) {
    for (const auto signal : {&Router::routingChanged, &Router::pendingChanged,
                              &Router::namesChanged, &Router::locksChanged})
        connect(&router_, signal, this, &VideohubGateway::schedule);
    connect(&router_, &Router::dimensionsChanged, this, [this] {
        retell_ = true;
        schedule();
    });
    connect(&router_, &Router::verifyChanged, this, &VideohubGateway::statusReplied);
    connect(&router_, &Router::switched, this, [this](const SwitchRecord& record) {
        if (matrixTold_.routing) return;
        for (const Route& route : record.routes)
            switched_.insert(route.output);
    });
    connect(&router_, &Router::linkChanged, this, &VideohubGateway::schedule);
    clock_.start();
    readBackLimit_.setSingleShot(true);
    connect(&readBackLimit_, &QTimer::timeout, this, [this] {
        if (awaitingReadBack_.isEmpty()) return;
        qCInfo(lcVideohub) << "no read-back within" << ReadBackLimit.count()
                           << "ms; announcing the routes as sent";
        releaseReadBack(false);
    });
    told_ = current();
    toldPresent_ = present();
}

VideohubGateway::~VideohubGateway() {
    Q_ASSERT(sessions_.empty());
}

std::unique_ptr<VideohubSession> VideohubGateway::open(VideohubSession::Sink sink,
                                                       const QString& peer) {
    std::unique_ptr<VideohubSession> session(
        new VideohubSession(*this, nextId_++, std::move(sink), peer));
    sessions_.push_back(session.get());
    return session;
}

void VideohubGateway::close(VideohubSession* session) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
    // A connection's locks go with it: nobody would be left who could lift them but by force.
    router_.releaseClientLocks(session->owner_);
}

void VideohubGateway::matrixAnswered(const QByteArray& text) {
    MatrixTold told = matrixTold_;
    told.learn(text, router_.dialect());
    toldBefore(told);
}

void VideohubGateway::toldBefore(const MatrixTold& told) {
    const MatrixTold news = matrixTold_.add(told);
    if (news.dimensions || news.routing) schedule();
    if (news.dimensions) emit matrixTold();
}

bool VideohubGateway::present() const {
    return matrixTold_.dimensions && !router_.lineDown();
}

QString VideohubGateway::modelName() const {
    const QByteArray model = router_.model();
    if (!model.isEmpty()) return FromGbk(model);
    return QStringLiteral("Ostrel %1x%2")
        .arg(router_.dimensions().inputs)
        .arg(router_.dimensions().outputs);
}

int VideohubGateway::inputOf(int output) const {
    const int o = output + 1;
    const int pending = router_.pendingVideo(o);
    // Before the matrix's status reply the record is a guess, but for the routes switched here.
    if (pending == 0 &&
        (router_.isUnknown(o, false) || (!matrixTold_.routing && !switched_.contains(o))))
        return -1;
    const int input =
        pending != 0 ? pending : router_.state().video(o, router_.dimensions().outputs);
    return input >= 1 && input <= router_.dimensions().inputs ? input - 1 : -1;
}

int VideohubGateway::lockOwner(int output) const {
    const QString owner = router_.lockOwner(output + 1);
    if (owner.isEmpty()) return Free;
    for (const VideohubSession* session : sessions_)
        if (session->owner_ == owner) return session->id();
    // The program's, or a client's of another road: nobody here lifts it.
    return Program;
}

QString VideohubGateway::label(bool inputs, int port) const {
    const QString name =
        inputs ? router_.names().inputName(port + 1) : router_.names().outputName(port + 1);
    if (!name.isEmpty()) return name;
    return (inputs ? QStringLiteral("Input %1") : QStringLiteral("Output %1")).arg(port + 1);
}

char VideohubGateway::lockLetter(int owner, int viewer) {
    if (owner == Free) return 'U';
    return owner == viewer ? 'O' : 'L';
}

VideohubGateway::Snapshot VideohubGateway::current() const {
    Snapshot now;
    const int inputs = router_.dimensions().inputs;
    const int outputs = router_.dimensions().outputs;
    for (int o = 0; o < outputs; ++o) {
        now.routes.push_back(inputOf(o));
        now.outputLabels.append(label(false, o));
        now.lockOwners.push_back(lockOwner(o));
    }
    for (int i = 0; i < inputs; ++i)
        now.inputLabels.append(label(true, i));
    return now;
}

QByteArray VideohubGateway::deviceBlock() const {
    // A matrix that has not answered yet, or whose device is gone, is not shown as a live router
    // of guessed dimensions: it is not there.
    if (!present()) return DeviceHeader + "\nDevice present: false\n\n";
    const MatrixDimensions& dims = router_.dimensions();
    return DeviceHeader + "\nDevice present: true\nModel name: " + modelName().toUtf8() +
           "\nUnique ID: " + options_.uniqueId +
           "\nVideo inputs: " + QByteArray::number(dims.inputs) +
           "\nVideo processing units: 0\nVideo outputs: " + QByteArray::number(dims.outputs) +
           "\nVideo monitoring outputs: 0\nSerial ports: 0\n\n";
}

QByteArray VideohubGateway::labelsBlock(bool inputs) const {
    const int count = inputs ? router_.dimensions().inputs : router_.dimensions().outputs;
    QByteArray block = inputs ? InputLabelsHeader : OutputLabelsHeader;
    block += '\n';
    for (int port = 0; port < count; ++port)
        block += QByteArray::number(port) + ' ' + label(inputs, port).toUtf8() + '\n';
    return block + '\n';
}

QByteArray VideohubGateway::locksBlock(int viewer) const {
    QByteArray block = LocksHeader + '\n';
    for (int o = 0; o < router_.dimensions().outputs; ++o)
        block += QByteArray::number(o) + ' ' + lockLetter(lockOwner(o), viewer) + '\n';
    return block + '\n';
}

QByteArray VideohubGateway::routingBlock() const {
    QByteArray block = RoutingHeader + '\n';
    // A route the program does not know yet is left out rather than guessed.
    for (int o = 0; o < router_.dimensions().outputs; ++o)
        if (const int input = inputOf(o); input >= 0)
            block += QByteArray::number(o) + ' ' + QByteArray::number(input) + '\n';
    return block + '\n';
}

void VideohubGateway::switchedByClient(int output) {
    if (!router_.verifier().isEnabled()) {
        tellRoutes_.insert(output);
        return;
    }
    // A route switched again keeps the deadline of its first wait.
    if (!awaitingReadBack_.contains(output))
        awaitingReadBack_.insert(output, clock_.elapsed() + ReadBackLimit.count());
    if (!readBackLimit_.isActive()) releaseReadBack(false);
}

void VideohubGateway::statusReplied() {
    // A status reply that answers for every switch before it (or read-back turned off).
    if (!awaitingReadBack_.isEmpty() && !router_.verifier().awaitingQuery()) releaseReadBack(true);
}

void VideohubGateway::releaseReadBack(bool all) {
    const qint64 now = clock_.elapsed();
    qint64 next = -1;
    bool released = false;
    for (auto it = awaitingReadBack_.begin(); it != awaitingReadBack_.end();) {
        if (all || it.value() <= now) {
            tellRoutes_.insert(it.key());
            it = awaitingReadBack_.erase(it);
            released = true;
        } else {
            next = next < 0 ? it.value() : std::min(next, it.value());
            ++it;
        }
    }
    readBackLimit_.stop();
    if (next >= 0) readBackLimit_.start(static_cast<int>(std::max<qint64>(0, next - now)));
    if (released) schedule();
}

void VideohubGateway::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // After the answer to the block in hand: ACK or NAK comes before anything else.
    QTimer::singleShot(0, this, &VideohubGateway::flush);
}

void VideohubGateway::flush() {
    scheduled_ = false;
    const Snapshot now = current();
    const std::vector<VideohubSession*> sessions = sessions_;
    if (toldPresent_ != present()) {
        toldPresent_ = present();
        // Back (or there for the first time): everything, as a client reads it after connecting.
        if (toldPresent_) {
            retell_ = true;
        } else {
            for (VideohubSession* session : sessions)
                session->sink_(deviceBlock());
        }
    }
    // Of a matrix that has said nothing, nothing is told.
    if (!matrixTold_.dimensions) return;
    if (retell_ || now.routes.size() != told_.routes.size() ||
        now.inputLabels.size() != told_.inputLabels.size()) {
        // Other dimensions: every block again, as a client would read them after connecting.
        retell_ = false;
        tellRoutes_.clear();
        tellInputLabels_.clear();
        tellOutputLabels_.clear();
        tellLocks_.clear();
        awaitingReadBack_.clear();
        told_ = current();
        const QByteArray shared = deviceBlock() + labelsBlock(true) + labelsBlock(false);
        for (VideohubSession* session : sessions)
            session->sink_(shared + locksBlock(session->id()) + routingBlock());
        return;
    }

    QByteArray routes;
    for (int o = 0; o < static_cast<int>(now.routes.size()); ++o) {
        if (awaitingReadBack_.contains(o)) continue;
        if (now.routes[o] == told_.routes[o] && !tellRoutes_.contains(o)) continue;
        told_.routes[o] = now.routes[o];
        if (now.routes[o] >= 0)
            routes += QByteArray::number(o) + ' ' + QByteArray::number(now.routes[o]) + '\n';
    }
    tellRoutes_.clear();
    const auto labels = [](const QByteArray& header, const QStringList& now, QStringList& told,
                           QSet<int>& tell) {
        QByteArray lines;
        for (int p = 0; p < now.size(); ++p) {
            if (now[p] == told[p] && !tell.contains(p)) continue;
            told[p] = now[p];
            lines += QByteArray::number(p) + ' ' + now[p].toUtf8() + '\n';
        }
        tell.clear();
        return lines.isEmpty() ? QByteArray() : header + '\n' + lines + '\n';
    };
    const QByteArray shared =
        labels(InputLabelsHeader, now.inputLabels, told_.inputLabels, tellInputLabels_) +
        labels(OutputLabelsHeader, now.outputLabels, told_.outputLabels, tellOutputLabels_);
    QList<int> locks;
    for (int o = 0; o < static_cast<int>(now.lockOwners.size()); ++o) {
        if (now.lockOwners[o] == told_.lockOwners[o] && !tellLocks_.contains(o)) continue;
        told_.lockOwners[o] = now.lockOwners[o];
        locks.append(o);
    }
    tellLocks_.clear();
    const QByteArray routing =
        routes.isEmpty() ? QByteArray() : RoutingHeader + '\n' + routes + '\n';
    if (shared.isEmpty() && locks.isEmpty() && routing.isEmpty()) return;
    for (VideohubSession* session : sessions) {
        QByteArray message = shared;
        if (!locks.isEmpty()) {
            message += LocksHeader + '\n';
            for (const int o : locks)
                message += QByteArray::number(o) + ' ' +
                           lockLetter(now.lockOwners[o], session->id()) + '\n';
            message += '\n';
        }
        session->sink_(message + routing);
    }
}

} // namespace ostrel

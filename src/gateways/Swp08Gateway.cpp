#include "Swp08Gateway.h"

#include "routing/Router.h"

#include <QTimer>
#include <algorithm>

Q_LOGGING_CATEGORY(lcSwp08, "ostrel.swp08", QtInfoMsg)

namespace ostrel {

namespace {
constexpr char ConnectedCommand = 0x04;
constexpr char ExtendedConnectedCommand = char(0x84);
constexpr char ProtectConnectedCommand = 0x0D;
constexpr char ProtectDisconnectedCommand = 0x0F;
constexpr int MaxLevels = 256;

bool operator==(const Swp08Matrix::Protect& a, const Swp08Matrix::Protect& b) {
    return a.holder == b.holder && a.session == b.session && a.device == b.device;
}
} // namespace

std::optional<Swp08Levels> ParseSwp08Levels(const QString& text) {
    Swp08Levels levels;
    const QStringList items = text.split(',');
    if (items.size() > MaxLevels) return std::nullopt;
    for (const QString& item : items) {
        const QString name = item.trimmed().toLower();
        if (name == "-") {
            levels.append(std::nullopt);
            continue;
        }
        const auto mode = SwitchModeFromName(name);
        if (!mode) return std::nullopt;
        levels.append(mode);
    }
    // A level 0 that switches nothing would leave the unmapped levels nothing to answer as.
    if (!levels.first()) return std::nullopt;
    return levels;
}

QString Swp08LevelsText(const Swp08Levels& levels) {
    QStringList names;
    for (const auto& mode : levels)
        names.append(mode ? SwitchModeName(*mode) : QStringLiteral("-"));
    return names.join(',');
}

Swp08Levels DefaultSwp08Levels(const QByteArray& model) {
    const QByteArray kind = model.trimmed().left(3).toUpper();
    if (kind == "VGA" || kind == "RGB") return {SwitchMode::VgaOnly};
    return {SwitchMode::VideoOnly, SwitchMode::AudioOnly};
}

Swp08Gateway::Swp08Gateway(Router& router, Options options, QObject* parent)
    : QObject(parent), router_(router), options_(std::move(options)) {
    for (const auto signal : {&Router::routingChanged, &Router::pendingChanged})
        connect(&router_, signal, this, &Swp08Gateway::schedule);
    connect(&router_, &Router::locksChanged, this, &Swp08Gateway::locksChanged);
    connect(&router_, &Router::switched, this, [this](const SwitchRecord& record) {
        if (matrixTold_.routing) return;
        for (const RoutingHistory::Route& route : record.routes)
            switched_.insert(route.output);
    });
    connect(&router_, &Router::dimensionsChanged, this, [this] {
        // Another matrix: what clients were told no longer holds; they ask again.
        for (auto it = clientProtects_.begin(); it != clientProtects_.end();)
            it = it.key() < outputs() ? std::next(it) : clientProtects_.erase(it);
        told_ = current();
    });
    told_ = current();
}

Swp08Gateway::~Swp08Gateway() {
    Q_ASSERT(sinks_.empty());
}

std::unique_ptr<Swp08Session> Swp08Gateway::open(const QString& address, Sink sink) {
    const int id = nextId_++;
    sinks_.emplace_back(id, std::move(sink));
    owners_.insert(id, QStringLiteral("SW-P-08 client %1").arg(id) +
                           (address.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(address)));
    return std::make_unique<Swp08Session>(*this, id, address,
                                          Swp08Session::Options{options_.nameLength});
}

void Swp08Gateway::close(int session) {
    sinks_.erase(std::remove_if(sinks_.begin(), sinks_.end(),
                                [session](const auto& sink) { return sink.first == session; }),
                 sinks_.end());
    // A connection's protects go with it: nobody would be left who could lift them.
    for (auto it = clientProtects_.begin(); it != clientProtects_.end();)
        it = it->session == session ? clientProtects_.erase(it) : std::next(it);
    router_.releaseClientLocks(owners_.take(session));
}

void Swp08Gateway::matrixAnswered(const QByteArray& text) {
    MatrixTold told = matrixTold_;
    told.learn(text, router_.dialect());
    toldBefore(told);
}

void Swp08Gateway::toldBefore(const MatrixTold& told) {
    // The routes are known now: clients hear of them as of any change.
    if (matrixTold_.add(told).routing) schedule();
}

int Swp08Gateway::inputs() const {
    return router_.dimensions().inputs;
}

int Swp08Gateway::outputs() const {
    return router_.dimensions().outputs;
}

Swp08Levels Swp08Gateway::levels() const {
    return options_.levels.isEmpty() ? DefaultSwp08Levels(router_.model()) : options_.levels;
}

std::optional<SwitchMode> Swp08Gateway::levelMode(int level) const {
    const Swp08Levels all = levels();
    return level >= 0 && level < all.size() ? all[level] : std::nullopt;
}

std::optional<int> Swp08Gateway::source(int output, Signal signal) const {
    const int o = output + 1;
    const bool audio = signal == Signal::Audio;
    const int pending = audio ? router_.pendingAudio(o) : router_.pendingVideo(o);
    if (pending == 0 && router_.isUnknown(o, audio)) return std::nullopt;
    // Before the matrix has told its routing, the record is a guess but for what was switched.
    if (pending == 0 && !matrixTold_.routing && !switched_.contains(o)) return std::nullopt;
    const int m = router_.dimensions().outputs;
    const int input = pending != 0
                          ? pending
                          : (audio ? router_.state().audio(o, m) : router_.state().video(o, m));
    if (input < 1 || input > router_.dimensions().inputs) return std::nullopt;
    return input - 1;
}

QString Swp08Gateway::name(bool input, int port) const {
    return input ? router_.names().inputName(port + 1) : router_.names().outputName(port + 1);
}

Swp08Matrix::Protect Swp08Gateway::protect(int output) const {
    if (const auto it = clientProtects_.constFind(output); it != clientProtects_.cend())
        return {Protect::Holder::Client, it->session, it->device};
    // The program's lock, or a client's of another road: nobody here lifts it.
    if (!router_.lockOwner(output + 1).isEmpty()) return {Protect::Holder::Program, 0, 0};
    return {};
}

bool Swp08Gateway::setProtect(int output, int session, int device, bool on) {
    if (output < 0 || output >= outputs()) return false;
    const Protect now = protect(output);
    // The program's locks are the operator's; another client's protect is that client's.
    if (now.holder == Protect::Holder::Program ||
        (now.holder == Protect::Holder::Client && now.session != session))
        return false;
    // The core's lock table holds it: every other road is kept off the output, this client not.
    if (!router_.setClientLock(output + 1, owners_.value(session), on)) return false;
    tellProtects_.insert(output);
    if (on)
        clientProtects_.insert(output, {session, device});
    else
        clientProtects_.remove(output);
    schedule();
    return true;
}

QList<int> Swp08Gateway::switchRoutes(const QList<Route>& routes, SwitchMode mode,
                                      int session, const QString& client) {
    const QString owner = owners_.value(session);
    // The core refuses them all while the line is down, as any other road's.
    QList<int> refused;
    const auto send = [&](const QList<Route>& part) {
        SwitchRequest request;
        for (const Route& route : part)
            request.routes.append({route.output + 1, route.input + 1});
        request.mode = mode;
        request.origin = Origin::Swp08;
        request.actor = client;
        request.owner = owner;
        request.shape = SwitchRequest::Shape::Routes;
        const SwitchOutcome outcome = router_.submit(request);
        for (const Route& route : part) {
            const bool left = !outcome.sent() || outcome.skippedOutputs.contains(route.output + 1);
            if (left) {
                refused.append(route.output);
                continue;
            }
            if (RoutesVideo(mode)) tellVideo_.insert(route.output);
            if (RoutesAudio(mode)) tellAudio_.insert(route.output);
        }
    };
    // VGA only has no form for several routes: the matrix takes them one by one.
    if (mode == SwitchMode::VgaOnly) {
        for (const Route& route : routes)
            send({route});
    } else {
        send(routes);
    }
    if (!refused.isEmpty())
        qCInfo(lcSwp08).noquote() << "SW-P-08 client" << client << "refused for" << refused.size()
                                  << "of" << routes.size() << "routes";
    schedule();
    return refused;
}

void Swp08Gateway::locksChanged() {
    // A lock lifted elsewhere (the grid, an admin in the browser) ends the client's protect.
    for (auto it = clientProtects_.begin(); it != clientProtects_.end();)
        it = router_.lockOwner(it.key() + 1) == owners_.value(it->session)
                 ? std::next(it)
                 : clientProtects_.erase(it);
    schedule();
}

std::vector<Swp08Gateway::Told> Swp08Gateway::current() const {
    std::vector<Told> now;
    for (int o = 0; o < outputs(); ++o)
        now.push_back({source(o, Signal::Video), source(o, Signal::Audio), protect(o)});
    return now;
}

void Swp08Gateway::schedule() {
    if (scheduled_) return;
    scheduled_ = true;
    // After the answer in hand: a client reads its ACK before anything else.
    QTimer::singleShot(0, this, &Swp08Gateway::announce);
}

void Swp08Gateway::announce() {
    scheduled_ = false;
    const std::vector<Told> now = current();
    if (now.size() != told_.size()) told_.resize(now.size());
    const Swp08Levels all = levels();
    QByteArray out;
    const auto connected = [&](Signal signal, int output, int input) {
        for (int level = 0; level < all.size(); ++level) {
            if (!all[level] || TallySignal(*all[level]) != signal) continue;
            out += swp08::Frame(
                level < 16 && output < 1024 && input < 1024
                    ? swp08::Crosspoint(ConnectedCommand, 0, level, output, input)
                    : swp08::ExtendedCrosspoint(ExtendedConnectedCommand, 0, level, output, input));
        }
    };
    for (int o = 0; o < static_cast<int>(now.size()); ++o) {
        Told& told = told_[static_cast<std::size_t>(o)];
        const Told& is = now[static_cast<std::size_t>(o)];
        if (is.video && (is.video != told.video || tellVideo_.contains(o)))
            connected(Signal::Video, o, *is.video);
        if (is.audio && (is.audio != told.audio || tellAudio_.contains(o)))
            connected(Signal::Audio, o, *is.audio);
        if (!(is.protect == told.protect) || tellProtects_.contains(o)) {
            const bool on = is.protect.holder != Protect::Holder::Nobody;
            const int details = !on ? 0 : is.protect.holder == Protect::Holder::Client ? 1 : 2;
            const int device = is.protect.holder == Protect::Holder::Client ? is.protect.device
                               : on                                         ? swp08::ProgramDevice
                                                                            : 0;
            for (int level = 0; level < std::min<int>(all.size(), 16); ++level)
                if (all[level])
                    out += swp08::Frame(swp08::ProtectMessage(on ? ProtectConnectedCommand
                                                                 : ProtectDisconnectedCommand,
                                                              details, 0, level, o, device));
        }
        told = is;
    }
    tellVideo_.clear();
    tellAudio_.clear();
    tellProtects_.clear();
    if (out.isEmpty()) return;
    const auto sinks = sinks_;
    for (const auto& [id, sink] : sinks)
        sink(out);
}

} // namespace ostrel

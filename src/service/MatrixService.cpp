#include "MatrixService.h"

#include "link/Logging.h"
#include "net/Descriptors.h"
#include "presets/PresetList.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"
#include "settings/RegUtil.h"
#include "settings/WebSettings.h"
#include "web/Logging.h"

#include <algorithm>

namespace ostrel {

namespace {
constexpr std::chrono::milliseconds WebRetry{500};
} // namespace

bool EnsureWebToken(WebSettings& web) {
    if (!web.tokenDigest.isEmpty()) return true;
    const QByteArray token = WebSettings::NewToken();
    web.tokenDigest = WebSettings::Digest(token);
    if (!web.saveTokenStored()) {
        qCCritical(lcWeb).noquote()
            << "cannot store a browser panel token in" << RegUtil::StoreFile()
            << "(make one where the file can be written with "
               "ostrel --server --http-token-reset)";
        return false;
    }
    // Shown this once and never again: the settings file keeps only its digest.
    qCInfo(lcWeb).noquote() << "browser panel token (shown once):" << token;
    return true;
}

MatrixService::MatrixService(const ServerSettings& server, QObject* parent)
    : QObject(parent), serverSettings_(server),
      router_(Router::Line{[this](const QByteArray& command, bool binary,
                                  Ask ask) { link_.SubmitCommand(command, binary, ask); },
                           [this] { return link_.isBusy(); },
                           [this](const QByteArray& bytes, Ask ask) {
                               link_.WriteText(bytes, ask);
                           }}),
      server_(
          ControlServer::PeerWriter([this](const QByteArray& request, const QHostAddress& peer) {
              link_.SendViaSerial(request);
              // A workstation's switch is one of this matrix's switches: recorded with who sent
              // it, on the core's thread.
              QMetaObject::invokeMethod(
                  this,
                  [this, request, address = peer.toString()] {
                      router_.noteForeignCommand(request, Origin::ControlClient, address);
                  },
                  Qt::QueuedConnection);
              if (requestObserver_) requestObserver_(request);
          }),
          [this] { return link_.lastReply(); }),
      panel_(router_) {
    connect(&link_, &MatrixLink::chunkReceived, this,
            [this](const QByteArray& chunk) { handleChunk(chunk); });
    connect(&link_, &MatrixLink::answerFetched, this, [this](const QByteArray& answer, Ask ask) {
        handleChunk(answer, ask == Ask::Identifier);
    });
    connect(this, &MatrixService::received, this,
            [this](const QByteArray& text) { matrixTold_.learn(text, router_.dialect()); });
    connect(&link_, &MatrixLink::portStateChanged, this, &MatrixService::updateLinkState);
    connect(&link_, &MatrixLink::portWaiting, this, &MatrixService::updateLinkState);
    // A refusal reaches whoever asked in their own form; the log hears of it once, here.
    connect(&router_, &Router::message, this, [](Origin origin, const QString& text) {
        qCInfo(lcServer).noquote() << OriginName(origin) + ":" << text;
    });
    webRetry_.setSingleShot(true);
    webRetry_.setInterval(WebRetry);
    connect(&webRetry_, &QTimer::timeout, this, &MatrixService::retryWeb);
}

MatrixService::~MatrixService() {
    mqtt_.reset();
    swp08_.reset();
    swp08Gateway_.reset();
    stopVideohub();
    web_.reset();
    server_.stop();
}

bool MatrixService::startServing() {
    // A service manager starts the program with 1024 open files at most; the hard limit is
    // usually far higher, and every client of every listener costs one.
    static const long openFiles = Descriptors::RaiseSoftLimit();
    Q_UNUSED(openFiles);
    if (!server_.isListening() && !startControlServer()) return false;
    if (webOptions_ && !web_ && !startWeb()) webRetry_.start();
    if (videohubOptions_ && !videohub_) startVideohub();
    if (swp08Options_ && !swp08_) startSwp08();
    return true;
}

bool MatrixService::startControlServer() {
    if (!server_.start(serverSettings_)) return false;
    // Its protocol has no sign-in, so the address and --allow are the only guard.
    const QHostAddress& bind = serverSettings_.bind;
    if (serverSettings_.allow.isEmpty() &&
        (bind == QHostAddress(QHostAddress::AnyIPv4) || bind == QHostAddress(QHostAddress::Any) ||
         bind == QHostAddress(QHostAddress::AnyIPv6)))
        qCWarning(lcServer).noquote()
            << "the control server listens on every address without --allow: anyone who can "
               "reach port" << server_.port() << "can switch the matrix";
    return true;
}

void MatrixService::stopServing() {
    server_.stop();
    webRetry_.stop();
    stopVideohub();
    swp08_.reset();
    swp08Gateway_.reset();
    if (web_) {
        web_.reset();
        qCInfo(lcWeb) << "browser panel closed with the control server";
    }
}

bool MatrixService::openHistory(const SwitchHistory::Options& options) {
    if (history_) return history_->isAvailable();
    history_ = std::make_unique<SwitchHistory>(options);
    const bool open = history_->open();
    connect(&router_, &Router::switched, history_.get(), [this](const SwitchRecord& record) {
        const quint64 ticket = history_->append(record);
        if (!record.verdict.isEmpty()) return;
        awaitingVerdict_.append({ticket, record.routes});
        // A matrix that never answers must not make the list grow for ever.
        while (awaitingVerdict_.size() > MaxAwaitingVerdicts)
            history_->setVerdict(awaitingVerdict_.takeFirst().first, QStringLiteral("unchecked"));
    });
    // Once every switch before it has been answered for, the read-back's mismatches say which
    // of them the matrix did not carry out; a route whose status group may name two inputs
    // cannot be told either way.
    connect(&router_, &Router::verifyChanged, history_.get(), [this] {
        if (awaitingVerdict_.isEmpty()) return;
        if (!router_.verifier().isEnabled()) {
            for (const auto& awaiting : std::as_const(awaitingVerdict_))
                history_->setVerdict(awaiting.first, QStringLiteral("unchecked"));
            awaitingVerdict_.clear();
            return;
        }
        if (router_.verifier().awaitingQuery()) return;
        const QList<RouteMismatch> mismatches = router_.verifier().mismatches();
        for (const auto& [ticket, routes] : std::as_const(awaitingVerdict_)) {
            const bool missed = std::any_of(routes.begin(), routes.end(), [&](const auto& r) {
                return std::any_of(mismatches.begin(), mismatches.end(), [&](const auto& m) {
                    return m.output == r.output && m.asked == r.input;
                });
            });
            const bool ambiguous = std::any_of(routes.begin(), routes.end(), [&](const auto& r) {
                return router_.isUnknown(r.output, false);
            });
            history_->setVerdict(ticket, missed      ? QStringLiteral("mismatch")
                                         : ambiguous ? QStringLiteral("ambiguous")
                                                     : QStringLiteral("ok"));
        }
        awaitingVerdict_.clear();
    });
    panel_.setHistory(history_.get());
    return open;
}

void MatrixService::setPresets(const PresetList* presets) {
    presets_ = presets;
    panel_.setPresets(presets);
    if (mqtt_) mqtt_->setPresets(presets);
}

bool MatrixService::startMqtt(const MqttBridge::Options& options, QString* error) {
    auto bridge = std::make_unique<MqttBridge>(router_, options);
    bridge->setPresets(presets_);
    // What the matrix has said makes its dimensions and routing known; queued: read by then.
    connect(this, &MatrixService::received, &bridge->session(), &MqttSession::matrixAnswered,
            Qt::QueuedConnection);
    bridge->session().matrixAnswered(link_.lastReply());
    if (!bridge->start(error)) return false;
    mqtt_ = std::move(bridge);
    return true;
}

void MatrixService::setWebOptions(const std::optional<WebServer::Options>& options) {
    webOptions_ = options;
    // Turned off, or moved to another port: the running panel closes; a moved one starts below.
    if (!webOptions_ || (web_ && web_->port() != webOptions_->listen.port)) {
        webRetry_.stop();
        web_.reset();
    }
    if (webOptions_ && server_.isListening() && !web_ && !startWeb()) webRetry_.start();
}

void MatrixService::replaceWebToken(const QByteArray& digest,
                                    const std::optional<QByteArray>& adminDigest) {
    if (!webOptions_) return;
    webOptions_->api.tokenDigest = digest;
    if (adminDigest) webOptions_->api.adminTokenDigest = *adminDigest;
    if (!web_) return;
    webOptions_->listen.port = web_->port();
    web_.reset();
    if (!startWeb()) webRetry_.start();
}

bool MatrixService::startWeb() {
    if (web_) return true;
    if (!webOptions_) return false;
    auto web = std::make_unique<WebServer>(panel_, *webOptions_);
    if (!web->start()) return false;
    web_ = std::move(web);
    emit webListening(web_->port());
    return true;
}

void MatrixService::setVideohubOptions(const std::optional<VideohubOptions>& options) {
    stopVideohub();
    videohubOptions_ = options;
    if (videohubOptions_ && server_.isListening()) startVideohub();
}

bool MatrixService::startVideohub() {
    if (videohub_) return true;
    if (!videohubOptions_) return false;
    auto gateway = std::make_unique<VideohubGateway>(router_, videohubOptions_->gateway);
    // Clients are shown the matrix once it has said its dimensions; queued: read by then.
    connect(this, &MatrixService::received, gateway.get(), &VideohubGateway::matrixAnswered,
            Qt::QueuedConnection);
    gateway->toldBefore(matrixTold_);
    auto server = std::make_unique<VideohubServer>(*gateway, videohubOptions_->server);
    if (!server->start()) return false;
    gateway_ = std::move(gateway);
    videohub_ = std::move(server);
    emit videohubListening(videohub_->port());
    if (videohubOptions_->advertise) {
        advertiser_ = std::make_unique<DnsSdAdvertiser>();
        advertiseVideohub();
        // The default name carries the model, which the matrix tells after the start.
        if (videohubOptions_->name.isEmpty()) {
            connect(&router_, &Router::dimensionsChanged, advertiser_.get(),
                    [this] { advertiseVideohub(); });
            connect(gateway_.get(), &VideohubGateway::matrixTold, advertiser_.get(),
                    [this] { advertiseVideohub(); });
        }
    }
    return true;
}

void MatrixService::setSwp08Options(const std::optional<Swp08Options>& options) {
    swp08_.reset();
    swp08Gateway_.reset();
    swp08Options_ = options;
    if (swp08Options_ && server_.isListening()) startSwp08();
}

bool MatrixService::startSwp08() {
    if (swp08_) return true;
    if (!swp08Options_) return false;
    auto gateway = std::make_unique<Swp08Gateway>(router_, swp08Options_->gateway);
    // Routes are reported once the matrix has told them; queued: read by then.
    connect(this, &MatrixService::received, gateway.get(), &Swp08Gateway::matrixAnswered,
            Qt::QueuedConnection);
    gateway->toldBefore(matrixTold_);
    auto server = std::make_unique<Swp08Server>(*gateway, swp08Options_->server);
    if (!server->start()) return false;
    swp08Gateway_ = std::move(gateway);
    swp08_ = std::move(server);
    return true;
}

void MatrixService::advertiseVideohub() {
    const QString name =
        !videohubOptions_->name.isEmpty()
            ? videohubOptions_->name
            : DefaultInstanceName(gateway_->dimensionsTold() ? gateway_->modelName() : QString());
    if (name == advertisedName_) return;
    advertisedName_ = name;
    advertiser_->advertise(
        VideohubService(name, videohub_->port(), videohubOptions_->gateway.uniqueId));
}

void MatrixService::stopVideohub() {
    advertiser_.reset();
    advertisedName_.clear();
    videohub_.reset(); // its sessions before the gateway they belong to
    gateway_.reset();
}

void MatrixService::retryWeb() {
    if (!server_.isListening() || web_) return;
    if (!startWeb()) webRetry_.start();
}

void MatrixService::handleChunk(const QByteArray& chunk, bool takeIdentifier) {
    const QByteArray text = ReplyText(chunk);
    link_.setLastReply(text);
    emit received(text);
    if (!router_.isNative()) {
        for (const QByteArray& line : router_.readDialectReplies(text)) {
            // Shown raw in the traffic view already; the log hears of each text once, and of
            // a matrix that keeps saying new things it cannot read, not without end.
            if (unreadLogged_.contains(line) || unreadLogged_.size() > MaxUnreadLogged) continue;
            unreadLogged_.insert(line);
            qCWarning(lcServer).noquote()
                << QStringLiteral("reply not read by dialect %1: %2")
                       .arg(router_.dialect().name(), QString::fromLatin1(line));
            if (unreadLogged_.size() > MaxUnreadLogged)
                qCWarning(lcServer).noquote() << "further unread replies are not logged";
        }
        return;
    }
    // Two replies close together arrive as one chunk: each is understood on its own, the
    // chunk as a whole stays the last reply.
    const QList<QByteArray> replies = SplitReplies(text);
    for (const QByteArray& reply : replies)
        interpret(reply, takeIdentifier);
}

void MatrixService::interpret(const QByteArray& text, bool takeIdentifier) {
    // A reply that does not convert ends its handling here and is reported; the error is not
    // let out, since it would unwind through the serial port's own receive code.
    try {
        const Reply reply = router_.handleReply(text, takeIdentifier);
        if (reply.kind == Reply::Kind::Model) {
            emit modelReported(reply.model);
            router_.setMatrixKind(reply.model);
        }
        lastFailedReply_.clear();
    } catch (const ConvertError& e) {
        // While polling, the same failure comes back at every poll.
        const bool again = router_.poller().seconds() > 0 && text == lastFailedReply_;
        lastFailedReply_ = text;
        emit replyNotUnderstood(FromGbk(QByteArray(e.what())), again);
    }
}

bool MatrixService::useDialect(const QString& nameOrPath, bool keepSpeed, QString* error) {
    std::shared_ptr<const Dialect> dialect =
        nameOrPath.isEmpty() ? Dialect::Native() : Dialect::Load(nameOrPath, error);
    if (!dialect) return false;
    const LineSettings line = dialect->line();
    link_.comm().setFraming(line.dataBits, line.parity, line.stopBits);
    if (!dialect->isNative() && !keepSpeed) link_.setBaudRate(line.baud);
    if (!dialect->isNative())
        qCInfo(lcServer).noquote() << QStringLiteral("the matrix speaks dialect %1 (line %2)")
                                          .arg(dialect->name(), line.text());
    unreadLogged_.clear();
    router_.setDialect(std::move(dialect));
    return true;
}

void MatrixService::updateLinkState() {
    const bool serialLink = link_.serialLink();
    const QString state = !serialLink             ? QStringLiteral("closed")
                          : link_.isPortOpen()     ? QStringLiteral("open")
                          : link_.isReconnecting() ? QStringLiteral("waiting")
                                                   : QStringLiteral("closed");
    router_.setLineDown(serialLink && link_.isDeviceGone());
    router_.setLink(state, link_.portName());
}

} // namespace ostrel

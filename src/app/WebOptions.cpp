#include "WebOptions.h"

#include "CommandLine.h"
#include "service/MatrixService.h"
#include "settings/VideohubSettings.h"
#include "settings/WebSettings.h"

#include <QDebug>

namespace ostrel {

std::optional<WebServer::Options> WebOptionsFor(const Options& options, WebSettings& web,
                                                const QString& language) {
    const int port = options.httpPort >= 0 ? options.httpPort : web.port;
    if (port < 0 || !EnsureWebToken(web)) return std::nullopt;
    WebServer::Options result;
    result.listen = options.serverSettings;
    result.listen.port = static_cast<quint16>(port);
    result.api.tokenDigest = web.tokenDigest;
    result.api.adminTokenDigest = web.adminTokenDigest;
    result.api.raw = options.httpRaw;
    result.api.language = language;
    result.trustedProxies = options.trustedProxies;
    if (result.trustedProxies.isEmpty()) {
        for (const QString& text : web.trustedProxies) {
            QHostAddress address;
            if (address.setAddress(text)) result.trustedProxies.append(address);
            else qWarning().noquote() << "[web] TrustedProxies: '" + text + "' is not an address";
        }
    }
    return result;
}

std::optional<WebServer::Options> WindowWebOptions(const Options& options,
                                                   const QString& language) {
    WebSettings web = WebSettings::loadStored();
    return WebOptionsFor(options, web, language);
}

std::optional<MatrixService::VideohubOptions> VideohubOptionsFor(const Options& options) {
    VideohubSettings stored = VideohubSettings::loadStored();
    if (!options.videohub && stored.port < 0) return std::nullopt;
    const int port = options.videohubPort >= 0 ? options.videohubPort
                     : stored.port >= 0        ? stored.port
                                               : VideohubServer::DefaultPort;
    stored.ensureUniqueId();
    MatrixService::VideohubOptions result;
    result.server.listen = options.serverSettings;
    result.server.listen.port = static_cast<quint16>(port);
    VideohubServer::Limits& limits = result.server.limits;
    if (const int perAddress =
            options.videohubPerAddress > 0 ? options.videohubPerAddress : stored.perAddress;
        perAddress > 0)
        limits.perAddress = perAddress;
    if (const int idle =
            options.videohubIdleSeconds >= 0 ? options.videohubIdleSeconds : stored.idleSeconds;
        idle >= 0)
        limits.idle = std::chrono::seconds(idle);
    result.gateway.level = stored.videoOnly ? SwitchMode::VideoOnly : SwitchMode::All;
    result.gateway.uniqueId = stored.uniqueId;
    result.name = !options.instanceName.isEmpty() ? options.instanceName : stored.name;
    return result;
}

} // namespace ostrel

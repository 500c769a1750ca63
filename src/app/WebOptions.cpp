#include "WebOptions.h"

#include "CommandLine.h"
#include "service/MatrixService.h"
#include "settings/Swp08Settings.h"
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

std::optional<MatrixService::Swp08Options> Swp08OptionsFor(const Options& options) {
    const Swp08Settings stored = Swp08Settings::loadStored();
    if (!options.swp08 && stored.port < 0) return std::nullopt;
    MatrixService::Swp08Options result;
    result.server.listen = options.serverSettings;
    result.server.listen.port = static_cast<quint16>(options.swp08Port >= 0 ? options.swp08Port
                                                     : stored.port >= 0     ? stored.port
                                                                            : Swp08Server::DefaultPort);
    if (!stored.levels.isEmpty()) {
        if (const auto levels = ParseSwp08Levels(stored.levels))
            result.gateway.levels = *levels;
        else
            qCWarning(lcSwp08).noquote()
                << "[swp08] Levels" << stored.levels
                << "does not read (names video, audio, vga, all or - per level, level 0 first); "
                   "the default levels apply";
    }
    result.gateway.nameLength = stored.nameLength;
    return result;
}

} // namespace ostrel

#include "WebOptions.h"

#include "CommandLine.h"
#include "service/MatrixService.h"
#include "settings/WebSettings.h"

namespace ostrel {

std::optional<WebServer::Options> WebOptionsFor(const Options& options, WebSettings& web,
                                                const QString& language) {
    const int port = options.httpPort >= 0 ? options.httpPort : web.port;
    if (port < 0 || !EnsureWebToken(web)) return std::nullopt;
    WebServer::Options result;
    result.listen = options.serverSettings;
    result.listen.port = static_cast<quint16>(port);
    result.api.tokenDigest = web.tokenDigest;
    result.api.raw = options.httpRaw;
    result.api.language = language;
    return result;
}

std::optional<WebServer::Options> WindowWebOptions(const Options& options,
                                                   const QString& language) {
    WebSettings web = WebSettings::loadStored();
    return WebOptionsFor(options, web, language);
}

} // namespace ostrel

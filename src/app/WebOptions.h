#pragma once

#include "service/MatrixService.h"
#include "web/WebServer.h"

#include <QString>
#include <optional>

namespace ostrel {

struct Options;
struct WebSettings;

// What the command line and the settings ask of the browser panel, in either mode: nothing when
// it is off, or when its token cannot be stored (the token is made and stored when the settings
// hold none).
std::optional<WebServer::Options> WebOptionsFor(const Options& options, WebSettings& web,
                                                const QString& language);
// The same from the stored settings, for the window.
std::optional<WebServer::Options> WindowWebOptions(const Options& options, const QString& language);

// The router-protocol listener's options from the command line and [videohub]: nothing when
// neither asks for it. Makes and stores the listener's unique identifier on first use.
std::optional<MatrixService::VideohubOptions> VideohubOptionsFor(const Options& options);

// The SW-P-08 listener's options from the command line and [swp08]: nothing when neither asks
// for it. Levels that do not read are logged and the default ones taken.
std::optional<MatrixService::Swp08Options> Swp08OptionsFor(const Options& options);

} // namespace ostrel

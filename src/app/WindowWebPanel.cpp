#include "WindowWebPanel.h"

#include "CommandLine.h"
#include "Form1.h"
#include "PresetPage.h"
#include "RoutingHistory.h"
#include "SettingsPage.h"
#include "protocol/MatrixKind.h"
#include "protocol/TextUtils.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"
#include "settings/WebSettings.h"
#include "web/Logging.h"

#include <QComboBox>

#include <algorithm>

namespace ostrel {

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

std::optional<WebServer::Options> WindowWebOptions(const Options& options,
                                                   const QString& language) {
    WebSettings web = WebSettings::loadStored();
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

WindowWebPanel::WindowWebPanel(TForm1& form, WebServer::Options options, QObject* parent)
    : QObject(parent), form_(form), options_(std::move(options)),
      panel_([this](const QByteArray& command, bool binary) {
          form_.link().SubmitCommand(command, binary);
      }) {
    panel_.setSwitched(
        [this](int output, int input, SwitchMode mode) { switched(output, input, mode); });
    // The preset page's own switch: the same bytes, and undo can take it back.
    panel_.setRecall([this](const QByteArray& routing) { form_.SwitchByPortList(routing); });
    connect(&fast_, &QTimer::timeout, this, &WindowWebPanel::follow);
    connect(&slow_, &QTimer::timeout, this, &WindowWebPanel::followSlowly);
    fast_.start(FollowInterval);
    slow_.start(SlowFollowInterval);
    followSlowly();
}

WindowWebPanel::~WindowWebPanel() = default;

void WindowWebPanel::switched(int output, int input, SwitchMode mode) {
    // The window's record changes as for a click on its grid in that mode, undo included.
    form_.routingHistory().recordSwitch(mode == SwitchMode::All         ? SwitchSignals::Both
                                        : mode == SwitchMode::AudioOnly ? SwitchSignals::Audio
                                                                        : SwitchSignals::Video,
                                        {{output, input}}, true);
    CrosspointState& state = form_.crosspointState();
    const int m = systemData().Outputs();
    const auto value = static_cast<std::uint8_t>(input);
    if (mode != SwitchMode::AudioOnly) state.setVideo(output, m, value);
    if (mode == SwitchMode::All || mode == SwitchMode::AudioOnly) state.setAudio(output, m, value);
    form_.RebuildCrosspointPanel();
    form_.RecordSwitch(output, input, SwitchTypeChar(mode));
}

void WindowWebPanel::follow() {
    if (!server_) return;
    const MatrixDimensions dims{systemData().Inputs(), systemData().Outputs()};
    panel_.setDimensions(dims, Trim(ToGbk(form_.settingsPage().ComboBox_MtrxKind->currentText())));
    panel_.setDeviceIdText(form_.settingsPage().DeviceIdText());
    const CrosspointState& window = form_.crosspointState();
    const CrosspointState& shown = panel_.routing();
    for (int position = 1; position <= CrosspointState::Positions; ++position) {
        if (window.at(position) != shown.at(position)) {
            panel_.setRouting(window);
            break;
        }
    }
}

void WindowWebPanel::followSlowly() {
    const bool serving = form_.server().isListening();
    if (serving && !server_) {
        auto server = std::make_unique<WebServer>(panel_, options_);
        if (!server->start()) {
            // Tried again at the next look, as the window's own server is.
            return;
        }
        server_ = std::move(server);
        qCInfo(lcWeb).noquote() << "browser panel on port" << server_->port();
    } else if (!serving && server_) {
        server_.reset();
        qCInfo(lcWeb) << "browser panel closed with the control server";
    }
    if (!server_) return;

    const QList<PresetEntry>& presets = form_.presetPage().presetList().entries();
    if (presets != panel_.presets()) panel_.setPresets(presets);
    const PortNames& names = form_.portNames();
    if (names.inputs != panel_.names().inputs || names.outputs != panel_.names().outputs ||
        names.lockedOutputs != panel_.names().lockedOutputs)
        panel_.setNames(names);
    MatrixLink& link = form_.link();
    const QString state = !systemData().SerialLink() ? QStringLiteral("closed")
                          : link.isPortOpen()        ? QStringLiteral("open")
                          : link.isReconnecting()    ? QStringLiteral("waiting")
                                                     : QStringLiteral("closed");
    panel_.setLink(state, link.portName());
}

} // namespace ostrel

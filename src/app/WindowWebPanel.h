#pragma once

#include "web/WebPanel.h"
#include "web/WebServer.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class TForm1;
struct Options;
struct WebSettings;

// The browser panel beside the window's control server: it listens while "作为矩阵控制服务器" is
// on. Browsers see what the window's grid shows, and their taps and recalls take the window's own
// road (SubmitCommand, the preset page's switch), so the grid, the traffic views, the read-back
// and undo follow them as they follow a click. The window is looked at rather than changed: the
// panel follows its routing at a short interval and its presets, names and link at a longer one.
class WindowWebPanel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds FollowInterval{40};
    static constexpr std::chrono::milliseconds SlowFollowInterval{500};

    WindowWebPanel(TForm1& form, WebServer::Options options, QObject* parent = nullptr);
    ~WindowWebPanel() override;

    bool isListening() const { return server_ != nullptr; }
    quint16 port() const { return server_ ? server_->port() : 0; }
    WebPanel& panel() { return panel_; }

private:
    void follow();
    void followSlowly();
    void switched(int output, int input, SwitchMode mode);

    TForm1& form_;
    WebServer::Options options_;
    WebPanel panel_;
    std::unique_ptr<WebServer> server_;
    QTimer fast_;
    QTimer slow_;
};

// Makes, stores and logs (once) the browser panel's token when the settings hold none. False,
// with the reason logged, when the settings file cannot be written.
bool EnsureWebToken(WebSettings& web);

// What the command line and the settings ask of the browser panel in window mode: nothing when
// it is off, or when its token cannot be stored.
std::optional<WebServer::Options> WindowWebOptions(const Options& options, const QString& language);

} // namespace ostrel

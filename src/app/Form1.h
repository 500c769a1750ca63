#pragma once

#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "link/RoutingPoller.h"
#include "protocol/Commands.h"
#include "protocol/CrosspointState.h"
#include "routing/Router.h"
#include "service/MatrixService.h"
#include "service/SessionState.h"
#include "settings/PortNames.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

class QShortcut;
class QTabWidget;

namespace ostrel {

class AboutPage;
class ControlPage;
class CrosspointPage;
class HistoryDialog;
class PresetPage;
class SettingsPage;
class StatusLine;

// The main window: composes the five pages, the status bar and the non-visual parts, and runs
// the start-up and shutdown sequences. Operations that span pages live here.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program name.
    // `server` is how the control server listens when its check box is on. `dialect` is the
    // dialect the command line chose for the matrix; empty: the stored one.
    explicit TForm1(const QStringList& arguments = {}, const ServerSettings& server = {},
                    const QString& dialect = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    MatrixService& service() { return service_; }
    // The settings record as read at start, which FormClose writes back.
    const SessionState& session() const { return session_; }
    Router& router() { return service_.router(); }
    MatrixLink& link() { return service_.link(); }
    RoutingPoller& poller() { return router().poller(); }
    SwitchVerifier& verifier() { return router().verifier(); }
    ControlServer& server() { return service_.server(); }
    CrosspointState& crosspointState() { return router().state(); }
    StatusLine& statusLine() { return *StatusLine_; }
    ControlPage& controlPage() { return *page0_; }
    CrosspointPage& crosspointPage() { return *page1_; }
    PresetPage& presetPage() { return *page2_; }
    SettingsPage& settingsPage() { return *page3_; }
    AboutPage& aboutPage() { return *page4_; }
    QTabWidget& pageControl() { return *PageControl1; }

    // The core's dimensions and model from a model text, and the selectors and the grid after
    // them; raises ConvertError for a bad text, and then nothing changes.
    void ApplyMatrixKind(const QByteArray& text);
    // The selectors' limits and the grid after the core's dimensions.
    void FollowDimensions();
    void RebuildCrosspointPanel();
    // Asks the matrix for its routing once, as soon as the link can carry the query.
    void QueryRoutingOnceOpen();
    // Records, shows and interprets one received chunk.
    void HandleReply(const QByteArray& chunk);
    // Binary switch from a text of output-input port pairs (the port-list field); pairs of
    // locked outputs are left out (and named in panel 2), and nothing goes out when no pair is
    // left.
    void SwitchByPortList(const QByteArray& text);

    // The installation's port names and output locks; setting them shows them everywhere and
    // keeps them in the settings file.
    const PortNames& portNames() const { return service_.router().names(); }
    void setPortNames(const PortNames& names) { router().setNames(names); }
    // Undo and redo of the program's own switches.
    RoutingHistory& routingHistory() { return router().history(); }
    void showStatus(const QString& text);

    // How the control server listens: port 64710 on every IPv4 address unless the command line
    // or OSTREL_SERVER_PORT said otherwise.
    const ServerSettings& serverSettings() const { return service_.serverSettings(); }

    // The history of switches in a table of its own window ("历史记录…").
    void ShowHistory();
    HistoryDialog* historyDialog();

    void FormClose();
    // Shows the hint of the control under the pointer in status panel 2.
    void DisplayHint(const QString& hint);

    // The designed, fixed size; zoomed, the window may grow beyond it (never shrink).
    static constexpr int DesignedWidth = 692, DesignedHeight = 466;
    // Zoom on: the window may be resized and maximised, at the size it had when last zoomed.
    // Off: the designed fixed size again.
    void SetZoomedWindow(bool zoomed);
    // What the window says when its settings cannot be stored in `file` at shutdown.
    static QString SettingsNotStoredText(const QString& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void storeZoomedWindow();
    bool zoomedShown_ = false; // the window is in its zoomed, resizable state
    void FormCreate(const QStringList& arguments);
    void buildWindow();
    void wireRouter();
    void wireUndo();
    // Marks on the grid and the text of Label_Verify from the read-back's mismatches; the
    // marks are drawn by the next rebuild.
    void ShowVerifyResult();

    MatrixService service_;
    SessionState session_;       // the settings record as read at start; written at FormClose
    bool applyingModel_ = false; // the model field's own change: it follows the core itself
    QShortcut* undoShortcut_ = nullptr;
    QShortcut* redoShortcut_ = nullptr;

    QTabWidget* PageControl1 = nullptr;
    StatusLine* StatusLine_ = nullptr;
    ControlPage* page0_ = nullptr;
    CrosspointPage* page1_ = nullptr;
    PresetPage* page2_ = nullptr;
    SettingsPage* page3_ = nullptr;
    AboutPage* page4_ = nullptr;
    bool closed_ = false;
    QPointer<HistoryDialog> historyDialog_;
};

} // namespace ostrel

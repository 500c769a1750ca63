#pragma once

#include "link/ControlServer.h"
#include "link/MatrixLink.h"
#include "link/RoutingPoller.h"
#include "protocol/Commands.h"
#include "protocol/CrosspointState.h"
#include "settings/PortNames.h"

#include <QStringList>
#include <QWidget>
#include <memory>

class QShortcut;
class QTabWidget;

namespace ostrel {

class AboutPage;
class ControlPage;
class CrosspointPage;
class PresetPage;
class RoutingHistory;
class SettingsPage;
class StatusLine;
class SwitchVerifier;

// The main window: composes the five pages, the status bar and the non-visual parts, and runs
// the start-up and shutdown sequences. Operations that span pages live here.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `arguments` are the command-line arguments after the program name.
    // `server` is how the control server listens when its check box is on.
    explicit TForm1(const QStringList& arguments = {}, const ServerSettings& server = {},
                    QWidget* parent = nullptr);
    ~TForm1() override;

    MatrixLink& link() { return link_; }
    RoutingPoller& poller() { return *poller_; }
    SwitchVerifier& verifier() { return *verifier_; }
    ControlServer& server() { return *server_; }
    CrosspointState& crosspointState() { return state_; }
    StatusLine& statusLine() { return *StatusLine_; }
    ControlPage& controlPage() { return *page0_; }
    CrosspointPage& crosspointPage() { return *page1_; }
    PresetPage& presetPage() { return *page2_; }
    SettingsPage& settingsPage() { return *page3_; }
    AboutPage& aboutPage() { return *page4_; }
    QTabWidget& pageControl() { return *PageControl1; }

    // Dimensions and selector limits from a model text; raises ConvertError for a bad text.
    void ApplyMatrixKind(const QByteArray& text);
    void RebuildCrosspointPanel();
    // Records, shows and interprets one received chunk.
    void HandleReply(const QByteArray& chunk);
    // Binary switch from a text of output-input port pairs; pairs of locked outputs are left out
    // (and named in panel 2), and nothing goes out when no pair is left.
    void SwitchByPortList(const QByteArray& text);
    // Sends a port list without its locked outputs' pairs; returns what was sent.
    PortList SendUnlockedPairs(const PortList& list);
    // The device identifier byte of commands; empty when the identifier text is blank.
    QByteArray DeviceIdByte() const;
    // A switch of this program (character code, port list, grid, preset, scheduler) went out:
    // `output` to `input`, type character as sent (0 for a port list without one).
    void RecordSwitch(int output, int input, char type);

    // The installation's port names and output locks; setting them shows them everywhere and
    // keeps them in the settings file.
    const PortNames& portNames() const;
    void setPortNames(const PortNames& names);
    // Undo and redo of the program's own switches.
    RoutingHistory& routingHistory() { return *history_; }
    void showStatus(const QString& text);

    // How the control server listens: port 64710 on every IPv4 address unless the command line
    // or OSTREL_SERVER_PORT said otherwise.
    const ServerSettings& serverSettings() const { return serverSettings_; }

    void FormClose();
    // Shows the hint of the control under the pointer in status panel 2.
    void DisplayHint(const QString& hint);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate(const QStringList& arguments);
    void buildWindow();
    // Status and model replies; raises ConvertError where a reply does not convert.
    void InterpretReplyText(const QByteArray& text);
    void wireUndo();
    // The routing query "*!", from polling and read-back alike.
    void SubmitStatusQuery();
    // Marks on the grid and the text of Label_Verify from the read-back's mismatches; the
    // marks are drawn by the next rebuild.
    void ShowVerifyResult();

    MatrixLink link_;
    std::unique_ptr<ControlServer> server_;
    std::unique_ptr<RoutingPoller> poller_;
    std::unique_ptr<SwitchVerifier> verifier_;
    // The last reply that did not convert: while polling, the same failure comes back at every
    // poll and is reported once.
    QByteArray lastFailedReply_;
    CrosspointState state_;
    std::unique_ptr<RoutingHistory> history_;
    QShortcut* undoShortcut_ = nullptr;
    QShortcut* redoShortcut_ = nullptr;

    QTabWidget* PageControl1 = nullptr;
    StatusLine* StatusLine_ = nullptr;
    ControlPage* page0_ = nullptr;
    CrosspointPage* page1_ = nullptr;
    PresetPage* page2_ = nullptr;
    SettingsPage* page3_ = nullptr;
    AboutPage* page4_ = nullptr;
    const ServerSettings serverSettings_;
    bool closed_ = false;
};

} // namespace ostrel

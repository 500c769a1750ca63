#pragma once

#include "presets/PresetFileWatch.h"
#include "presets/PresetList.h"
#include "service/MatrixService.h"
#include "service/SessionState.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <optional>

namespace ostrel {

struct Options;

// The control server without a window: what a workstation next to the matrix runs as a service.
// It opens the stored serial port (or the one the command line names) and starts the same
// service as the window, so that clients and browsers get the same answers. Every request and
// every received chunk is logged, one line each (category ostrel.server).
class HeadlessServer : public QObject {
    Q_OBJECT
public:
    // `device` (a path or "COMn") and `baud` override the stored port and speed when set.
    HeadlessServer(const ServerSettings& settings, const QString& device, int baud,
                   QObject* parent = nullptr);
    ~HeadlessServer() override;

    // Opens the serial port and starts listening. On failure the reason is logged and false
    // returned.
    bool start();
    // Reads the settings store again and reopens the serial port; the server keeps listening.
    // False, with the reason logged, when the port cannot be opened.
    bool reload();
    // At the end of a run that started: what the matrix told the core (dimensions, model,
    // identifier) goes into the settings record, which is written only when that changed it
    // (never with a model of the command line). False, with the reason logged, when it could not
    // be written.
    bool storeSession();

    // Records a received chunk as LastReply: up to its first zero byte, at most 1024 bytes.
    void HandleReply(const QByteArray& chunk) { service_.handleChunk(chunk); }

    quint16 port() const { return service_.server().port(); }
    // Wait for a lost serial device and reopen it, instead of only reporting portLost.
    void setReconnect(bool on) { service_.link().setReconnect(on); }

    // The browser panel beside the control server. Set before start(); without options it stays
    // off. The routing it shows is learnt from the matrix: a model query and a status query at
    // start, every reply on the line, and polls every `pollSeconds` when not 0.
    void setWeb(const std::optional<WebServer::Options>& options);
    // The presets browsers and MQTT offer, read from `path`, where browsers' salvos are written.
    // The file is followed from then on: changed on disk (by a window on the same machine, an
    // editor), it is read again; one that cannot be read then is logged and the presets stay.
    // False, with the reason logged, when there is no file or it cannot be read now.
    bool setPresetFile(const QString& path);
    void setPollSeconds(int seconds) { pollSeconds_ = seconds; }
    // The model (and so the dimensions) instead of the stored one; empty: the stored one.
    void setModel(const QByteArray& model) { model_ = model; }
    // The MQTT bridge, started with the server; like the browser panel it has the matrix asked
    // for its model and routing at start.
    void setMqtt(const std::optional<MqttBridge::Options>& options) { mqtt_ = options; }
    quint16 webPort() const { return service_.webPort(); }
    MatrixService& service() { return service_; }
    // A change of the port names that could not be stored: the run should end with a failure.
    bool namesUnsaved() const { return namesUnsaved_; }
    // Stores names and locks an admin or a router-protocol client asks for, before they apply:
    // why they cannot be (logged), or empty when they are stored.
    QString keepNames(const PortNames& names);

signals:
    // The serial device went away; serving further requests would silently drop them.
    void portLost();

private:
    bool openPort();
    void askMatrix();
    void reloadPresets();

    std::optional<SessionState> session_; // the settings record as read at start
    QString device_;
    QString portName_; // as the settings or the command line name it
    QString portPath_;
    int baud_;
    QByteArray model_;
    MatrixService service_;
    PresetList presets_;
    QString presetFile_;
    PresetFileWatch presetWatch_;
    bool namesUnsaved_ = false; // the last change of the port names could not be stored
    PortNames storedNames_;     // as the settings and state files hold them
    bool web_ = false;
    bool webRaw_ = false;
    int pollSeconds_ = 0;
    // The next chunk answers a poll: nothing else went to the matrix since. Cleared by requests
    // on the control server's workers.
    std::atomic<bool> pollAnswerNext_{false};
    std::optional<MqttBridge::Options> mqtt_;
};

// With --instance: points the environment at the folders the service's unit gives it, as the
// unit sets them, so that everything read or written is the service's. Returns -1 to go on, or
// the exit status of a refusal (a name with no folders, a server run as root), said on stderr.
int UseServiceInstance(const Options& options);

// Runs the headless mode: its own event loop on a QCoreApplication, until SIGTERM or SIGINT;
// SIGHUP reloads. Returns the process exit status.
int RunHeadlessServer(int argc, char** argv, const Options& options);

// The preset file a server offers and browsers edit, given `given` (--presets, or empty). With a
// state directory, which a service has: that directory's presets.vxp when none is given; when
// the given file cannot be written here, a copy of it there, made once (browsers' salvos are
// kept in the copy, which is read from then on). Otherwise `given`.
QString ServicePresetFile(const QString& given);

// Bytes as a log shows them: printable ASCII as it is, other bytes as \xNN, long texts cut.
QByteArray Printable(const QByteArray& bytes);

} // namespace ostrel

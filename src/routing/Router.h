#pragma once

#include "routing/RoutingHistory.h"
#include "routing/SwitchVerifier.h"
#include "link/Ask.h"
#include "link/RoutingPoller.h"
#include "protocol/Commands.h"
#include "protocol/Dialect.h"
#include "protocol/CrosspointState.h"
#include "protocol/MatrixKind.h"
#include "protocol/Reply.h"
#include "protocol/SwitchMode.h"
#include "settings/PortNames.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <memory>

namespace ostrel {

// Who asked for a switch: what the history and the logs name, and where a refusal is shown.
enum class Origin {
    Grid,
    ControlPage,
    PortList,
    Preset,
    Scheduler,
    Undo,
    Browser,
    Videohub,
    Mqtt,
    ControlClient, // a workstation's request through the control server
    Swp08,
};
QString OriginName(Origin origin);

using Route = RoutingHistory::Route;

// One switch, whoever asks: every road builds one of these and hands it to Router::submit.
struct SwitchRequest {
    // How the asker means the routes, which decides the form of the command and what a lock does.
    enum class Shape {
        // One route as clicked: a lock refuses it; the character-code switch where the ports fit.
        Cell,
        // Routes chosen together (take, a client's block): locked outputs are left out and named;
        // one route of two-digit ports goes as the character-code switch, more as binary lists.
        Routes,
        // Binary port lists whatever the count (a typed port list, a preset, undo): the output
        // is the byte the matrix receives. VGA only has no binary type, so each of its routes
        // goes as a character-code switch.
        PortList,
    };
    QList<Route> routes;
    SwitchMode mode = SwitchMode::All;
    Origin origin = Origin::Grid;
    // Who within the origin (a browser's sign-in name and address, a client's address); empty:
    // the ActorScope in force.
    QString actor;
    // Whose client locks do not stand in the way: the asker's own lock-owner name. Empty for the
    // program's own switches, which every client lock stops.
    QString owner;
    Shape shape = Shape::Cell;
    // The routes wait for a status reply (pending) instead of entering the record at once.
    bool pending = false;
    // A typed port list that names no type character: the bytes carry none.
    bool typeless = false;
    // Undo and redo replay a step: it is not recorded as a new one.
    bool replay = false;
};

// A switch that went out: the routes as the matrix reads them (ports modulo 256), the type
// character as sent (0 for a port list without one) and the bytes on the line.
struct SwitchRecord {
    Origin origin = Origin::Grid;
    char type = 0;
    QList<RoutingHistory::Route> routes;
    QByteArray bytes;
    // Who within the origin: a browser's sign-in name and address, a client's address; empty
    // when the origin says it all.
    QString actor;
    // What the read-back can say of it: empty while it may still check it, "unchecked" when it
    // will not (read-back off, audio only, a switch the program did not shape itself).
    QString verdict;
};

// What became of a switch or a command.
struct SwitchOutcome {
    enum class Result {
        Sent,
        Locked,     // the output addressed is locked (a port list: every pair's output)
        NoPairs,    // a port list without a single output-input pair
        NoVgaForm,  // VGA only for a port from 100: the binary switch has no such type
        OutOfRange, // a port the matrix does not have
        Empty,      // a command of nothing
        LineDown,   // the matrix's serial device is gone: nothing was sent
        NoForm,     // the matrix's dialect has no command for this switching mode
    };
    Result result = Result::Sent;
    QByteArray bytes;            // what goes on the line, escapes decoded
    QList<int> skippedOutputs;   // outputs left alone for their locks (sorted, each once)
    QList<RoutingHistory::Route> routes; // the routes that went out
    QString message;             // the operator's one line about it; empty when there is none
    bool sent() const { return result == Result::Sent; }
};

// The routing core: every switch of this program takes one of its calls, whoever asks (the grid,
// the control page, presets and their scheduler, undo, the browser panel). It owns what a switch
// needs: the identifier byte, the dimensions, the routing the program knows, names and locks, the
// undo history, read-back and polling. A lock is checked here, at the moment of the switch, on
// the output the command actually addresses; the bytes are built here once. Whoever shows any of
// it follows the signals; the core calls back into nobody.
class Router : public QObject {
    Q_OBJECT
public:
    // What the core needs of the line: submit a command (a text command still holds its "#"
    // escapes; a binary one is the bytes), and whether a command is still on its way or being
    // answered, which polling and read-back wait for.
    struct Line {
        std::function<void(const QByteArray& command, bool binary, Ask ask)> submit;
        std::function<bool()> busy;
        // A dialect's command, written as it stands (no escapes) and shown as text; without it
        // the command goes through `submit` as bytes.
        std::function<void(const QByteArray& bytes, Ask ask)> write;
    };

    explicit Router(Line line, QObject* parent = nullptr);
    ~Router() override;

    // --- What the program knows
    // The routing record the grid shows. Written here by switches and status replies; direct
    // writes through the non-const form announce nothing.
    const CrosspointState& state() const { return state_; }
    CrosspointState& state() { return state_; }
    const MatrixDimensions& dimensions() const { return dims_; }
    QByteArray model() const { return model_; }
    // The dimensions of a model text, as the model selection derives them; ConvertError for a
    // text that gives none, and then nothing changes. Other dimensions forget the history and
    // the read-back's expectations, which name ports of the old matrix.
    void setMatrixKind(const QByteArray& text);
    void setDimensions(const MatrixDimensions& dimensions, const QByteArray& model);
    // The identifier text (its first byte, trimmed, is the identifier byte of every command).
    QByteArray deviceIdText() const { return idText_; }
    void setDeviceIdText(const QByteArray& text);
    QByteArray deviceIdByte() const { return idByte_; }

    const PortNames& names() const { return names_; }
    // Names and locks together (the names dialog, the settings); announces what changed.
    void setNames(const PortNames& names);
    void setLocked(int output, bool locked);
    // The program's own lock (the names table, Ctrl+click, [locks]).
    bool isLocked(int output) const { return names_.isLocked(output); }

    // --- The lock table: the program's locks and every protocol client's, by owner. A client's
    // lock keeps everybody else away, the program included; the program's keep every client away.
    static inline const QString ProgramOwner = QStringLiteral("program");
    // Who holds `output`: empty when nobody, ProgramOwner, or a client's owner name.
    QString lockOwner(int output) const;
    // Whether a switch of `owner` (empty: the program) is kept off `output`.
    bool isLockedFor(int output, const QString& owner) const;
    // Takes or gives back a client's lock; false when another holds it (the program's included).
    bool setClientLock(int output, const QString& owner, bool locked);
    // A client's lock lifted by force (a router-protocol client's "F"); the program's stay.
    bool clearClientLock(int output);
    // A client went away: its locks go with it.
    void releaseClientLocks(const QString& owner);
    // Outputs locked for anybody, the program's and the clients' together, ascending.
    QList<int> lockedOutputs() const;

    // From 100 inputs a status group "00".."28" may name input 100..128 as well as 0..28: such
    // an entry is not known until the program's own switch of that output writes it.
    bool isUnknown(int output, bool audio) const;
    // The input a port-list switch of this program asked for that no status reply has confirmed
    // or contradicted yet; 0 for none. Port-list switches leave the routing record alone.
    int pendingVideo(int output) const;
    int pendingAudio(int output) const;

    // The state of the line for those who show it: "open", "waiting" (device gone, reopening),
    // "closed"; the port as the log names it.
    void setLink(const QString& state, const QString& port);
    QString linkState() const { return linkState_; }
    QString linkPort() const { return linkPort_; }
    // While the line's device is gone every switch and command is refused (LineDown), so that
    // nobody is told of a route the matrix never heard of.
    // When the device comes back, the routing is asked for at once: it may have changed meanwhile.
    void setLineDown(bool down);
    bool lineDown() const { return lineDown_; }

    // --- Switching. Every switch is one request through one pipeline: validate, refuse while
    // the line is down, locks, bytes, the record (pending or at once), one history row, the
    // read-back's expectation, one announcement. Nothing is sent when it refuses.
    SwitchOutcome submit(SwitchRequest request);
    // The shapes most roads ask for.
    // One route in a switching mode; the record follows it at once, as for a click on the grid.
    SwitchOutcome switchCell(int output, int input, SwitchMode mode, Origin origin);
    // The binary switch of a routing text of output-input pairs; pairs of locked outputs are
    // left out and named. The routes are pending until a status reply.
    SwitchOutcome switchPortList(const QByteArray& text, Origin origin);
    // Preselected routes taken at once, in their order, one per output: a single route of
    // two-digit ports goes as the character-code switch, anything else as binary port lists of
    // at most 256 pairs each. Routes of locked outputs are left out and named; the record
    // follows at once, as for a press on the grid. VGA only has no binary form, so it takes
    // one route at a time.
    SwitchOutcome switchRoutes(const QList<RoutingHistory::Route>& routes, SwitchMode mode,
                               Origin origin);
    // Names who asks within an origin for the switches made while it lives (the history
    // records it); scopes nest.
    class ActorScope {
    public:
        ActorScope(Router& router, const QString& actor)
            : router_(router), previous_(router.actor_) {
            router_.actor_ = actor;
        }
        ~ActorScope() { router_.actor_ = previous_; }
        ActorScope(const ActorScope&) = delete;
        ActorScope& operator=(const ActorScope&) = delete;

    private:
        Router& router_;
        QString previous_;
    };
    // A command as typed: trimmed, "#" escapes decoded on the way; locks do not look into it.
    // When the matrix reads it as a switch, the switch is recorded (history, read-back) as sent.
    SwitchOutcome sendRaw(const QByteArray& text, Origin origin = Origin::ControlPage);
    // A command that went to the line by another road (a control-server client's request):
    // recorded when the matrix reads it as a switch, with who sent it.
    void noteForeignCommand(const QByteArray& bytes, Origin origin, const QString& actor);
    void undo() { history_->undo(); }
    void redo() { history_->redo(); }

    // --- The dialect the matrix speaks: "native" (the program's own protocol, the default) or
    // one of another family. Only the native dialect has an identifier, a model and port lists.
    void setDialect(std::shared_ptr<const Dialect> dialect);
    const Dialect& dialect() const { return *dialect_; }
    bool isNative() const { return dialect_->isNative(); }
    // Received bytes in a dialect other than native: each complete line read into the routing,
    // the read-back and the pending routes; an error line reaches the operator as a message. The
    // lines no pattern reads are returned, for the log.
    QList<QByteArray> readDialectReplies(const QByteArray& chunk);

    // --- Queries.
    void queryIdentifier();
    void queryModel();
    void queryRouting();
    void setIdentifier(); // "*", identifier, "!"

    // --- Replies. A received or fetched text; a status reply changes the identifier (when
    // `takeIdentifier`), the record, the read-back and the pending routes. A model reply is
    // returned for the owner to apply (the window applies it as the operator's own choice).
    // A group that is not a number raises ConvertError; the groups before it are stored by then.
    Reply handleReply(const QByteArray& text, bool takeIdentifier = true);

    RoutingHistory& history() { return *history_; }
    SwitchVerifier& verifier() { return *verifier_; }
    RoutingPoller& poller() { return *poller_; }
    void setVerify(bool on);

signals:
    void routingChanged();    // the record or the identifier
    void pendingChanged();    // routes of port-list switches awaiting a reply
    void deviceIdChanged();
    void dimensionsChanged(); // dimensions or model text
    void dialectChanged();
    void namesChanged();
    void locksChanged();
    void linkChanged();
    void verifyChanged();     // the read-back's mismatches
    void switched(const SwitchRecord& record);
    // A poll is about to ask the matrix for its routing.
    void polling();
    // A refusal, a pair left out for a lock, nothing to undo: one line for whoever asked.
    void message(Origin origin, const QString& text);

private:
    // A command of the pipeline's bytes stage and the routes it carries.
    struct Command {
        QByteArray text; // as submitted: a text command still holds its "#" escapes
        bool binary = false;
        bool literal = false; // a dialect's bytes, as they go
    };
    bool refusedForLine(SwitchOutcome& outcome, Origin origin);
    // The switch a command is, as the matrix reads it: empty when it is none.
    bool recordCommand(const QByteArray& decoded, Origin origin, const QString& actor);
    void submit(const QByteArray& command, bool binary, Ask ask = Ask::None);
    void write(const QByteArray& bytes, Ask ask = Ask::None);
    void statusQuery();
    void refuse(SwitchOutcome& outcome, SwitchOutcome::Result result, Origin origin,
                const QString& text);
    void writeState(int output, int input, SwitchMode mode);
    // A route a dialect's reply reports, `mode` as the reply names it.
    void reportRoute(int output, int input, SwitchMode mode);

    Line line_;
    CrosspointState state_;
    MatrixDimensions dims_{2, 2};
    QByteArray model_;
    QByteArray idText_;
    QByteArray idByte_; // of idText_, kept: every switch's bytes begin with it
    std::shared_ptr<const Dialect> dialect_ = Dialect::Native();
    QByteArray partialReply_; // a dialect's reply line still without its end
    Origin lastOrigin_ = Origin::Grid; // who an error line of the matrix answers
    PortNames names_;
    QString linkState_ = QStringLiteral("closed");
    bool lineDown_ = false;
    QString linkPort_;
    QString actor_;
    QMap<int, QString> clientLocks_; // output -> owner
    std::array<bool, CrosspointState::Positions + 1> unknownVideo_{};
    std::array<bool, CrosspointState::Positions + 1> unknownAudio_{};
    std::unique_ptr<RoutingHistory> history_;
    std::unique_ptr<SwitchVerifier> verifier_;
    std::unique_ptr<RoutingPoller> poller_;
};

} // namespace ostrel

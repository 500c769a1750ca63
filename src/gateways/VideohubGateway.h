#pragma once

#include "MatrixTold.h"
#include "VideohubFraming.h"
#include "protocol/SwitchMode.h"

#include <QByteArray>
#include <QList>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class Router;
struct PortNames;
class VideohubGateway;

// The router protocol's version this gateway speaks.
inline constexpr auto VideohubProtocolVersion = "2.8";

// One client of the router protocol, reduced to a function: a block in, the answer out. The
// answer is ACK or NAK (and, for a request of a whole block, that block); what changed reaches
// every client afterwards through the gateway, the sender included, as status blocks.
//
// Ports are zero-based on this protocol; the routing core counts from 1.
class VideohubSession {
public:
    using Sink = std::function<void(const QByteArray& bytes)>;
    ~VideohubSession();
    VideohubSession(const VideohubSession&) = delete;
    VideohubSession& operator=(const VideohubSession&) = delete;

    // What a client receives when it connects, in the order real devices send it.
    QByteArray prelude() const;
    QByteArray handle(const VideohubBlock& block);
    int id() const { return id_; }

private:
    friend class VideohubGateway;
    VideohubSession(VideohubGateway& gateway, int id, Sink sink, QString peer);

    QByteArray routeBlock(const VideohubBlock& block);
    QByteArray labelBlock(const VideohubBlock& block, bool inputs);
    QByteArray lockBlock(const VideohubBlock& block);
    VideohubGateway& gateway_;
    int id_;
    Sink sink_;
    QString peer_;  // the client's address, for the history and the log
    QString owner_; // the name its locks have in the routing core's lock table
};

// What the router protocol's clients share: the routing core, the locks they hold and what they
// have been told.
//
// Clients are told only what the matrix itself has said. Until it has told its dimensions (a
// model or status reply) the device is "not present": a new client's prelude is the preamble,
// "Device present: false" and the end of the prelude, and blocks about ports are refused. Until
// it has told its routing (a status reply) the routing block holds only the routes this program
// has switched since. Whenever the device becomes present, every client is told everything
// again, as after connecting; while its serial device is gone it is "not present" too.
//
// Every change the core announces, by whatever road it came, goes out to every client once the
// answer to the block in hand has left, coalesced into one status block per kind.
//
// A client's lock is the gateway's: it lives as long as the connection that took it and keeps
// only the other clients away. The program's own locks (the grid, [locks]) keep everybody away
// and show as "L" to all.
class VideohubGateway : public QObject {
    Q_OBJECT
public:
    struct Options {
        // What a client's route switches: video and audio, or video only.
        SwitchMode level = SwitchMode::All;
        QByteArray uniqueId; // "Unique ID:" of the device block: twelve hex digits
        // Stores the names a client's labels would make, before they apply; false refuses the
        // block (NAK). Without it the labels apply and whoever follows the core keeps them.
        std::function<bool(const PortNames&)> keepNames;
    };

    VideohubGateway(Router& router, Options options, QObject* parent = nullptr);
    ~VideohubGateway() override;

    // A new client. `sink` receives the status blocks meant for it; the session must not outlive
    // the gateway.
    std::unique_ptr<VideohubSession> open(VideohubSession::Sink sink, const QString& peer = {});
    int sessionCount() const { return static_cast<int>(sessions_.size()); }
    const Options& options() const { return options_; }
    // The matrix's model text, or "Ostrel <N>x<M>" when it has not told one.
    QString modelName() const;
    // A text the matrix sent (a reply chunk, once the core has read it: call it queued).
    void matrixAnswered(const QByteArray& text);
    // What the matrix said before this gateway began (a listener started again).
    void toldBefore(const MatrixTold& told);
    // The matrix has told its dimensions and its serial device is there.
    bool present() const;
    bool dimensionsTold() const { return matrixTold_.dimensions; }

    // The whole blocks, as the prelude and a request of a whole block give them.
    QByteArray deviceBlock() const;
    QByteArray labelsBlock(bool inputs) const;
    QByteArray locksBlock(int viewer) const;
    QByteArray routingBlock() const;

signals:
    // The matrix has said its dimensions for the first time.
    void matrixTold();

private:
    friend class VideohubSession;
    // Owner of a lock as the gateway keeps it: a session id, the program itself, or nobody.
    static constexpr int Free = 0;
    static constexpr int Program = -1;

    struct Snapshot {
        std::vector<int> routes; // per zero-based output: zero-based input, -1 when unknown
        QStringList inputLabels;
        QStringList outputLabels;
        std::vector<int> lockOwners;
    };

    Snapshot current() const;
    int inputOf(int output) const; // zero-based both; -1 when unknown
    // The lock's holder: a session id, Program (the program's own lock, or a client's of
    // another road), or Free.
    int lockOwner(int output) const;
    QString label(bool inputs, int port) const;
    static char lockLetter(int owner, int viewer);
    void close(VideohubSession* session);
    // A client's route went out: announced now, or once the read-back has answered for it.
    void switchedByClient(int output);
    // Routes whose read-back is due, or every route waiting for one.
    void releaseReadBack(bool all);
    // Something changed, or must be told again: sent once the block in hand is answered.
    void schedule();
    void flush();
    void statusReplied();

    Router& router_;
    Options options_;
    std::vector<VideohubSession*> sessions_;
    int nextId_ = 1;
    Snapshot told_;
    MatrixTold matrixTold_;
    // Outputs this program has switched: known before the matrix tells its routing.
    QSet<int> switched_;
    bool toldPresent_ = false;
    bool scheduled_ = false;
    bool retell_ = false;  // dimensions changed: every block again
    QSet<int> tellRoutes_; // announced even when unchanged (a route asked for is confirmed)
    QSet<int> tellInputLabels_;
    QSet<int> tellOutputLabels_;
    QSet<int> tellLocks_;
    // Client routes that wait for the matrix's read-back before they are announced, each until
    // its own deadline: steady traffic must not postpone the routes switched before it.
    QHash<int, qint64> awaitingReadBack_; // zero-based output -> deadline, ms of clock_
    QElapsedTimer clock_;
    QTimer readBackLimit_;
};

} // namespace ostrel

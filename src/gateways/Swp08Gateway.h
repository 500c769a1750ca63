#pragma once

#include "gateways/MatrixTold.h"
#include "Swp08Session.h"
#include "protocol/SwitchMode.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// ostrel.swp08: the general switcher protocol's listener and its clients.
Q_DECLARE_LOGGING_CATEGORY(lcSwp08)

namespace ostrel {

class Router;

// What a protocol level switches, wire level 0 first; an empty entry is a level the matrix does
// not have. Written as mode names, comma-separated: "video,audio"; "-" for a level left out.
using Swp08Levels = QList<std::optional<SwitchMode>>;
std::optional<Swp08Levels> ParseSwp08Levels(const QString& text);
QString Swp08LevelsText(const Swp08Levels& levels);
// Video on level 0 and audio on level 1; a VGA or RGB matrix's level 0 is its VGA signal.
Swp08Levels DefaultSwp08Levels(const QByteArray& model);

// The general switcher protocol's clients on the routing core: what their sessions ask of the
// program, and what every client is told. Every change the core announces, whoever made it, goes
// to every client as 0x04 connected, once the route is known; a protect taken or lifted as 0x0D
// or 0x0F. A client's connect is confirmed with 0x04 even when it changes nothing.
//
// A client's protect is one of the core's output locks, so that every other road (the grid, the
// browser, the other protocols) is refused too; the lock table knows no owners yet, so the
// protecting client's own connects are refused as well until it lifts it. It lasts as long as
// the connection that took it.
class Swp08Gateway : public QObject, public Swp08Matrix {
    Q_OBJECT
public:
    struct Options {
        Swp08Levels levels; // empty: DefaultSwp08Levels of the matrix's model
        int nameLength = 0; // see Swp08Session::Options
    };
    using Sink = std::function<void(const QByteArray& bytes)>;

    Swp08Gateway(Router& router, Options options, QObject* parent = nullptr);
    ~Swp08Gateway() override;

    // A new client at `address`; `sink` receives the announcements meant for it. close() it
    // before the session goes.
    std::unique_ptr<Swp08Session> open(const QString& address, Sink sink);
    void close(int session);
    int sessionCount() const { return static_cast<int>(sinks_.size()); }

    // A text the matrix sent (queued after the core has read it), and what it had said before
    // the gateway began: until the matrix has told its routing, a route is reported only when
    // it was switched here.
    void matrixAnswered(const QByteArray& text);
    void toldBefore(const MatrixTold& told);

    // --- Swp08Matrix
    int inputs() const override;
    int outputs() const override;
    std::optional<SwitchMode> levelMode(int level) const override;
    std::optional<int> source(int output, Signal signal) const override;
    QString name(bool input, int port) const override;
    Protect protect(int output) const override;
    bool setProtect(int output, int session, int device, bool on) override;
    QList<int> switchRoutes(const QList<Route>& routes, SwitchMode mode, int session,
                            const QString& client) override;

private:
    struct Told {
        std::optional<int> video;
        std::optional<int> audio;
        Protect protect;
    };
    struct ClientProtect {
        int session = 0;
        int device = 0;
    };

    Swp08Levels levels() const;
    std::vector<Told> current() const;
    void locksChanged();
    void schedule();
    void announce();

    Router& router_;
    Options options_;
    std::vector<std::pair<int, Sink>> sinks_;
    int nextId_ = 1;
    QMap<int, ClientProtect> clientProtects_; // zero-based output -> who holds it
    // Each session's name in the routing core's lock table, where its protects are its locks.
    QHash<int, QString> owners_;
    std::vector<Told> told_;
    MatrixTold matrixTold_;
    QSet<int> switched_; // outputs (from 1) switched here before the routing was told
    bool scheduled_ = false;
    // Confirmed even when unchanged: what a client asked for.
    QSet<int> tellVideo_;
    QSet<int> tellAudio_;
    QSet<int> tellProtects_;
};

} // namespace ostrel

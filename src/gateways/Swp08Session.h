#pragma once

#include "Swp08Framing.h"
#include "protocol/SwitchMode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

// What a session of the general switcher protocol needs of the program, and all it may do to
// it. Ports are zero-based here, as on the wire.
class Swp08Matrix {
public:
    enum class Signal { Video, Audio };
    struct Route {
        int output = 0;
        int input = 0;
    };
    // Who keeps an output from being switched.
    struct Protect {
        enum class Holder { Nobody, Program, Client };
        Holder holder = Holder::Nobody;
        int session = 0; // the client's session, for Holder::Client
        int device = 0;  // the device number the client gave
    };

    virtual ~Swp08Matrix() = default;

    virtual int inputs() const = 0;
    virtual int outputs() const = 0;
    // What a protocol level switches; nothing for a level the matrix does not have.
    virtual std::optional<SwitchMode> levelMode(int level) const = 0;
    // The input routed to `output` for a signal; nothing while the program does not know it.
    virtual std::optional<int> source(int output, Signal signal) const = 0;
    // The program's name of a port; empty when it has none.
    virtual QString name(bool input, int port) const = 0;
    virtual Protect protect(int output) const = 0;
    // Protects an output for a client, or lifts the client's protect; false when refused.
    virtual bool setProtect(int output, int session, int device, bool on) = 0;
    // Switches `routes` in `mode` for a client (its session, whose own protects do not stand in
    // its way, and its address), in their order, in as few commands as the matrix takes.
    // Returns the outputs refused (locked, line down): they keep their route.
    virtual QList<int> switchRoutes(const QList<Route>& routes, SwitchMode mode, int session,
                                    const QString& client) = 0;
};

// The signal a switching mode's route shows in a tally: audio only for the audio-only mode.
Swp08Matrix::Signal TallySignal(SwitchMode mode);

// The messages a router sends, as DATA (framed by the caller).
namespace swp08 {
// 0x03 tally or 0x04 connected, short form: ports 0..1023, matrix and level 0..15.
QByteArray Crosspoint(char command, int matrix, int level, int output, int input);
// 0x83 / 0x84, extended form.
QByteArray ExtendedCrosspoint(char command, int matrix, int level, int output, int input);
// 0x0B tally, 0x0D connected, 0x0F disconnected of a protect.
QByteArray ProtectMessage(char command, int details, int matrix, int level, int output, int device);
// The device number the program's own locks are told as holding them.
inline constexpr int ProgramDevice = 1023;
} // namespace swp08

// One client of the general switcher protocol, reduced to bytes in, bytes out: the link-level
// answer to every message and the answers meant for this client. What changes reaches every
// client through the gateway, this one included, as 0x04 connected.
//
// Connects are held, not switched at once: a client that takes two levels of one destination in
// one press sends two connects, and a panel's salvo sends many; `flush()` switches what was
// held, both levels of one destination with one source as one "all" switch, and the rest in as
// few commands as the matrix takes, in the order received. Whoever drives the session calls it
// once the connects have stopped coming for a moment.
class Swp08Session {
public:
    struct Options {
        // Names in this many bytes whatever a client asks (4, 8 or 12); 0: as asked.
        int nameLength = 0;
    };
    // The commands this router accepts and sends, as 0x62 lists them.
    static const QByteArray& Accepted();
    static const QByteArray& Sent();

    Swp08Session(Swp08Matrix& matrix, int id, QString client, Options options);

    QByteArray handle(QByteArrayView bytes);
    bool holdsConnects() const { return !held_.isEmpty(); }
    QByteArray flush();
    int id() const { return id_; }
    const QString& client() const { return client_; }

private:
    struct Connect {
        int level = 0;
        int output = 0;
        int input = 0;
        bool extended = false;
    };

    QByteArray message(const QByteArray& data);
    QByteArray interrogate(int matrix, int level, int output, bool extended) const;
    QByteArray connect(int matrix, int level, int output, int input, bool extended);
    QByteArray tallyDump(int matrix, int level) const;
    QByteArray names(bool inputs, int matrixLevel, int lengthCode) const;
    QByteArray protect(char command, const QByteArray& data);
    QByteArray protectTally(char command, int matrixLevel, int output) const;
    QByteArray nameBytes(bool input, int port, int length) const;

    Swp08Matrix& matrix_;
    int id_;
    QString client_;
    Options options_;
    Swp08Framer framer_;
    QList<Connect> held_;
};

} // namespace ostrel

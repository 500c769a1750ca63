#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <initializer_list>

namespace ostrel {

// The link layer of the general switcher protocol: a message is DLE STX, its data, the count of
// data bytes, a checksum, DLE ETX; every DLE among data, count and checksum goes twice on the
// wire. The count and the checksum speak of the bytes before that doubling.
namespace swp08 {
inline constexpr char Dle = 0x10;
inline constexpr char Stx = 0x02;
inline constexpr char Etx = 0x03;
inline constexpr char Ack = 0x06;
inline constexpr char Nak = 0x15;
// The count is one byte, so no message carries more data than this.
inline constexpr qsizetype MaxDataBytes = 255;

// Bytes from small numbers, each taken modulo 256.
QByteArray Bytes(std::initializer_list<int> values);
// Two's complement of the sum of the data and the count, modulo 256.
char Checksum(QByteArrayView data);
// One whole message for `data` (1..MaxDataBytes bytes), stuffed and framed.
QByteArray Frame(QByteArrayView data);
QByteArray AckBytes();
QByteArray NakBytes();
} // namespace swp08

// What the framer found: a message whose count and checksum hold (its data), or a broken one
// that the sender must hear about (a NAK).
struct Swp08Frame {
    bool valid = false;
    QByteArray data; // the command byte and its fields; empty for a broken frame
};

// Cuts a client's byte stream into messages. Bytes outside a frame (the client's own ACK and NAK
// among them) are skipped; a frame may arrive in any number of pieces, several in one piece. A
// frame longer than any valid message could be is given up as broken at once and the bytes up to
// the next start are skipped, so a client that never ends a frame holds no more than that.
class Swp08Framer {
public:
    // Unstuffed bytes of the longest valid frame: data, count and checksum.
    static constexpr qsizetype MaxFrameBytes = swp08::MaxDataBytes + 2;

    void feed(QByteArrayView bytes, QList<Swp08Frame>& frames);

private:
    enum class State { Outside, OutsideDle, Inside, InsideDle };
    void end(QList<Swp08Frame>& frames);

    State state_ = State::Outside;
    QByteArray frame_;
};

} // namespace ostrel

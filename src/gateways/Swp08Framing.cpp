#include "Swp08Framing.h"

namespace ostrel {

namespace swp08 {

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(values.size()));
    for (const int value : values)
        bytes += static_cast<char>(value & 0xFF);
    return bytes;
}

char Checksum(QByteArrayView data) {
    unsigned sum = static_cast<unsigned>(data.size());
    for (const char c : data)
        sum += static_cast<unsigned char>(c);
    return static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
}

QByteArray Frame(QByteArrayView data) {
    Q_ASSERT(!data.isEmpty() && data.size() <= MaxDataBytes);
    QByteArray body(data.data(), data.size());
    body += static_cast<char>(data.size());
    body += Checksum(data);
    QByteArray wire;
    wire.reserve(body.size() * 2 + 4);
    wire += Dle;
    wire += Stx;
    for (const char c : std::as_const(body)) {
        wire += c;
        if (c == Dle) wire += Dle;
    }
    wire += Dle;
    wire += Etx;
    return wire;
}

QByteArray AckBytes() {
    return Bytes({Dle, Ack});
}

QByteArray NakBytes() {
    return Bytes({Dle, Nak});
}

} // namespace swp08

void Swp08Framer::feed(QByteArrayView bytes, QList<Swp08Frame>& frames) {
    using namespace swp08;
    for (const char c : bytes) {
        switch (state_) {
        case State::Outside:
            if (c == Dle) state_ = State::OutsideDle;
            break;
        case State::OutsideDle:
            // DLE DLE outside a frame is the rest of a stuffed byte of a frame given up.
            if (c == Stx) {
                frame_.clear();
                state_ = State::Inside;
            } else {
                state_ = State::Outside;
            }
            break;
        case State::Inside:
            if (c == Dle) {
                state_ = State::InsideDle;
            } else if (frame_.size() == MaxFrameBytes) {
                frames.append(Swp08Frame{});
                frame_.clear();
                state_ = State::Outside;
            } else {
                frame_ += c;
            }
            break;
        case State::InsideDle:
            if (c == Dle) {
                if (frame_.size() == MaxFrameBytes) {
                    frames.append(Swp08Frame{});
                    frame_.clear();
                    state_ = State::Outside;
                } else {
                    frame_ += Dle;
                    state_ = State::Inside;
                }
            } else if (c == Etx) {
                end(frames);
                state_ = State::Outside;
            } else if (c == Stx) {
                // A sender that gave up its frame and starts again: the old one was broken.
                frames.append(Swp08Frame{});
                frame_.clear();
                state_ = State::Inside;
            } else {
                frames.append(Swp08Frame{});
                frame_.clear();
                state_ = State::Outside;
            }
            break;
        }
    }
}

void Swp08Framer::end(QList<Swp08Frame>& frames) {
    const QByteArray body = std::exchange(frame_, {});
    // At least a command byte, the count and the checksum.
    if (body.size() < 3) {
        frames.append(Swp08Frame{});
        return;
    }
    const QByteArrayView data = QByteArrayView(body).first(body.size() - 2);
    const auto count = static_cast<unsigned char>(body[body.size() - 2]);
    if (count != data.size() || body.back() != swp08::Checksum(data)) {
        frames.append(Swp08Frame{});
        return;
    }
    frames.append({true, data.toByteArray()});
}

} // namespace ostrel

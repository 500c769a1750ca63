/*
 * Simulates the matrix by collecting received bytes in a buffer and trying to recognise a command
 * each time a terminator arrives: '!' for text commands and '#' for binary ones. For each
 * terminator, feed first decides whether the command falls inside the drop window. It then lets
 * tryTextCommand or tryBinaryCommand match the whole buffer, or its tail when noise came first; on
 * a match it clears the buffer and records when the command arrived. Switches go through route,
 * which checks port ranges before changing the video and audio vectors, and query replies are
 * stripped of flow-control bytes on the way out.
 */
#include "VirtualMatrix.h"

#include <algorithm>

namespace vmatrix {

namespace {
// Bounds the buffer so noise with no terminator cannot grow it forever; the oldest bytes are
// dropped from the front.
constexpr qsizetype BufferLimit = 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// An identifier is one printable character that cannot be confused with the command syntax.
bool isIdentifier(char c) {
    if (c < 0x21 || c > 0x7E || isDigit(c)) return false;
    return QByteArray("!#*?<[({").indexOf(c) < 0;
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The remainder keeps the field at two characters: input 7 gives "07", input 128 gives "28".
QByteArray twoDigits(int value) {
    return QByteArray::number(value % 100).rightJustified(2, '0');
}

// Flow control owns these two bytes on the line; a reply never carries them.
QByteArray scrub(QByteArray bytes) {
    bytes.removeIf([](char c) { return c == 0x11 || c == 0x13; });
    return bytes;
}

// Renders bytes for log lines: printable ASCII as it is, anything else as "$" and two upper-case
// hex digits, so byte 13 becomes "$0D".
QString printable(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F)
            out += QChar(u);
        else
            out += QString("$%1").arg(u, 2, 16, QChar('0')).toUpper();
    }
    return out;
}
} // namespace

// A run of more than three digits rejects the whole model rather than being skipped: "AV-16x16"
// gives 16 and 16, while "AV-1234x4" gives nullopt. Scanning stops after two numbers, so later
// digits are ignored.
std::optional<VirtualMatrix::Dimensions> VirtualMatrix::DimensionsOf(const QByteArray& model) {
    QList<int> numbers;
    qsizetype pos = 0;
    while (pos < model.size() && numbers.size() < 2) {
        while (pos < model.size() && !isDigit(model[pos]))
            ++pos;
        const qsizetype start = pos;
        while (pos < model.size() && isDigit(model[pos]))
            ++pos;
        if (pos > start && pos - start <= 3)
            numbers.append(model.mid(start, pos - start).toInt());
        else if (pos > start)
            return std::nullopt;
    }
    if (numbers.size() < 2) return std::nullopt;
    const Dimensions d{numbers[0], numbers[1]};
    if (d.inputs < 1 || d.inputs > 128 || d.outputs < 1 || d.outputs > 128) return std::nullopt;
    return d;
}

// Dimensions are read from the unscrubbed text, and a model without them falls back to 16 by 16.
VirtualMatrix::VirtualMatrix(const QByteArray& model, char id)
    : model_(scrub(model)), id_(id), dims_(DimensionsOf(model).value_or(Dimensions{16, 16})) {
    // Power-on routing: output o shows input o (wrapping round when there are fewer inputs).
    for (int o = 1; o <= dims_.outputs; ++o) {
        // With 4 inputs and 6 outputs, outputs 5 and 6 start on inputs 1 and 2.
        video_.push_back((o - 1) % dims_.inputs + 1);
        audio_.push_back((o - 1) % dims_.inputs + 1);
    }
}

QByteArray VirtualMatrix::feed(const QByteArray& bytes, qint64 atMs) {
    arrivedAt_ = atMs;
    QByteArray reply;
    for (const char c : bytes) {
        buffer_.append(c);
        // Keeps only the newest bytes, so a command can still be found at the end after a long run
        // of noise.
        if (buffer_.size() > BufferLimit) buffer_.remove(0, buffer_.size() - BufferLimit);
        // Only a terminator can end a command; every other byte just accumulates.
        if (c != '!' && c != '#') continue;
        // Decided before the command is recognised, since recognising it carries it out.
        dropping_ = dropWithinMs_ > 0 && lastCommandAt_ &&
                    arrivedAt_ - *lastCommandAt_ < dropWithinMs_;
        // A failed match leaves the buffer untouched, so a '#' that was really a port byte lets
        // the binary frame go on. A dropped command still counts as recognised, so it too resets
        // lastCommandAt_ and a steady burst keeps being dropped.
        if ((c == '!' && tryTextCommand(reply)) || (c == '#' && tryBinaryCommand())) {
            buffer_.clear();
            lastCommandAt_ = arrivedAt_;
        }
    }
    // The flag applies only while this call is recognising commands.
    dropping_ = false;
    return scrub(reply);
}

bool VirtualMatrix::carryOut(const QByteArray& frame) const {
    if (!dropping_) return true;
    log([&] {
        return QString("dropped (within %1 ms of the previous command): %2")
            .arg(dropWithinMs_)
            .arg(printable(frame));
    });
    return false;
}

int VirtualMatrix::frontPanelChange() {
    const int output = nextPanelOutput_;
    // Round robin over outputs: with 4 outputs, output 4 is followed by output 1.
    nextPanelOutput_ = output % dims_.outputs + 1;
    // The next input after the one shown, wrapping round: with 8 inputs, 8 becomes 1, and 0 (none)
    // becomes 1.
    const int input = video_[static_cast<std::size_t>(output - 1)] % dims_.inputs + 1;
    log([&] { return QString("front panel"); });
    route(output, input, Signal::Both);
    return output;
}

bool VirtualMatrix::tryTextCommand(QByteArray& reply) {
    // The whole buffer first: after a pause it starts exactly at a command. Then the shapes a
    // text command can have, in case noise came before it.
    if (matchText(buffer_, reply)) return true;
    // 7 is an identifier plus "oo T ii !", 6 is the same without an identifier, 3 is "*X!" and 2
    // is "*!". A tail is tried only when it is shorter than the buffer, that is, when noise
    // precedes it.
    for (const qsizetype length : {7, 6, 3, 2}) {
        if (length < buffer_.size() && matchText(buffer_.right(length), reply)) return true;
    }
    return false;
}

bool VirtualMatrix::matchText(const QByteArray& f, QByteArray& reply) {
    if (f == "*!") {
        if (!carryOut(f)) return true;
        log([&] { return QString("status query"); });
        reply += statusReply();
        return true;
    }
    if (f == "*?!") {
        if (!carryOut(f)) return true;
        log([&] { return QString("model query"); });
        reply += QByteArray(1, id_) + ':' + model_ + "\r\n";
        return true;
    }
    // '?' is not an identifier, so "*?!" is only ever taken by the model query above.
    if (f.size() == 3 && f[0] == '*' && isIdentifier(f[1])) {
        if (!carryOut(f)) return true;
        id_ = f[1];
        log([&] { return QString("set identifier %1").arg(QChar(id_)); });
        return true;
    }
    if (f.size() != 6 && f.size() != 7) return false;
    // The last six bytes are "oo T ii !" whether or not an identifier comes first.
    const QByteArray body = f.right(6);
    const char type = body[2];
    if (!isDigit(body[0]) || !isDigit(body[1]) || !isDigit(body[3]) || !isDigit(body[4]) ||
        QByteArray("<[({").indexOf(type) < 0)
        return false;
    if (f.size() == 7) {
        if (!isIdentifier(f[0]) && f[0] != '*') return false;
        // A command for another identifier still returns true, so its bytes are consumed and
        // cleared.
        if (!addressedHere(f[0])) {
            log([&] {
                return QString("passed over (for " + QString(QChar(f[0])) + "): " + printable(f));
            });
            return true;
        }
    }
    if (!carryOut(f)) return true;
    const Signal signal = type == '<'   ? Signal::Both
                          : type == '{' ? Signal::Audio
                                        : Signal::Video; // "[" video, "(" the VGA signal
    log([&] { return QString("switch " + printable(f)); });
    // Range checks happen in route: "00<01!" is recognised but only logs "no such port".
    route(body.left(2).toInt(), body.mid(3, 2).toInt(), signal);
    return true;
}

bool VirtualMatrix::tryBinaryCommand() {
    // A "#" is a terminator only where the bytes before it have the shape of a binary command;
    // otherwise it is a port byte (35) and the command goes on.
    if (matchBinary(buffer_).has_value()) return true;
    // Tries each later byte that addresses this matrix as the start of a frame, skipping noise
    // before it. A frame for another identifier is only recognised when it starts the buffer.
    for (qsizetype start = 1; start + 3 < buffer_.size(); ++start) {
        if (addressedHere(buffer_[start]) && matchBinary(buffer_.mid(start)).has_value())
            return true;
    }
    return false;
}

std::optional<bool> VirtualMatrix::matchBinary(const QByteArray& frame) {
    // Strips the '#'. A leading own identifier or '*' is removed; any other letter marks the frame
    // as meant for another matrix. A "not for us" result still has a value, so the caller clears
    // the buffer.
    QByteArray payload = frame.chopped(1);
    bool forUs = true;
    if (!payload.isEmpty() && addressedHere(payload[0])) {
        payload.remove(0, 1);
    } else if (!payload.isEmpty() && isLetter(payload[0])) {
        forUs = false;
        payload.remove(0, 1);
    }
    char type = 0;
    // An odd length means a trailing type byte: "<ID> 01 02 [" leaves "01 02 [", which is three
    // bytes, so the type is '[' (video only).
    if (payload.size() % 2 != 0) {
        type = payload.back();
        if (type != '<' && type != '[' && type != '{') return std::nullopt;
        payload.chop(1);
    }
    // At least one output and input pair is needed.
    if (payload.size() < 2) return std::nullopt;
    if (!forUs) {
        log([&] {
            return QString("passed over (for " + QString(QChar(frame[0])) +
                           "): " + printable(frame));
        });
        return false;
    }
    if (!carryOut(frame)) return true;
    const Signal signal = type == '[' ? Signal::Video : type == '{' ? Signal::Audio : Signal::Both;
    log([&] { return QString("binary switch " + printable(frame)); });
    // Pairs are routed in order; a port byte can be 0 to 255, and route rejects any that are out
    // of range.
    for (qsizetype i = 0; i + 1 < payload.size(); i += 2)
        route(static_cast<unsigned char>(payload[i]), static_cast<unsigned char>(payload[i + 1]),
              signal);
    return true;
}

void VirtualMatrix::route(int output, int input, Signal signal) {
    // A bad port skips only that pair, and the routing is left as it was.
    if (output < 1 || output > dims_.outputs || input < 1 || input > dims_.inputs) {
        log([&] { return QString("  no such port: output %1, input %2").arg(output).arg(input); });
        return;
    }
    const auto o = static_cast<std::size_t>(output - 1);
    if (signal != Signal::Audio) video_[o] = input;
    if (signal != Signal::Video) audio_[o] = input;
    log([&] {
        const char* what = signal == Signal::Both    ? "video+audio"
                           : signal == Signal::Video ? "video"
                                                     : "audio";
        return QString("  output %1 <- input %2 (%3)").arg(output).arg(input).arg(what);
    });
}

// Reports video only, one two-digit field per output: identifier A with outputs on inputs 1 and 2
// gives "A:0102" and CR LF.
QByteArray VirtualMatrix::statusReply() const {
    QByteArray reply(1, id_);
    reply += ':';
    for (const int input : video_)
        reply += twoDigits(input);
    return reply + "\r\n";
}

void VirtualMatrix::log(const std::function<QString()>& line) const {
    // Descriptions are put together only when someone reads them.
    if (log_) log_(line());
}

} // namespace vmatrix

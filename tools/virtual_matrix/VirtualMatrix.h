#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace vmatrix {

// The behaviour of a matrix switcher on its serial line, without the line: bytes go in, the
// replies come out. It keeps one routing for video and one for audio and understands
//   [ID] oo T ii !     character-code switch, T one of < [ ( {
//   [ID] o i ... [T] #  binary switch, one byte per port, T one of < [ {
//   *X!                set the identifier to X
//   *!                 status query: "X:" and two digits per output (video), CR LF
//   *?!                model query: "X:" and the model text, CR LF
// A command without identifier, or with "*" or the matrix's own identifier, is carried out;
// one for another identifier is passed over, and so is anything not understood.
class VirtualMatrix {
public:
    struct Dimensions {
        int inputs = 0;
        int outputs = 0;
    };
    // The first two numbers of a model text ("AV-16x16" gives 16 by 16), each 1..128.
    static std::optional<Dimensions> DimensionsOf(const QByteArray& model);

    // `model` is sent as it is in model replies (GBK); `id` is the identifier byte.
    VirtualMatrix(const QByteArray& model, char id);

    // Takes received bytes and returns what the matrix answers to them. `atMs` is when they
    // arrived, on any steady clock in milliseconds; it matters only while dropping bursts.
    QByteArray feed(const QByteArray& bytes, qint64 atMs = 0);

    // Faults of real devices, each off at 0.
    // A command that arrives within `ms` of the previous command (carried out or dropped) is
    // recognised and dropped whole: no switch, no answer, as a device busy with the last one.
    void setDropWithin(int ms) { dropWithinMs_ = ms; }
    // Someone at the front panel switches one route (video and audio). The outputs take turns,
    // and each gets the next input after the one it shows; returns the output changed.
    int frontPanelChange();
    // A pause on the line ends any command in progress: what was received of it is discarded,
    // so a stray byte never spoils the commands after it.
    void lineIdle() { buffer_.clear(); }

    // Each understood command, described in one line.
    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

    char id() const { return id_; }
    Dimensions dimensions() const { return dims_; }
    // 0 when the output has no input routed.
    int video(int output) const { return video_.at(static_cast<std::size_t>(output - 1)); }
    int audio(int output) const { return audio_.at(static_cast<std::size_t>(output - 1)); }

private:
    enum class Signal { Both, Video, Audio };

    bool tryTextCommand(QByteArray& reply);
    bool tryBinaryCommand();
    bool matchText(const QByteArray& frame, QByteArray& reply);
    // nullopt: the bytes are no binary frame (yet); true: carried out; false: not addressed here.
    std::optional<bool> matchBinary(const QByteArray& frame);
    bool addressedHere(char id) const { return id == id_ || id == '*'; }
    void route(int output, int input, Signal signal);
    // False, with a log line, when the command is to be dropped as part of a burst.
    bool carryOut(const QByteArray& frame) const;
    QByteArray statusReply() const;
    void log(const std::function<QString()>& line) const;

    QByteArray model_;
    char id_;
    Dimensions dims_;
    std::vector<int> video_;
    std::vector<int> audio_;
    QByteArray buffer_;
    int dropWithinMs_ = 0;
    qint64 arrivedAt_ = 0;               // of the bytes being fed
    std::optional<qint64> lastCommandAt_; // when the previous command arrived
    bool dropping_ = false;              // the command being recognised arrived too soon
    int nextPanelOutput_ = 1;
    std::function<void(const QString&)> log_;
};

} // namespace vmatrix

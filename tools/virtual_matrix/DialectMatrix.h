#pragma once

#include "VirtualMatrix.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vmatrix {

// A matrix of another family on its serial line: it answers in that family's command language
// as the family's public control manual describes it. Each family is written from its manual,
// not from the program's description of it, so that the one checks the other. Like
// VirtualMatrix it keeps one routing for video and one for audio, and power-on routing has
// output o showing input o.
class DialectMatrix {
public:
    using Dimensions = VirtualMatrix::Dimensions;

    // The families there are: extron-sis, kramer-p3000, lightware-lw2, techly-hdmi.
    static QStringList Names();
    // Null for a name that is none of them.
    static std::unique_ptr<DialectMatrix> Create(const QString& name, Dimensions dims);

    virtual ~DialectMatrix() = default;
    DialectMatrix(const DialectMatrix&) = delete;
    DialectMatrix& operator=(const DialectMatrix&) = delete;

    QString name() const { return name_; }

    // Takes received bytes and returns what the matrix answers to them. `atMs` is when they
    // arrived, on any steady clock; it matters only while dropping bursts.
    QByteArray feed(const QByteArray& bytes, qint64 atMs = 0);

    // Faults of real devices, as VirtualMatrix has them.
    // A command arriving within `ms` of the previous one is dropped: no switch, no answer.
    void setDropWithin(int ms) { dropWithinMs_ = ms; }
    // Someone at the front panel switches one route (video and audio): the outputs take turns,
    // each to the input after the one it shows. Returns what the matrix announces on the line
    // about it (most families say nothing); `output` is set to the output changed.
    QByteArray frontPanelChange(int* output = nullptr);
    // A pause on the line: what was received of a command is discarded.
    void lineIdle() { buffer_.clear(); }

    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }

    Dimensions dimensions() const { return dims_; }
    // 0 when the output shows no input.
    int video(int output) const { return video_.at(static_cast<std::size_t>(output - 1)); }
    int audio(int output) const { return audio_.at(static_cast<std::size_t>(output - 1)); }

protected:
    DialectMatrix(QString name, Dimensions dims);

    // Whether the bytes received so far end a command. A family drops bytes that cannot begin
    // one from the front of `buffer` itself.
    virtual bool complete(QByteArray& buffer) const = 0;
    // Carries out one complete command and returns the answer.
    virtual QByteArray execute(const QByteArray& command) = 0;
    // What the family sends when its front panel switched something.
    virtual QByteArray panelAnnouncement() const { return {}; }

    bool inputInRange(int input, bool noneAllowed) const {
        return input >= (noneAllowed ? 0 : 1) && input <= dims_.inputs;
    }
    bool outputInRange(int output) const { return output >= 1 && output <= dims_.outputs; }
    // Both ports must be in range.
    void route(int output, int input, bool video, bool audio);
    void log(const std::function<QString()>& line) const;

private:
    QString name_;
    Dimensions dims_;
    std::vector<int> video_;
    std::vector<int> audio_;
    QByteArray buffer_;
    int dropWithinMs_ = 0;
    std::optional<qint64> lastCommandAt_;
    int nextPanelOutput_ = 1;
    std::function<void(const QString&)> log_;
};

} // namespace vmatrix

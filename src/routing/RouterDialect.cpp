// The routing core's side of a matrix of another family: its dialect chosen, its reply lines read
// into the routing, the read-back and the pending routes.

#include "Router.h"

#include <algorithm>

namespace ostrel {

namespace {
// A reply line longer than this is no line of any matrix: it is cut there.
constexpr qsizetype MaxReplyLine = 1024;
} // namespace

void Router::setDialect(std::shared_ptr<const Dialect> dialect) {
    if (!dialect) dialect = Dialect::Native();
    if (dialect == dialect_) return;
    dialect_ = std::move(dialect);
    partialReply_.clear();
    // What was expected was expected of bytes in another tongue.
    verifier_->forget();
    emit verifyChanged();
    emit dialectChanged();
}

void Router::reportRoute(int output, int input, SwitchMode mode) {
    const int m = dims_.outputs;
    const auto at = static_cast<std::size_t>(output);
    const auto value = static_cast<std::uint8_t>(input);
    if (RoutesVideo(mode)) {
        state_.setVideo(output, m, value);
        unknownVideo_[at] = false;
    }
    if (RoutesAudio(mode)) {
        state_.setAudio(output, m, value);
        unknownAudio_[at] = false;
    }
    history_->routeReceived(output, RoutesVideo(mode), RoutesAudio(mode));
}

QList<QByteArray> Router::readDialectReplies(const QByteArray& chunk) {
    QList<QByteArray> unread;
    if (dialect_->isNative()) return unread;
    partialReply_ += chunk;
    bool routed = false;
    QList<int> reported; // for the read-back: the video input of output k + 1, -1 untold
    const auto report = [&](int output, int input) {
        if (reported.size() < output) reported.resize(output, -1);
        reported[output - 1] = input;
    };
    for (;;) {
        const qsizetype end = [&] {
            const qsizetype cr = partialReply_.indexOf('\r');
            const qsizetype lf = partialReply_.indexOf('\n');
            return cr < 0 ? lf : lf < 0 ? cr : std::min(cr, lf);
        }();
        if (end < 0) {
            // A line without an end that is longer than any reply is noise: it goes, read as
            // it stands.
            if (partialReply_.size() <= MaxReplyLine) break;
            unread.append(partialReply_.left(MaxReplyLine));
            partialReply_.clear();
            break;
        }
        const QByteArray line = partialReply_.left(end).trimmed();
        partialReply_.remove(0, end + 1);
        if (line.isEmpty()) continue;
        const Dialect::Reading reading = dialect_->read(line);
        using Kind = Dialect::Reading::Kind;
        switch (reading.kind) {
        case Kind::Route:
            if (reading.output < 1 || reading.output > dims_.outputs || reading.input < 0 ||
                reading.input > dims_.inputs)
                break;
            reportRoute(reading.output, reading.input, reading.mode);
            if (RoutesVideo(reading.mode)) report(reading.output, reading.input);
            routed = true;
            break;
        case Kind::List:
            for (int o = 1; o <= std::min<int>(reading.inputs.size(), dims_.outputs); ++o) {
                const int input = reading.inputs[o - 1];
                if (input < 0 || input > dims_.inputs) continue;
                reportRoute(o, input, reading.mode);
                if (RoutesVideo(reading.mode)) report(o, input);
                routed = true;
            }
            break;
        case Kind::Error:
            emit message(lastOrigin_,
                         tr("矩阵报告错误：%1").arg(QString::fromLatin1(line)));
            break;
        case Kind::Ignored:
            break;
        case Kind::Unreadable:
            unread.append(line);
            break;
        }
    }
    if (!routed) return unread;
    if (verifier_->isEnabled() && !reported.isEmpty()) {
        verifier_->statusReported(reported);
        emit verifyChanged();
    }
    emit pendingChanged();
    emit routingChanged();
    return unread;
}

} // namespace ostrel

#include "routing/SwitchVerifier.h"

#include <QStringList>

namespace ostrel {

SwitchVerifier::SwitchVerifier(std::function<bool()> busy, std::function<void()> query,
                               QObject* parent)
    : QObject(parent), busy_(std::move(busy)), query_(std::move(query)) {
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &SwitchVerifier::due);
}

void SwitchVerifier::setEnabled(bool on) {
    if (on == enabled_) return;
    enabled_ = on;
    if (!on) forget();
}

void SwitchVerifier::forget() {
    due_.stop();
    check_.clear();
}

bool SwitchVerifier::switched(int output, int input, char type, int inputs, int outputs) {
    if (!enabled_ || !check_.expect(output, input, type, inputs, outputs)) return false;
    // Each switch starts the wait again, and the line stays busy for a while after every
    // command: a burst is followed by one query, after its last command.
    due_.start(QuietCheck);
    return true;
}

void SwitchVerifier::querySent() {
    check_.queried();
    due_.stop();
}

void SwitchVerifier::statusReported(const QList<int>& reported) {
    check_.compare(reported);
}

void SwitchVerifier::due() {
    if (!enabled_ || !check_.awaitingQuery()) return;
    // The query would get in the way of a command still on its way or of its answer, and its
    // reply must come after the switches have been carried out.
    if (busy_()) {
        due_.start(QuietCheck);
        return;
    }
    query_();
    querySent();
}

QString SwitchVerifier::ResultText(const QList<RouteMismatch>& mismatches) {
    if (mismatches.isEmpty()) return {};
    QStringList outputs;
    for (const RouteMismatch& m : mismatches)
        outputs.append(QString::number(m.output));
    return tr("核对不一致：输出 %1").arg(outputs.join(", "));
}

} // namespace ostrel

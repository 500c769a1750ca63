#pragma once

#include "protocol/RoutingCheck.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ostrel {

// Read-back after switching: once the line has gone quiet after this program's switches, asks
// the matrix for its routing (the status query, nothing else) and compares the reply with what
// the switches asked for. A burst of switches is followed by one query, after the last.
//
// The verifier only decides; the window draws its marks and result after each status reply.
class SwitchVerifier : public QObject {
    Q_OBJECT
public:
    // How often a due read-back looks again whether the line has gone quiet.
    static constexpr std::chrono::milliseconds QuietCheck{100};

    // `busy` tells whether a command is still on its way or answered; `query` submits the
    // status query.
    SwitchVerifier(std::function<bool()> busy, std::function<void()> query,
                   QObject* parent = nullptr);

    // Off forgets every expectation and mismatch.
    void setEnabled(bool on);
    // Forgets them and stays as it is: what was asked of other dimensions means nothing now.
    void forget();
    bool isEnabled() const { return enabled_; }

    // This program switched `output` to `input` (type character as sent, 0 for a port list
    // without one) on an `inputs` x `outputs` matrix. Whether read-back will check it.
    bool switched(int output, int input, char type, int inputs, int outputs);
    // A status query went out, whoever sent it: its reply answers for the switches before it.
    void querySent();
    // Whether a switch still waits for a routing query to answer for it.
    bool awaitingQuery() const { return enabled_ && check_.awaitingQuery(); }
    // A status reply was read: `reported[k]` is the input of output k + 1.
    void statusReported(const QList<int>& reported);

    QList<RouteMismatch> mismatches() const { return check_.mismatches(); }
    // "核对不一致：输出 3, 7", or empty when nothing differs.
    static QString ResultText(const QList<RouteMismatch>& mismatches);

private:
    void due();

    std::function<bool()> busy_;
    std::function<void()> query_;
    RoutingCheck check_;
    QTimer due_;
    bool enabled_ = false;
};

} // namespace ostrel

#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

namespace ostrel {

class MatrixLink;

// Asks the matrix for its routing at a fixed interval, so that changes made elsewhere (the front
// panel, another workstation) reach the grid. A poll never goes out while the link is busy with
// a command, whose answer it would get in the way of; it waits for a quiet line and the interval
// counts again from the poll. The reply comes back through the link: on the network link the
// query must ask for it (Ask::Routing), or nothing is fetched.
class RoutingPoller : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxSeconds = 3600;
    // How often a due poll looks again whether the line has gone quiet.
    static constexpr std::chrono::milliseconds QuietCheck{100};

    // `query` submits the status query, the one command the poller gives.
    RoutingPoller(MatrixLink& link, std::function<void()> query, QObject* parent = nullptr);
    // The same for an owner that tells by `busy` whether a command is still on its way.
    RoutingPoller(std::function<bool()> busy, std::function<void()> query,
                  QObject* parent = nullptr);

    // 0 stops polling; otherwise the first poll is due `seconds` from now.
    void setSeconds(int seconds);
    int seconds() const { return seconds_; }

private:
    void due();

    std::function<bool()> busy_;
    std::function<void()> query_;
    QTimer timer_;
    int seconds_ = 0;
};

} // namespace ostrel

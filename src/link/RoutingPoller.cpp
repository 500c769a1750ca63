#include "RoutingPoller.h"

#include "MatrixLink.h"

#include <algorithm>

namespace ostrel {

RoutingPoller::RoutingPoller(MatrixLink& link, std::function<void()> query, QObject* parent)
    : RoutingPoller([&link] { return link.isBusy(); }, std::move(query), parent) {}

RoutingPoller::RoutingPoller(std::function<bool()> busy, std::function<void()> query,
                             QObject* parent)
    : QObject(parent), busy_(std::move(busy)), query_(std::move(query)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &RoutingPoller::due);
}

void RoutingPoller::setSeconds(int seconds) {
    seconds_ = std::clamp(seconds, 0, MaxSeconds);
    if (seconds_ == 0)
        timer_.stop();
    else
        timer_.start(std::chrono::seconds(seconds_));
}

void RoutingPoller::due() {
    if (seconds_ == 0) return;
    if (busy_()) {
        timer_.start(QuietCheck);
        return;
    }
    // Started before the query: the interval is meant from poll to poll, however long the
    // answer takes to come (on the network link, up to ReplyFetcher::AnswerBound).
    timer_.start(std::chrono::seconds(seconds_));
    query_();
}

} // namespace ostrel

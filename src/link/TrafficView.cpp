#include "TrafficView.h"

namespace ostrel {

void TrafficView::append(const QByteArray& line) {
    lines_.append(line);
    emit appended(line);
}

void TrafficView::trim(qsizetype above, qsizetype keep) {
    if (lines_.size() <= above) return;
    const qsizetype count = lines_.size() - keep;
    lines_.remove(0, count);
    emit removedFront(count);
}

void TrafficView::clear() {
    lines_.clear();
    emit cleared();
}

} // namespace ostrel

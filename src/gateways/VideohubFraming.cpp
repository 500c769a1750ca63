#include "VideohubFraming.h"

namespace ostrel {

bool VideohubFramer::feed(QByteArrayView bytes, QList<VideohubBlock>& blocks) {
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        if (partial_.size() + piece.size() > MaxLineBytes) return false;
        partial_.append(piece);
        if (end < 0) break;
        bytes = bytes.sliced(end + 1);
        QByteArray text = std::exchange(partial_, {});
        if (text.endsWith('\r')) text.chop(1);
        line(std::move(text), blocks);
    }
    return true;
}

void VideohubFramer::line(QByteArray text, QList<VideohubBlock>& blocks) {
    if (!inBlock_) {
        // Empty lines between blocks carry nothing.
        if (text.isEmpty()) return;
        block_ = {};
        block_.header = std::move(text);
        inBlock_ = true;
        bodyLines_ = 0;
        bodyBytes_ = 0;
        return;
    }
    if (text.isEmpty()) {
        blocks.append(std::exchange(block_, {}));
        inBlock_ = false;
        bodyBytes_ = 0;
        return;
    }
    if (block_.oversized) return;
    if (++bodyLines_ > MaxBlockLines || bodyBytes_ + text.size() > MaxBlockBytes) {
        block_.oversized = true;
        block_.lines = {}; // its memory too, not only its lines
        bodyBytes_ = 0;
        return;
    }
    bodyBytes_ += text.size();
    block_.lines.append(std::move(text));
}

} // namespace ostrel

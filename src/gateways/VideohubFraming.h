#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace ostrel {

// One message of the router protocol: a header line ending in ":" and the lines under it, up to
// the empty line that ends it. Lines are kept as received, without their CR LF or LF.
struct VideohubBlock {
    QByteArray header;       // "VIDEO OUTPUT ROUTING:", ...
    QList<QByteArray> lines; // the body; empty for a request of the whole block
    bool oversized = false;  // more body lines than a block may hold: the lines are dropped
};

// Cuts a client's byte stream into blocks, within bounds: a line may hold MaxLineBytes bytes
// and a block MaxBlockLines body lines of MaxBlockBytes bytes in all. A longer line cannot be
// told apart from a stream that never ends a line, so it ends the connection; a longer block is
// still read to its end (the client keeps its place in the conversation) and comes out marked as
// oversized, its lines dropped, so that what one client can make this process hold is at most a
// line and a block's bytes, however long its block goes on.
class VideohubFramer {
public:
    static constexpr qsizetype MaxLineBytes = 4096;
    static constexpr int MaxBlockLines = 1000;
    // Every label of a large matrix in one block, names at their longest, fits well below this.
    static constexpr qsizetype MaxBlockBytes = 128 * 1024;

    // Appends the blocks completed by `bytes` to `blocks`. False when a line is too long: the
    // stream cannot be followed any further.
    bool feed(QByteArrayView bytes, QList<VideohubBlock>& blocks);
    // Bytes held for a line or a block not yet ended.
    qsizetype held() const { return partial_.size() + bodyBytes_; }

private:
    void line(QByteArray text, QList<VideohubBlock>& blocks);

    QByteArray partial_;
    VideohubBlock block_;
    bool inBlock_ = false;
    int bodyLines_ = 0;
    qsizetype bodyBytes_ = 0;
};

} // namespace ostrel

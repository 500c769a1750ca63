/*
 * Turns received bytes into replies: a chunk is cut at its first NUL and at ReplyCapacity, split
 * at CR LF, classified by its second and third bytes, and a status reply's digit pairs are written
 * into the crosspoint table.
 */
#include "Reply.h"

#include "TextUtils.h"

#include <algorithm>

namespace ostrel {

namespace {
constexpr qsizetype ModelLength = 16;
}

QByteArray ReplyText(const QByteArray& chunk) {
    qsizetype end = chunk.indexOf('\0');
    if (end < 0) end = chunk.size();
    // The chunk "1:0102\0xx" gives "1:0102".
    return chunk.left(std::min<qsizetype>(end, ReplyCapacity));
}

QList<QByteArray> SplitReplies(const QByteArray& text) {
    QList<QByteArray> replies;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype end = text.indexOf("\r\n", from);
        const qsizetype next = end < 0 ? text.size() : end + 2;
        const QByteArray piece = text.mid(from, next - from);
        if (!piece.trimmed().isEmpty()) replies.append(piece);
        from = next;
    }
    // With at most one non-blank piece the original text comes back untouched, so "A:x\r\n\r\n"
    // keeps its trailing blank line.
    if (replies.size() <= 1) return {text};
    return replies;
}

Reply InterpretReply(const QByteArray& text) {
    Reply reply;
    // Texts of two bytes or fewer, or whose second byte is not ":", stay Kind::None.
    if (text.size() <= 2 || text[1] != ':') return reply;
    const char third = text[2];
    if (third >= '0' && third <= '9') {
        reply.kind = Reply::Kind::Status;
        reply.id = text[0];
        reply.groups = Trim(text.mid(2));
    } else {
        reply.kind = Reply::Kind::Model;
        reply.model = text.mid(2, ModelLength);
    }
    return reply;
}

int ApplyStatusGroups(const QByteArray& groups, CrosspointState& state, int outputs) {
    // Dimensions are 2..128; an unchecked record still never reaches past the table.
    outputs = std::clamp(outputs, 0, CrosspointState::Positions / 2);
    int count = 0;
    // An odd trailing byte forms a one-byte group: "01023" gives "01", "02" and "3".
    for (qsizetype pos = 0; pos < groups.size(); pos += 2) {
        const std::int32_t input = StrToInt(groups.mid(pos, 2));
        ++count;
        // Groups past the last output would land on audio entries; they describe no output.
        if (count <= outputs)
            state.setVideo(count, outputs, static_cast<std::uint8_t>(input & 0xFF));
    }
    // Count can exceed outputs: with three groups and two outputs, only outputs 1 and 2 get their
    // audio copied.
    const int reported = std::min(count, outputs);
    for (int output = 1; output <= reported; ++output)
        state.setAudio(output, outputs, state.video(output, outputs));
    return count;
}

} // namespace ostrel

// Reply interpretation on any received chunk and any number of outputs, the unchecked ones of a
// hand-edited settings record included: what is kept of the chunk, how it is classified, and
// which entries of the routing table a status reply may change.

#include "FuzzCheck.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"

#include <algorithm>

using namespace ostrel;

namespace {

// A table whose every entry differs from its neighbours, so a stray write shows.
CrosspointState patterned() {
    CrosspointState state;
    for (int k = 1; k <= CrosspointState::Positions; ++k)
        state.set(k, static_cast<std::uint8_t>(k * 7 + 3));
    return state;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int outputs = static_cast<int>(data[0]) - 64; // -64 .. 191
    const QByteArray chunk = fuzz::input(data + 1, size - 1);

    const QByteArray text = ReplyText(chunk);
    FUZZ_CHECK(text.size() <= ReplyCapacity && !text.contains('\0'));
    FUZZ_CHECK(chunk.startsWith(text));
    if (!chunk.left(ReplyCapacity).contains('\0'))
        FUZZ_CHECK(text.size() == std::min<qsizetype>(chunk.size(), ReplyCapacity));

    const Reply reply = InterpretReply(text);
    const bool isReply = text.size() > 2 && text[1] == ':';
    if (!isReply) {
        FUZZ_CHECK(reply.kind == Reply::Kind::None);
        return 0;
    }
    if (!isDigit(text[2])) {
        FUZZ_CHECK(reply.kind == Reply::Kind::Model && reply.model == text.mid(2, 16));
        return 0;
    }
    FUZZ_CHECK(reply.kind == Reply::Kind::Status && reply.id == text[0]);
    FUZZ_CHECK(reply.groups == Trim(text.mid(2)) && !reply.groups.isEmpty());

    const int m = std::clamp(outputs, 0, CrosspointState::Positions / 2);
    const qsizetype groupCount = (reply.groups.size() + 1) / 2;
    const CrosspointState before = patterned();
    CrosspointState state = before;
    // Positions 1..stored hold the groups read; with a failing group, only those before it.
    int stored = 0;
    try {
        const int count = ApplyStatusGroups(reply.groups, state, outputs);
        FUZZ_CHECK(count == groupCount);
        stored = std::min(count, m);
        for (int o = 1; o <= stored; ++o)
            FUZZ_CHECK(state.at(m + o) == state.at(o)); // audio follows video
        for (int k = m + stored + 1; k <= CrosspointState::Positions; ++k)
            FUZZ_CHECK(state.at(k) == before.at(k));
    } catch (const ConvertError& e) {
        qsizetype failed = 0;
        while (TryStrToInt(reply.groups.mid(2 * failed, 2)))
            ++failed;
        FUZZ_CHECK(failed < groupCount);
        FUZZ_CHECK(e.text() == reply.groups.mid(2 * failed, 2));
        stored = static_cast<int>(std::min<qsizetype>(failed, m));
        // The audio step is not reached: nothing beyond the video entries has changed.
        for (int k = m + 1; k <= CrosspointState::Positions; ++k)
            FUZZ_CHECK(state.at(k) == before.at(k));
    }
    for (int o = 1; o <= stored; ++o) {
        const QByteArray group = reply.groups.mid(2 * (o - 1), 2);
        FUZZ_CHECK(state.at(o) == static_cast<std::uint8_t>(*TryStrToInt(group) & 0xFF));
        if (group.size() == 2 && isDigit(group[0]) && isDigit(group[1]))
            FUZZ_CHECK(state.at(o) == (group[0] - '0') * 10 + (group[1] - '0'));
    }
    for (int o = stored + 1; o <= m; ++o)
        FUZZ_CHECK(state.at(o) == before.at(o));
    return 0;
}

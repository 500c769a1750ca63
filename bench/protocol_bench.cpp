// Costs of the protocol work done on the user-interface thread for every command and reply, at
// the largest sizes the program allows, and of the virtual matrix's stream parsing.
#include "VirtualMatrix.h"
#include "protocol/Commands.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"

#include <benchmark/benchmark.h>

namespace {

// A port-list text longer than one command holds (the first 256 pairs are sent).
QByteArray longPortList() {
    QByteArray text;
    for (int i = 0; i < 700; ++i)
        text += QByteArray::number(i % 128 + 1) + (i % 3 ? " " : ", ");
    return text + '[';
}

void BM_PortListCommand(benchmark::State& state) {
    const QByteArray text = longPortList();
    for (auto _ : state)
        benchmark::DoNotOptimize(ostrel::PortListCommand("A", text));
}
BENCHMARK(BM_PortListCommand);

// A full 1024-byte status reply: 511 groups against 128 outputs.
void BM_StatusReply(benchmark::State& state) {
    QByteArray chunk = "A:";
    while (chunk.size() < 1100)
        chunk += "07";
    ostrel::CrosspointState table;
    for (auto _ : state) {
        const ostrel::Reply reply = ostrel::InterpretReply(ostrel::ReplyText(chunk));
        benchmark::DoNotOptimize(ostrel::ApplyStatusGroups(reply.groups, table, 128));
    }
}
BENCHMARK(BM_StatusReply);

// One read holding 100 character-code switches and 100 binary switches of 16 pairs.
void BM_VirtualMatrixFeed(benchmark::State& state) {
    QByteArray stream;
    for (int i = 0; i < 100; ++i) {
        stream +=
            "A" + QByteArray::number(i % 16 + 10) + "<" + QByteArray::number(i % 9 + 10) + "!";
        stream += 'A';
        for (int p = 1; p <= 16; ++p)
            stream += QByteArray(1, char(p)) + char((p + i) % 16 + 1);
        stream += "<#";
    }
    vmatrix::VirtualMatrix matrix("AV-128x128", 'A');
    for (auto _ : state)
        benchmark::DoNotOptimize(matrix.feed(stream));
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(BM_VirtualMatrixFeed);

// A typed command of 1 MB: all escapes ("#1" repeated), or escapes, "##" and plain bytes mixed.
void BM_DecodeEscapes1MB(benchmark::State& state) {
    const QByteArray unit = state.range(0) == 0 ? QByteArray("#1") : QByteArray("A#066C##x#1234");
    QByteArray text;
    while (text.size() < (1 << 20))
        text += unit;
    text.truncate(1 << 20);
    for (auto _ : state) {
        QByteArray decoded = text;
        ostrel::DecodeEscapes(decoded);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeEscapes1MB)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

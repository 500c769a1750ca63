// Loading preset files from disk: the time for a file of 10 000 entries, and the peak memory a
// 50 MB file costs beyond what the process held before, for the shapes that stress a reader:
// nothing but line ends, comment lines, many small entries, and few entries with long texts.
// Also the digest of a 50 MB file, which a window or server following the file takes on its own
// thread each time the file changes on disk.
//
// "peak_x" is the peak resident memory added during one load divided by the file's size; the
// entries that the load returns are counted in it. The peak is read from the kernel (VmHWM after
// resetting it through /proc/self/clear_refs), so each memory run loads once.

#include "presets/PresetFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <malloc.h>
#include <string>

using namespace ostrel;

namespace {

constexpr qsizetype FiftyMegabytes = 50 * 1024 * 1024;

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

// Kilobytes of the named line of /proc/self/status ("VmRSS", "VmHWM"); 0 when unreadable.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// Starts a new peak: what is resident now becomes the high-water mark.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

QByteArray entryBytes(const QByteArray& name, const QByteArray& routing,
                      const QByteArray& schedule) {
    return "\r\n\xD4\xA4\xB0\xB8: " + name + "\r\n" + routing + "\r\n" + schedule + "\r\n";
}

// Writes `unit(0)`, `unit(1)`, ... until the file holds at least `units` of them and `size` bytes.
template <typename Unit>
QString makeFile(const QString& name, int units, qsizetype size, Unit unit) {
    const QString path = workDir().filePath(name);
    if (QFile::exists(path)) return path;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    QByteArray block;
    qsizetype written = 0;
    for (int i = 0; i < units || written + block.size() < size; ++i) {
        block += unit(i);
        if (block.size() >= (1 << 20)) {
            written += file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return path;
}

QByteArray smallEntry(int i) {
    const QByteArray n = QByteArray::number(i);
    return entryBytes(
        "\xD4\xA4\xB0\xB8 " + n,
        "1 " + QByteArray::number(i % 128 + 1) + " 2 " + QByteArray::number(i % 64 + 1) + "<",
        i % 10 == 0 ? QByteArray("\xB6\xA8\xCA\xB1:8:05 ")
                    : "\xB3\xD6\xD0\xF8\xCA\xB1\xBC\xE4:" + QByteArray::number(i % 7200 + 1));
}

QString fileOfShape(int shape) {
    switch (shape) {
    case 0: // a file of line ends
        return makeFile("line-ends.vxp", 0, FiftyMegabytes,
                        [](int) { return QByteArray(4096, '\n'); });
    case 1: // hand-written comments
        return makeFile("comments.vxp", 0, FiftyMegabytes, [](int i) {
            return "// comment " + QByteArray::number(i) + " about the routing of the studio\r\n";
        });
    case 2: // entries as the editor writes them, about 1.1 million
        return makeFile("small-entries.vxp", 0, FiftyMegabytes, smallEntry);
    default: // 10 000 entries with routing texts of 5 KB
        return makeFile("long-entries.vxp", 0, FiftyMegabytes, [](int i) {
            QByteArray routing;
            while (routing.size() < 5200)
                routing += QByteArray::number(i % 128 + 1) + ' ';
            return entryBytes(QByteArray::number(i), routing,
                              "\xB3\xD6\xD0\xF8\xCA\xB1\xBC\xE4:60");
        });
    }
}

QList<PresetEntry> load(const QString& path) {
    return ReadPresetFile(path).value_or(QList<PresetEntry>{});
}

void BM_Load50MB(benchmark::State& state) {
    const QString path = fileOfShape(static_cast<int>(state.range(0)));
    const double size = static_cast<double>(QFile(path).size());
    double peakKb = 0;
    qsizetype entries = 0;
    for (auto _ : state) {
        malloc_trim(0);
        if (!resetPeak())
            state.SkipWithError("cannot reset the peak through /proc/self/clear_refs");
        const long before = statusKb("VmRSS");
        const QList<PresetEntry> loaded = load(path);
        peakKb = static_cast<double>(statusKb("VmHWM") - before);
        entries = loaded.size();
    }
    state.counters["file_MB"] = size / (1 << 20);
    state.counters["peak_MB"] = peakKb / 1024;
    state.counters["peak_x"] = peakKb * 1024 / size;
    state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Load50MB)
    ->ArgName("shape")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_Load10000Entries(benchmark::State& state) {
    const QString path = makeFile("10000.vxp", 10000, 0, smallEntry);
    for (auto _ : state) {
        QList<PresetEntry> loaded = load(path);
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_Load10000Entries)->Unit(benchmark::kMillisecond);

void BM_Digest50MB(benchmark::State& state) {
    const QString path = fileOfShape(2);
    for (auto _ : state) {
        std::optional<QByteArray> digest = ReadPresetFileDigest(path);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Digest50MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

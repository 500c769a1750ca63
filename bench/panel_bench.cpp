// Crosspoint panel: a full rebuild at three sizes (and with names and locks), and one click.
// Run: build/<dir>/bench/panel_bench (offscreen unless QT_QPA_PLATFORM is set).
#include "panel/CrosspointPage.h"
#include "settings/DataU.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

struct Fixture {
    explicit Fixture(int inputs, int outputs) {
        systemData().setInputs(inputs);
        systemData().setOutputs(outputs);
        CrosspointPage::Hooks hooks;
        hooks.submitText = [this](const QByteArray& command) { last = command; };
        hooks.deviceIdText = [] { return QByteArray("A"); };
        hooks.showStatus = [](const QString&) {};
        hooks.refresh = [] {};
        page = std::make_unique<CrosspointPage>(state, hooks);
        // A routed matrix: output o takes input o (wrapping), so set cells are spread out.
        for (int o = 1; o <= outputs; ++o) {
            state.setVideo(o, outputs, static_cast<std::uint8_t>((o - 1) % inputs + 1));
            state.setAudio(o, outputs, static_cast<std::uint8_t>((o - 1) % inputs + 1));
        }
        page->resize(692, 420);
        page->show();
        page->RebuildCrosspointPanel(); // labels exist from here on, as after start-up
    }
    CrosspointState state;
    std::unique_ptr<CrosspointPage> page;
    QByteArray last;
};

void BM_Rebuild(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    const int m = static_cast<int>(s.range(1));
    Fixture f(n, m);
    for (auto _ : s) {
        f.page->RebuildCrosspointPanel();
        benchmark::DoNotOptimize(f.page->image().constBits());
    }
    s.counters["cells"] = n * m;
}
BENCHMARK(BM_Rebuild)
    ->Args({4, 2})
    ->Args({32, 32})
    ->Args({64, 64})
    ->Args({128, 128})
    ->Unit(benchmark::kMicrosecond);

// A rebuild that changes the dimensions each time, so the axis labels change count.
void BM_RebuildAlternatingSizes(benchmark::State& s) {
    Fixture f(128, 128);
    bool big = false;
    for (auto _ : s) {
        big = !big;
        systemData().setInputs(big ? 128 : 16);
        systemData().setOutputs(big ? 128 : 8);
        f.page->RebuildCrosspointPanel();
    }
}
BENCHMARK(BM_RebuildAlternatingSizes)->Unit(benchmark::kMicrosecond);

// A rebuild of an installation that named every port and locked every other output: tooltips
// and lock marks come on top of the numbers.
void BM_RebuildNamedAndLocked(benchmark::State& s) {
    Fixture f(128, 128);
    PortNames names;
    for (int p = 1; p <= 128; ++p) {
        names.inputs.insert(p, QStringLiteral("Camera %1").arg(p));
        names.outputs.insert(p, QStringLiteral("Screen %1").arg(p));
        if (p % 2 == 0) names.lockedOutputs.insert(p);
    }
    f.page->setPortNames(names);
    f.page->RebuildCrosspointPanel();
    for (auto _ : s) {
        f.page->RebuildCrosspointPanel();
        benchmark::DoNotOptimize(f.page->image().constBits());
    }
}
BENCHMARK(BM_RebuildNamedAndLocked)->Unit(benchmark::kMicrosecond);

// One press on a hovered cell: state, two cells, frame, command text.
void BM_Click(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    Fixture f(n, n);
    const PanelGeometry& g = f.page->geometry();
    f.page->Image_BSMouseMove({}, g.cellX(3) + 1, g.cellY(2) + 1);
    for (auto _ : s) {
        f.page->Image_BSMouseDown(Qt::LeftButton, {}, 0, 0);
        benchmark::DoNotOptimize(f.last.constData());
    }
}
BENCHMARK(BM_Click)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Crosspoint panel: a full rebuild at three sizes (and with names and locks), and one click on
// a cell; zoomed, a rebuild of the whole scrolled grid and a repaint of the view while it scrolls;
// a read-back reply handled and drawn.
// Run: build/<dir>/bench/panel_bench (offscreen unless QT_QPA_PLATFORM is set).
#include "panel/CrosspointPage.h"
#include "protocol/Reply.h"
#include "protocol/RoutingCheck.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <benchmark/benchmark.h>

using namespace ostrel;

namespace {

struct Fixture {
    explicit Fixture(int inputs, int outputs) {
        router.setDimensions({inputs, outputs}, {});
        router.setDeviceIdText("A");
        CrosspointPage::Hooks hooks;
        hooks.showStatus = [](const QString&) {};
        hooks.refresh = [] {};
        page = std::make_unique<CrosspointPage>(router, hooks);
        // A routed matrix: output o takes input o (wrapping), so set cells are spread out.
        for (int o = 1; o <= outputs; ++o) {
            state.setVideo(o, outputs, static_cast<std::uint8_t>((o - 1) % inputs + 1));
            state.setAudio(o, outputs, static_cast<std::uint8_t>((o - 1) % inputs + 1));
        }
        page->resize(692, 420);
        page->show();
        page->RebuildCrosspointPanel(); // labels exist from here on, as after start-up
    }
    QByteArray last;
    Router router{Router::Line{[this](const QByteArray& command, bool, Ask) { last = command; },
                               [] { return false; }}};
    CrosspointState& state = router.state();
    std::unique_ptr<CrosspointPage> page;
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
        f.router.setDimensions(big ? MatrixDimensions{128, 128} : MatrixDimensions{16, 8}, {});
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

// The zoomed grid: every cell of the whole grid, at least 28 pixels square, and its labels.
void BM_RebuildZoomed(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    Fixture f(n, n);
    f.page->CheckBox_Zoom->setChecked(true);
    for (auto _ : s) {
        f.page->RebuildCrosspointPanel();
        benchmark::DoNotOptimize(f.page->image().constBits());
    }
    s.counters["pixels"] = f.page->image().width() * f.page->image().height();
}
BENCHMARK(BM_RebuildZoomed)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// Counts the grid's paint events, to show that each step really repaints it.
int paints = 0;
struct PaintCounter : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
} paintCounter;

// One step of scrolling the zoomed 128 x 128 grid (diagonally, a cell's pitch at a time, back
// and forth) and the repaint of the view and both label strips that it causes.
void BM_ScrollRepaintZoomed(benchmark::State& s) {
    Fixture f(128, 128);
    f.page->CheckBox_Zoom->setChecked(true);
    // Painting only happens on a window that is shown on its screen.
    QElapsedTimer waited;
    waited.start();
    while (!(f.page->windowHandle() && f.page->windowHandle()->isExposed()) &&
           waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!f.page->windowHandle()->isExposed()) s.SkipWithError("the page was never exposed");
    paints = 0;
    f.page->Image_BS->installEventFilter(&paintCounter);
    QScrollBar* across = f.page->ScrollBox_BS->horizontalScrollBar();
    QScrollBar* down = f.page->ScrollBox_BS->verticalScrollBar();
    const int step = f.page->geometry().pitchX();
    int position = 0, direction = 1;
    for (auto _ : s) {
        position += direction * step;
        if (position < 0 || position > across->maximum()) {
            direction = -direction;
            position += 2 * direction * step;
        }
        across->setValue(position);
        down->setValue(position);
        f.page->repaint(); // the page with the view and the strips, at once
    }
    f.page->Image_BS->removeEventFilter(&paintCounter);
    s.counters["grid_paints"] = benchmark::Counter(paints, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScrollRepaintZoomed)->Unit(benchmark::kMillisecond);

// A read-back (or poll) reply of a square matrix, from the received chunk to the drawn grid:
// the reply read, the routing stored, compared with what every output was asked for (each
// differs, so every output is marked), the marks handed over and the grid rebuilt with them.
// Target: under 5 ms at 128 x 128. The second argument is 1 for the zoomed grid.
void BM_ReadBackReply(benchmark::State& s) {
    const int n = static_cast<int>(s.range(0));
    Fixture f(n, n);
    f.page->CheckBox_Zoom->setChecked(s.range(1) != 0);
    QByteArray chunk = "A:";
    for (int o = 1; o <= n; ++o)
        chunk += QByteArray::number(o % 100).rightJustified(2, '0');
    chunk += "\r\n";
    RoutingCheck check;
    for (int o = 1; o <= n; ++o)
        check.expect(o, o % n + 1, '<', n, n);
    check.queried();
    QList<int> reported;
    reported.reserve(n);
    for (auto _ : s) {
        const Reply reply = InterpretReply(ReplyText(chunk));
        const int groups = ApplyStatusGroups(reply.groups, f.state, n);
        reported.clear();
        for (int o = 1; o <= std::min(groups, n); ++o)
            reported.append(f.state.video(o, n));
        check.compare(reported);
        f.page->setVerifyMarks(check.mismatches());
        f.page->RebuildCrosspointPanel();
        benchmark::DoNotOptimize(f.page->image().constBits());
    }
    s.counters["marks"] = static_cast<double>(f.page->verifyMarks().size());
}
BENCHMARK(BM_ReadBackReply)
    ->Args({16, 0})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Unit(benchmark::kMicrosecond);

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

// Preset files of 100 and 10 000 entries: the file alone (bytes and parsing, with the disk),
// and through the preset page, where the grid shows the list.

#include "app/Form1.h"
#include "app/Notifier.h"
#include "app/PresetPage.h"
#include "presets/PresetFile.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <fstream>
#include <malloc.h>
#include <string>

using namespace ostrel;

namespace {

QList<PresetEntry> makeEntries(int count) {
    QList<PresetEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i) {
        PresetEntry e;
        e.name = "\xD4\xA4\xB0\xB8 " + QByteArray::number(i); // "预案 n"
        e.routing =
            "1 " + QByteArray::number(i % 128 + 1) + " 2 " + QByteArray::number(i % 64 + 1) + "<";
        e.schedule = i % 10 == 0
                         ? QByteArray("\xB6\xA8\xCA\xB1:8:05 ") // "定时:8:05 "
                         : "\xB3\xD6\xD0\xF8\xCA\xB1\xBC\xE4:" + QByteArray::number(i % 7200 + 1);
        entries.append(e);
    }
    return entries;
}

QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

QString fileOf(int count) {
    const QString path = workDir().filePath(QString("bench-%1.vxp").arg(count));
    if (!QFile::exists(path))
        WritePresetFileBytes(path,
                             PresetFileBytes(makeEntries(count), QDateTime::currentDateTime()));
    return path;
}

void BM_SaveFile(benchmark::State& state) {
    const QList<PresetEntry> entries = makeEntries(static_cast<int>(state.range(0)));
    const QString path = workDir().filePath("save.vxp");
    for (auto _ : state)
        WritePresetFileBytes(path, PresetFileBytes(entries, QDateTime::currentDateTime()));
}
BENCHMARK(BM_SaveFile)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_LoadFile(benchmark::State& state) {
    const QString path = fileOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QList<PresetEntry> entries = *ReadPresetFile(path);
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_LoadFile)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

class SilentNotifier : public Notifier {
public:
    void showMessage(const QString&, const QString&) override {}
    bool askYesNo(const QString&, const QString&) override { return true; }
    void showError(const QString&) override {}
};

// The window of every benchmark, made by the first; it goes before the application object.
std::unique_ptr<TForm1> form;

TForm1& window() {
    if (!form) {
        static SilentNotifier silent;
        setNotifier(&silent);
        RegUtil::SetStoreFile(workDir().filePath("Korvane.conf"));
        qputenv("OSTREL_SERVER_PORT", "0");
        InitSystemData();
        form = std::make_unique<TForm1>(QStringList{workDir().filePath("none.vxp")});
        form->pageControl().setCurrentWidget(&form->presetPage());
        form->show();
        QApplication::processEvents();
    }
    return *form;
}

// Loading into the page, then showing the end of the list as the operator would scroll to it.
void BM_PageLoad(benchmark::State& state) {
    const QString path = fileOf(static_cast<int>(state.range(0)));
    PresetPage& page = window().presetPage();
    for (auto _ : state) {
        page.LoadPresetFile(path);
        page.StringGrid1->scrollToBottom();
        page.StringGrid1->viewport()->repaint();
    }
    state.counters["rows"] = page.presetList().count();
}
BENCHMARK(BM_PageLoad)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_PageSave(benchmark::State& state) {
    PresetPage& page = window().presetPage();
    page.LoadPresetFile(fileOf(static_cast<int>(state.range(0))));
    const QString path = workDir().filePath("page-save.vxp");
    for (auto _ : state)
        page.SavePresetFile(path);
}
BENCHMARK(BM_PageSave)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

// Appending to a long list, the editing operation whose cost grows with the list.
void BM_PageAppendDelete(benchmark::State& state) {
    PresetPage& page = window().presetPage();
    page.LoadPresetFile(fileOf(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        page.Button_Model_InsClick();
        page.Button_Model_DelClick();
        page.StringGrid1->viewport()->repaint();
    }
}
BENCHMARK(BM_PageAppendDelete)->Arg(10000)->Unit(benchmark::kMillisecond);

// Kilobytes of the named line of /proc/self/status ("VmRSS", "VmHWM"); 0 when unreadable.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// A 50 MB file of tiny entries (about a million, as the editor writes them), loaded into the page
// as the operator's "打开预案文件" does, until the list shows it. "peak_x" is the peak resident
// memory the load adds, the list the page keeps included, divided by the file's size (VmHWM after
// resetting it through /proc/self/clear_refs); "stall_ms" the longest time the window's event loop
// went without turning meanwhile (a 5 ms timer's longest gap), the pause an operator would feel,
// and "turn_ms" the longest single turn of the loop, the page's own part of it (on a busy machine
// the gap also holds the time the loop waited for a processor).
void BM_PageLoad50MB(benchmark::State& state) {
    const QString path = workDir().filePath("tiny-50MB.vxp");
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the file");
            return;
        }
        QByteArray block;
        qint64 written = 0;
        for (int i = 0; written < 50 * 1024 * 1024; ++i) {
            // "预案: 预案 n", a port pair, and every tenth without "持续时间:60".
            block += "\r\n\xD4\xA4\xB0\xB8: \xD4\xA4\xB0\xB8 " + QByteArray::number(i) + "\r\n" +
                     "1 " + QByteArray::number(i % 128 + 1) + "\r\n" +
                     (i % 10 ? QByteArray("\xB3\xD6\xD0\xF8\xCA\xB1\xBC\xE4:60") : QByteArray()) +
                     "\r\n";
            if (block.size() >= (1 << 20)) {
                written += file.write(block);
                block.clear();
            }
        }
        file.write(block);
    }
    const double size = static_cast<double>(QFile(path).size());
    PresetPage& page = window().presetPage();
    double peakKb = 0, stallMs = 0, turnMs = 0;
    for (auto _ : state) {
        page.LoadPresetFile(workDir().filePath("none.vxp")); // an empty list to begin with
        QApplication::processEvents();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKb("VmRSS");
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.restart());
        });
        tick.start(5);
        sinceTick.start();
        QElapsedTimer turn;
        turn.start();
        page.LoadPresetFile(path);
        qint64 longestTurn = turn.elapsed(); // the call itself holds the loop too
        longest = std::max(longest, sinceTick.restart());
        while (page.isLoading()) {
            turn.restart();
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            longestTurn = std::max(longestTurn, turn.elapsed());
        }
        longest = std::max(longest, sinceTick.elapsed());
        page.StringGrid1->scrollToBottom();
        page.StringGrid1->viewport()->repaint();
        peakKb = static_cast<double>(statusKb("VmHWM") - before);
        stallMs = static_cast<double>(longest);
        turnMs = static_cast<double>(longestTurn);
    }
    state.counters["file_MB"] = size / (1 << 20);
    state.counters["rows"] = page.presetList().count();
    state.counters["peak_x"] = peakKb * 1024 / size;
    state.counters["stall_ms"] = stallMs;
    state.counters["turn_ms"] = turnMs;
}
BENCHMARK(BM_PageLoad50MB)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    form.reset();
    return 0;
}

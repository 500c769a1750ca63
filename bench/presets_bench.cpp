// Preset files of 100 and 10 000 entries: the file alone (bytes and parsing, with the disk),
// and through the preset page, where the grid shows the list.

#include "app/Form1.h"
#include "app/Notifier.h"
#include "app/PresetPage.h"
#include "presets/PresetFile.h"
#include "settings/DataU.h"
#include "settings/RegUtil.h"

#include <QApplication>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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

TForm1& window() {
    static std::unique_ptr<TForm1> form;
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

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

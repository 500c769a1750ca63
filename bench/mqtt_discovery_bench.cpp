// What the MQTT bridge's discovery costs the event loop with a long preset list: one preset
// renamed (its labels worked out again and the configs published), and a burst of Home
// Assistant birth messages (how many discovery messages and bytes they cause, and how long the
// loop is busy with them). No broker: messages are counted where they would be handed over.
// Run: build/release/bench/mqtt_discovery_bench [presets] [births] [renames]

#include "gateways/MqttSession.h"
#include "presets/PresetList.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace ostrel;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int presetCount = argc > 1 ? std::atoi(argv[1]) : 1650;
    const int births = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int renames = std::max(1, argc > 3 ? std::atoi(argv[3]) : 20);

    Router router{Router::Line{[](const QByteArray&, bool, Ask) {}, [] { return false; }}};
    router.setDimensions({16, 16}, "AV-16x16");
    router.setLink("open", "COM1");
    qint64 messages = 0, bytes = 0;
    MqttSession session(router, {"hall", "bench"}, [&](const MqttMessage& m) {
        ++messages;
        bytes += m.topic.size() + m.payload.size();
    });
    // Names as a long list has them: most unique, some shared, some numbers.
    QList<PresetEntry> entries;
    for (int i = 1; i <= presetCount; ++i) {
        const QString name = i % 50 == 0   ? QStringLiteral("Shared")
                             : i % 77 == 0 ? QString::number(i)
                                           : QStringLiteral("会议室 %1 全部").arg(i);
        entries.append({ToGbk(name), "1 1 2 2<", {}});
    }
    PresetList presets;
    presets.replaceAll(entries);
    session.setPresets(&presets);
    session.connected();

    QList<double> renameMs;
    for (int k = 0; k < renames; ++k) {
        QElapsedTimer timer;
        timer.start();
        presets.setEntry(1 + k * 37 % presetCount,
                         {ToGbk(QStringLiteral("改名 %1").arg(k)), "1 1 2 2<", {}});
        renameMs.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(renameMs.begin(), renameMs.end());
    std::printf("%d presets: one renamed, labels and discovery: median %.2f ms, worst %.2f ms\n",
                presetCount, renameMs[renames / 2], renameMs.last());

    // The births as they come from the broker: queued, one event each. The loop is busy until
    // the last one is handled; whatever they cause later is counted for 3 s more.
    messages = bytes = 0;
    QElapsedTimer busy;
    busy.start();
    for (int i = 0; i < births; ++i)
        QMetaObject::invokeMethod(
            &session, [&] { session.handle("homeassistant/status", "online"); },
            Qt::QueuedConnection);
    qint64 busyMs = -1;
    QMetaObject::invokeMethod(
        &app, [&] { busyMs = busy.elapsed(); }, Qt::QueuedConnection);
    QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("%d birth messages: the loop busy %lld ms; %lld discovery messages, %.1f MB within "
                "3 s\n",
                births, busyMs, messages, bytes / 1e6);
    return 0;
}

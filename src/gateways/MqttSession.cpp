#include "MqttSession.h"

#include "presets/PresetList.h"
#include "protocol/Reply.h"
#include "protocol/TextUtils.h"

#include <QJsonArray>
#include <QStringDecoder>
#include <QJsonDocument>
#include <QJsonObject>

namespace ostrel {

namespace {

constexpr QByteArrayView DiscoveryPrefix = "homeassistant";
constexpr qsizetype ShownBytes = 40;

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A payload as an error line quotes it: cut short, without line breaks or other controls, so
// that the line stays one line whatever was sent.
QString shown(const QByteArray& payload) {
    QString text = QString::fromUtf8(payload.left(ShownBytes));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
    return "\"" + text + (payload.size() > ShownBytes ? "...\"" : "\"");
}

bool allDigits(QByteArrayView text) {
    if (text.isEmpty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A string literal of the template language Home Assistant runs: everything but plain ASCII
// letters, digits and spaces escaped, so no name can end the literal or open a template tag.
QString templateString(const QString& text) {
    static constexpr char Hex[] = "0123456789abcdef";
    QString out;
    out.reserve(text.size() * 6 + 2);
    out += u'"';
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
            out += QChar(static_cast<char16_t>(c));
            continue;
        }
        const int digits = c <= 0xFFFF ? 4 : 8;
        out += u'\\';
        out += digits == 4 ? u'u' : u'U';
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out += QLatin1Char(Hex[(c >> shift) & 0xF]);
    }
    out += u'"';
    return out;
}

// "{% set m = {k: v, ...} %}{{ m[value] if value in m else … }}": `value` looked up in the
// pairs; when it is none of their keys, `otherwise` (an expression of the template language).
QString mapTemplate(const QList<QPair<QString, QString>>& pairs, const QString& otherwise) {
    QStringList entries;
    for (const auto& [key, value] : pairs)
        entries << templateString(key) + ": " + templateString(value);
    return "{% set m = {" + entries.join(", ") + "} %}{{ m[value] if value in m else " +
           otherwise + " }}";
}
// What an output's state maps to when it names no input (0, a route not known): "None", which
// Home Assistant shows as no option rather than refusing it.
const QString NoOption = QStringLiteral("\"None\"");
// A command's payload that is no label goes on as it is, a number or a name.
const QString AsItIs = QStringLiteral("value");

} // namespace

QString NodeSlug(const QString& name) {
    QString slug;
    bool gap = false;
    for (const QChar c : name.toLower()) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_') {
            if (gap && !slug.isEmpty()) slug += u'_';
            gap = false;
            slug += c;
        } else {
            gap = true;
        }
    }
    while (slug.startsWith(u'_'))
        slug.remove(0, 1);
    while (slug.endsWith(u'_'))
        slug.chop(1);
    return slug;
}

MqttSession::MqttSession(Router& router, Identity identity, Publish publish, QObject* parent)
    : QObject(parent), router_(router), identity_(std::move(identity)),
      prefix_("ostrel/" + identity_.node.toUtf8()), publish_(std::move(publish)) {
    // The routing the program starts with, before any reply: a guess, unless it changes.
    takeStartRouting();
    connect(&router_, &Router::routingChanged, this, [this] { publishRouting(false); });
    // Port-list switches (presets, salvos, takes of many routes) wait for the matrix's word as
    // pending routes: they are what the outputs are switching to, so they are published at once.
    connect(&router_, &Router::pendingChanged, this, [this] { publishRouting(false); });
    connect(&router_, &Router::linkChanged, this, &MqttSession::publishLink);
    connect(&router_, &Router::namesChanged, this, [this] {
        publishNames();
        publishDiscovery();
    });
    connect(&router_, &Router::locksChanged, this, &MqttSession::publishLocks);
    connect(&router_, &Router::dimensionsChanged, this, [this] {
        publishRouting(true);
        publishDiscovery();
    });
    discoveryDue_.setSingleShot(true);
    connect(&discoveryDue_, &QTimer::timeout, this, [this] {
        lastDiscovery_.start();
        publishDiscovery(true);
    });
}

void MqttSession::takeStartRouting() {
    const int m = router_.dimensions().outputs;
    startRouting_.clear();
    for (int o = 1; o <= m; ++o)
        startRouting_.append(router_.state().video(o, m));
}

void MqttSession::setPresets(const PresetList* presets) {
    for (const QMetaObject::Connection& c : presetConnections_)
        disconnect(c);
    presetConnections_.clear();
    presets_ = presets;
    presetLabels_.reset();
    if (presets) {
        const auto changed = [this] { presetsChanged(); };
        presetConnections_ << connect(presets, &QAbstractItemModel::dataChanged, this, changed)
                           << connect(presets, &QAbstractItemModel::modelReset, this, changed)
                           << connect(presets, &QAbstractItemModel::rowsInserted, this, changed)
                           << connect(presets, &QAbstractItemModel::rowsRemoved, this, changed);
    }
    publishDiscovery();
}

QList<QByteArray> MqttSession::subscriptions() const {
    return {prefix_ + "/output/+/input/set", prefix_ + "/preset/set",
            DiscoveryPrefix.toByteArray() + "/status"};
}

MqttMessage MqttSession::offline() const {
    return {prefix_ + "/availability", "offline", true};
}

void MqttSession::connected() {
    connected_ = true;
    send("availability", "online");
    publishLink();
    publishRouting(true);
    publishNames();
    publishLocks();
    publishDiscovery(true);
}

void MqttSession::disconnected() {
    connected_ = false;
    discoveryDue_.stop();
}

void MqttSession::matrixAnswered(const QByteArray& text) {
    const MatrixTold news = told_.learn(text, router_.dialect());
    // Outputs the core's reading of that reply published already are not said twice.
    if (news.routing) publishRouting(false);
    if (news.dimensions) publishDiscovery(true);
}

void MqttSession::publishLink() {
    const bool up = router_.linkState() == QLatin1String("open") && !router_.lineDown();
    send("link", up ? "online" : "offline");
}

void MqttSession::presetsChanged() {
    presetLabels_.reset();
    publishDiscovery();
}

void MqttSession::rediscover() {
    if (!connected_ || discoveryDue_.isActive()) return;
    const qint64 since = lastDiscovery_.isValid() ? lastDiscovery_.elapsed() : DiscoveryGapMs;
    if (since >= DiscoveryGapMs) {
        lastDiscovery_.start();
        publishDiscovery(true);
        return;
    }
    discoveryDue_.start(int(DiscoveryGapMs - since));
}

void MqttSession::send(const QByteArray& suffix, const QByteArray& payload, bool retain) {
    if (connected_) publish_({prefix_ + "/" + suffix, payload, retain});
}

void MqttSession::error(const QString& line) {
    send("error", line.toUtf8(), false);
}

void MqttSession::publishRouting(bool all) {
    if (!connected_) return;
    const int m = router_.dimensions().outputs;
    // The record read for other dimensions is another guess.
    if (!told_.routing && startRouting_.size() != m) takeStartRouting();
    const int before = static_cast<int>(published_.size());
    // Outputs the matrix no longer has lose their retained state.
    for (int o = m + 1; o <= before; ++o)
        send("output/" + QByteArray::number(o) + "/input", {});
    published_.resize(m, -1);
    for (int o = 1; o <= m; ++o) {
        // A route asked for and not yet confirmed is the one the output is switching to; an
        // entry the matrix's reply cannot tell is published as no route rather than a guess.
        const int pending = router_.pendingVideo(o);
        const int input = pending         ? pending
                          : router_.isUnknown(o, false) ? 0
                                                        : router_.state().video(o, m);
        // Before the matrix has said its routing, only what this program switched is known.
        if (!told_.routing && !pending && input == startRouting_.value(o - 1, 0)) continue;
        int& last = published_[o - 1];
        if (!all && last == input) continue;
        last = input;
        send("output/" + QByteArray::number(o) + "/input", QByteArray::number(input));
    }
}

void MqttSession::publishNames() {
    const PortNames& names = router_.names();
    const auto json = [](const QMap<int, QString>& map) {
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(QString::number(it.key()), it.value());
        return object;
    };
    send("names", compact({{"inputs", json(names.inputs)}, {"outputs", json(names.outputs)}}));
}

void MqttSession::publishLocks() {
    QJsonArray locked;
    for (int o = 1; o <= PortNames::MaxPort; ++o)
        if (router_.isLocked(o)) locked.append(o);
    send("locks", QJsonDocument(locked).toJson(QJsonDocument::Compact));
}

namespace {
// Whether a name can stand as an option of its own: not a number (a `set` reads it as one), not
// "None" (Home Assistant reads that as no option at all), not in the form of the labels given
// to ports that have none ("Input 3", "Preset 2 (None)"), so that no two labels are ever alike.
bool usableAsLabel(const QString& name, QLatin1StringView kind) {
    if (name.isEmpty() || allDigits(name.toUtf8())) return false;
    if (name.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0) return false;
    if (!name.startsWith(kind + QLatin1Char(' '))) return true;
    const QString rest = name.mid(kind.size() + 1);
    qsizetype digits = 0;
    while (digits < rest.size() && rest[digits].isDigit())
        ++digits;
    return digits == 0 || (digits < rest.size() && !rest.mid(digits).startsWith(QLatin1String(" (")));
}

// The labels of `names` (index k is port or entry k + 1), unique among themselves: a name that
// no other has and that can stand alone is its own label; "None" becomes "Input n (None)"; any
// other is "Input n".
QStringList uniqueLabels(const QStringList& names, QLatin1StringView kind) {
    QHash<QString, int> holders;
    holders.reserve(names.size());
    for (const QString& name : names)
        if (!name.isEmpty()) ++holders[name];
    QStringList labels;
    labels.reserve(names.size());
    for (int k = 0; k < names.size(); ++k) {
        const QString& name = names[k];
        const QString numbered = kind + QLatin1Char(' ') + QString::number(k + 1);
        if (holders.value(name) != 1)
            labels << numbered;
        else if (usableAsLabel(name, kind))
            labels << name;
        else if (name.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0)
            labels << numbered + QStringLiteral(" (") + name + QLatin1Char(')');
        else
            labels << numbered;
    }
    return labels;
}
} // namespace

QStringList MqttSession::inputLabels() const {
    const PortNames& names = router_.names();
    const int n = router_.dimensions().inputs;
    QStringList named;
    named.reserve(n);
    for (int i = 1; i <= n; ++i)
        named << names.inputName(i).trimmed();
    return uniqueLabels(named, QLatin1StringView("Input"));
}

const QList<QPair<QString, int>>& MqttSession::presetLabels() const {
    if (presetLabels_) return *presetLabels_;
    QList<QPair<QString, int>>& labels = presetLabels_.emplace();
    if (!presets_) return labels;
    const QList<PresetEntry>& entries = presets_->entries();
    // One decoder for the whole list: making one is what decoding a short name costs most.
    QStringDecoder gbk("GBK");
    QStringList names;
    names.reserve(entries.size());
    for (const PresetEntry& entry : entries) {
        gbk.resetState();
        names << (gbk.isValid() ? QString(gbk.decode(Trim(entry.name))) : FromGbk(Trim(entry.name)));
    }
    const QStringList unique = uniqueLabels(names, QLatin1StringView("Preset"));
    for (int i = 1; i <= entries.size(); ++i)
        if (!Trim(entries[i - 1].routing).isEmpty()) labels.append({unique[i - 1], i});
    return labels;
}

QJsonObject MqttSession::discoveryCommon() const {
    const Router& r = router_;
    const QString node = identity_.node;
    const QString model = r.model().isEmpty() ? QStringLiteral("%1x%2 matrix")
                                                    .arg(r.dimensions().inputs)
                                                    .arg(r.dimensions().outputs)
                                              : FromGbk(r.model());
    // Available while this server is on the broker and its matrix is there.
    return {{"availability", QJsonArray{QJsonObject{{"topic", QString::fromUtf8(prefix_) +
                                                                  "/availability"}},
                                        QJsonObject{{"topic", QString::fromUtf8(linkTopic())}}}},
            {"availability_mode", "all"},
            {"payload_available", "online"},
            {"payload_not_available", "offline"},
            {"device", QJsonObject{{"identifiers", QJsonArray{"ostrel_" + node}},
                                   {"name", "Ostrel " + node},
                                   {"manufacturer", "Pelmora"},
                                   {"model", model},
                                   {"sw_version", identity_.version}}}};
}

QByteArray MqttSession::outputConfig(int output, const QStringList& labels) const {
    const Router& r = router_;
    const QString node = identity_.node;
    const QString base = QString::fromUtf8(prefix_);
    QJsonArray options;
    QList<QPair<QString, QString>> toLabel, toNumber;
    for (int i = 1; i <= labels.size(); ++i) {
        const QString& label = labels[i - 1];
        options.append(label);
        toLabel.append({QString::number(i), label});
        toNumber.append({label, QString::number(i)});
    }
    const QString name = r.names().outputName(output).trimmed();
    QJsonObject config = discoveryCommon();
    config.insert("name", name.isEmpty() ? QStringLiteral("Output %1").arg(output) : name);
    config.insert("unique_id", QStringLiteral("%1_out%2").arg(node).arg(output));
    config.insert("default_entity_id", QStringLiteral("select.%1_out%2").arg(node).arg(output));
    config.insert("state_topic", QStringLiteral("%1/output/%2/input").arg(base).arg(output));
    config.insert("command_topic", QStringLiteral("%1/output/%2/input/set").arg(base).arg(output));
    config.insert("value_template", mapTemplate(toLabel, NoOption));
    config.insert("command_template", mapTemplate(toNumber, AsItIs));
    config.insert("options", options);
    return compact(config);
}

QByteArray MqttSession::presetConfig() const {
    const QString node = identity_.node;
    const QString base = QString::fromUtf8(prefix_);
    QJsonArray options;
    QList<QPair<QString, QString>> toIndex;
    for (const auto& [label, index] : presetLabels()) {
        options.append(label);
        toIndex.append({label, QString::number(index)});
    }
    QJsonObject config = discoveryCommon();
    config.insert("name", "Presets");
    config.insert("unique_id", node + "_preset");
    config.insert("default_entity_id", "select." + node + "_preset");
    config.insert("command_topic", base + "/preset/set");
    config.insert("command_template", mapTemplate(toIndex, AsItIs));
    config.insert("options", options);
    // Without a state a select is shown as the last choice made, which is what a recall is.
    config.insert("optimistic", true);
    return compact(config);
}

void MqttSession::publishConfig(const QByteArray& topic, const QByteArray& payload, bool force) {
    auto held = configs_.find(topic);
    if (!force && held != configs_.end() && *held == payload) return;
    publish_({topic, payload, true});
    if (payload.isEmpty())
        configs_.remove(topic);
    else
        configs_.insert(topic, payload);
}

void MqttSession::publishDiscovery(bool all) {
    if (!connected_ || !told_.dimensions) return;
    const int m = router_.dimensions().outputs;
    const QByteArray base = DiscoveryPrefix.toByteArray() + "/select/" + identity_.node.toUtf8();
    const QStringList labels = inputLabels();
    for (int o = 1; o <= m; ++o)
        publishConfig(base + "_out" + QByteArray::number(o) + "/config", outputConfig(o, labels),
                      all);
    // An empty retained config removes the entity of an output the matrix no longer has.
    for (int o = m + 1; o <= discoveredOutputs_; ++o)
        publishConfig(base + "_out" + QByteArray::number(o) + "/config", {}, true);
    discoveredOutputs_ = m;
    const bool presets = !presetLabels().isEmpty();
    if (presets || presetsDiscovered_)
        publishConfig(base + "_preset/config", presets ? presetConfig() : QByteArray(), all);
    presetsDiscovered_ = presets;
}

void MqttSession::handle(const QByteArray& topic, const QByteArray& payload, bool retained) {
    if (topic == DiscoveryPrefix.toByteArray() + "/status") {
        // Home Assistant back from a restart has forgotten every entity it was not told of.
        if (payload.trimmed() == "online") rediscover();
        return;
    }
    if (!topic.startsWith(prefix_ + "/")) return;
    const QByteArray suffix = topic.mid(prefix_.size() + 1);
    if (retained) {
        error(QStringLiteral("%1: a retained command is not carried out; publish commands "
                             "without the retain flag")
                  .arg(QString::fromUtf8(suffix)));
        return;
    }
    if (suffix == "preset/set") {
        recallPreset(payload);
        return;
    }
    const QList<QByteArray> parts = suffix.split('/');
    if (parts.size() == 4 && parts[0] == "output" && parts[2] == "input" && parts[3] == "set") {
        const QByteArray& number = parts[1];
        const int m = router_.dimensions().outputs;
        const int output = allDigits(number) && number.size() <= 3 ? number.toInt() : 0;
        if (output < 1 || output > m) {
            error(QStringLiteral("output %1: no such output (1..%2); nothing sent")
                      .arg(shown(number))
                      .arg(m));
            return;
        }
        setOutput(output, payload);
    }
}

int MqttSession::resolveInput(const QString& text, QString& why) const {
    const int n = router_.dimensions().inputs;
    const QByteArray utf8 = text.toUtf8();
    if (allDigits(utf8)) {
        const int input = utf8.size() <= 3 ? utf8.toInt() : -1;
        if (input >= 1 && input <= n) return input;
        why = QStringLiteral("input %1 is out of range (1..%2)").arg(shown(utf8)).arg(n);
        return 0;
    }
    // The labels first: they are what Home Assistant shows, each one input's alone, also where
    // another input's name has the form of one ("Input 3" naming input 1).
    const QStringList labels = inputLabels();
    for (int i = 1; i <= n; ++i)
        if (labels[i - 1] == text) return i;
    QList<int> named;
    for (int i = 1; i <= n && !text.isEmpty(); ++i)
        if (router_.names().inputName(i).trimmed() == text) named.append(i);
    if (named.size() == 1) return named.first();
    if (named.size() > 1) {
        why = QStringLiteral("%1 names more than one input").arg(shown(utf8));
        return 0;
    }
    why = QStringLiteral("%1 is no input number or name").arg(shown(utf8));
    return 0;
}

void MqttSession::setOutput(int output, const QByteArray& payload) {
    const QString where = QStringLiteral("output %1: ").arg(output);
    if (router_.linkState() != "open") {
        error(where + QStringLiteral("the line to the matrix is %1; nothing sent")
                          .arg(router_.linkState()));
        return;
    }
    if (payload.size() > MaxPayload) {
        error(where + QStringLiteral("a payload of %1 bytes is no input; nothing sent")
                          .arg(payload.size()));
        return;
    }
    QString why;
    const int input = resolveInput(QString::fromUtf8(payload).trimmed(), why);
    if (input == 0) {
        error(where + why + "; nothing sent");
        return;
    }
    const SwitchOutcome outcome = router_.switchCell(output, input, SwitchMode::All, Origin::Mqtt);
    switch (outcome.result) {
    case SwitchOutcome::Result::Sent: return;
    case SwitchOutcome::Result::Locked: error(where + "locked; nothing sent"); return;
    case SwitchOutcome::Result::OutOfRange: error(where + "no such port; nothing sent"); return;
    default: error(where + "cannot be switched to that input; nothing sent"); return;
    }
}

void MqttSession::recallPreset(const QByteArray& payload) {
    if (router_.linkState() != "open") {
        error(QStringLiteral("preset: the line to the matrix is %1; nothing sent")
                  .arg(router_.linkState()));
        return;
    }
    const QString text = payload.size() > MaxPayload ? QString() : QString::fromUtf8(payload).trimmed();
    int index = 0;
    for (const auto& [label, i] : presetLabels())
        if (label == text || QString::number(i) == text) index = i;
    if (index == 0) {
        error(QStringLiteral("preset %1: no such preset; nothing sent").arg(shown(payload)));
        return;
    }
    const SwitchOutcome outcome =
        router_.switchPortList(presets_->entry(index).routing, Origin::Mqtt);
    QStringList skipped;
    for (const int o : outcome.skippedOutputs)
        skipped << QString::number(o);
    if (outcome.result == SwitchOutcome::Result::NoPairs)
        error(QStringLiteral("preset %1: names no output-input pair; nothing sent").arg(index));
    else if (outcome.result == SwitchOutcome::Result::NoForm)
        error(QStringLiteral("preset %1: the matrix's dialect has no command for its switching "
                             "mode; nothing sent")
                  .arg(index));
    else if (!outcome.sent())
        error(QStringLiteral("preset %1: every output is locked (%2); nothing sent")
                  .arg(index)
                  .arg(skipped.join(", ")));
    else if (!skipped.isEmpty())
        error(QStringLiteral("preset %1: locked outputs left out: %2").arg(index).arg(skipped.join(", ")));
}

} // namespace ostrel

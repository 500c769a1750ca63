#include "PresetFileEdit.h"

#include "PresetFile.h"
#include "protocol/TextUtils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace ostrel {

namespace {
constexpr qsizetype NameBytes = 1000;

// A list as a missing file or a fresh window has it: one entry with nothing in it.
bool onlyAnEmptyEntry(const QList<PresetEntry>& entries) {
    return entries.size() == 1 && entries[0].name.isEmpty() && entries[0].routing.isEmpty() &&
           entries[0].schedule.isEmpty();
}
} // namespace

PresetFileLock::PresetFileLock(const QString& path)
    : path_(path), lock_(path + QStringLiteral(".lock")) {
    // A writer holds the lock for one read and one write; one held far longer was left behind.
    lock_.setStaleLockTime(60000);
}

namespace {
QString lockProblem(const QString& path, const char* reason) {
    return QCoreApplication::translate("ostrel::PresetFile", "无法写入预案文件 \"%1\"：%2")
        .arg(path, QCoreApplication::translate("ostrel::PresetFile", reason));
}
const char* const Busy = QT_TRANSLATE_NOOP("ostrel::PresetFile", "另一个程序正在写入它");
const char* const NoLockFile = QT_TRANSLATE_NOOP("ostrel::PresetFile", "无法建立锁文件");
} // namespace

void PresetFileLock::acquire(int timeoutMs) {
    if (lock_.tryLock(timeoutMs)) return;
    throw std::runtime_error(
        lockProblem(path_, lock_.error() == QLockFile::LockFailedError ? Busy : NoLockFile)
            .toStdString());
}

bool PresetFileLock::tryAcquire() {
    if (lock_.tryLock(0)) return true;
    if (lock_.error() == QLockFile::LockFailedError) return false;
    throw std::runtime_error(lockProblem(path_, NoLockFile).toStdString());
}

QString PresetFileLock::busyReason() const {
    return QStringLiteral("another program is writing the preset file; nothing was changed, "
                          "try again");
}

QString PresetNameProblem(const QString& name) {
    if (name.trimmed().isEmpty()) return QStringLiteral("the name is empty");
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return QStringLiteral("the name holds a line break or a control character");
    if (name.contains(QLatin1String("//")))
        return QStringLiteral("the name holds \"//\", which starts a comment in the preset file");
    const QByteArray gbk = ToGbk(name);
    if (FromGbk(gbk) != name)
        return QStringLiteral("the name holds characters the preset file (GBK) cannot keep");
    if (gbk.size() > NameBytes)
        return QStringLiteral("the name is longer than %1 bytes in the preset file").arg(NameBytes);
    return {};
}

namespace {
// "预案:" in GBK, as the reader looks for it.
const QByteArray NameMarker("\xD4\xA4\xB0\xB8:");

QByteArrayView trimmedLine(QByteArrayView line) {
    while (!line.isEmpty() && static_cast<unsigned char>(line.front()) <= 0x20)
        line = line.sliced(1);
    while (!line.isEmpty() && static_cast<unsigned char>(line.back()) <= 0x20)
        line.chop(1);
    return line;
}

// Whether a line read where a name line may stand is kept by a rewrite: a name line is, and a
// blank line or a comment holds nothing a preset needs.
bool keptBetweenEntries(QByteArrayView line) {
    line = trimmedLine(line);
    return line.isEmpty() || line.startsWith(NameMarker) || line.startsWith("//");
}
} // namespace

QString PresetFileForeignProblem(QByteArrayView bytes) {
    Utf8Sniffer utf8;
    utf8.feed(bytes);
    if (utf8.looksLikeUtf8())
        return QStringLiteral("the preset file looks like UTF-8 text, not GBK: saving would drop "
                              "the presets it holds; save it as GBK first");
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b < 0x20 && b != '\r' && b != '\n' && b != '\t') || b == 0x7F)
            return QStringLiteral("the preset file holds binary data (byte %1): saving would drop "
                                  "what it holds")
                .arg(i + 1);
    }
    // The reader's walk: a name line, then its routing line and its schedule line; any other
    // line in between entries is dropped by a rewrite.
    enum class Expect { Name, Routing, Schedule } expect = Expect::Name;
    QByteArrayView pendingRouting;
    qsizetype pendingRoutingLine = 0;
    qsizetype lineNumber = 0;
    const auto stray = [](qsizetype line) {
        return QStringLiteral("the preset file has text outside every preset (line %1): saving "
                              "would drop it")
            .arg(line);
    };
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = start;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArrayView line = bytes.sliced(start, end - start);
        if (end == bytes.size() && line.isEmpty()) break;
        ++lineNumber;
        switch (expect) {
        case Expect::Name:
            if (!keptBetweenEntries(line)) return stray(lineNumber);
            if (trimmedLine(line).startsWith(NameMarker)) expect = Expect::Routing;
            break;
        case Expect::Routing:
            pendingRouting = line;
            pendingRoutingLine = lineNumber;
            expect = Expect::Schedule;
            break;
        case Expect::Schedule: expect = Expect::Name; break;
        }
        if (end < bytes.size() && bytes[end] == '\r' && end + 1 < bytes.size() &&
            bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    // A last entry without its schedule line has its routing line read again as a line between
    // entries.
    if (expect == Expect::Schedule && !keptBetweenEntries(pendingRouting))
        return stray(pendingRoutingLine);
    return {};
}

namespace {
// The edit itself, once the caller holds the file's lock.
QList<PresetEntry> editLocked(const QString& path,
                              const std::function<void(QList<PresetEntry>&)>& edit,
                              const QDateTime& savedAt) {
    const std::optional<QByteArray> bytes = ReadPresetFileBytes(path);
    if (bytes)
        if (const QString problem = PresetFileForeignProblem(*bytes); !problem.isEmpty())
            throw PresetEditRefused(problem.toStdString());
    QList<PresetEntry> entries = bytes ? ParsePresetFile(*bytes) : QList<PresetEntry>{};
    // The one empty entry of a new list is a place to type into, not a preset: an edit that
    // adds one takes its place.
    const bool placeholder = onlyAnEmptyEntry(entries);
    if (placeholder) entries.clear();
    edit(entries);
    if (entries.isEmpty()) entries.append(PresetEntry{"", "", ""});
    WritePresetFileBytes(path, PresetFileBytes(entries, savedAt));
    return entries;
}

// One edit waiting for the lock: tried on every tick of its timer until it ends, then gone.
class WaitingEdit : public QObject {
public:
    WaitingEdit(QObject* context, QString path, std::function<void(QList<PresetEntry>&)> edit,
                std::function<void(const PresetEditResult&)> done, int waitMs, int retryMs)
        : QObject(context), path_(std::move(path)), edit_(std::move(edit)),
          done_(std::move(done)), waitMs_(waitMs) {
        started_.start();
        timer_.setInterval(retryMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (attempt()) {
                timer_.stop();
                deleteLater();
            }
        });
    }
    void wait() { timer_.start(); }

    // True once `done` has been told.
    bool attempt() {
        PresetEditResult result;
        try {
            PresetFileLock lock(path_);
            if (!lock.tryAcquire()) {
                if (started_.elapsed() < waitMs_) return false;
                result.status = PresetEditResult::Status::Busy;
                result.reason = lock.busyReason();
            } else {
                result.entries = editLocked(path_, edit_, QDateTime::currentDateTime());
            }
        } catch (const PresetEditRefused& refused) {
            result.status = PresetEditResult::Status::Refused;
            result.reason = QString::fromUtf8(refused.what());
        } catch (const std::exception& e) {
            result.status = PresetEditResult::Status::Failed;
            result.reason = QString::fromUtf8(e.what());
        }
        done_(result);
        return true;
    }

private:
    QString path_;
    std::function<void(QList<PresetEntry>&)> edit_;
    std::function<void(const PresetEditResult&)> done_;
    int waitMs_;
    QElapsedTimer started_;
    QTimer timer_;
};
} // namespace

QList<PresetEntry> EditPresetFile(const QString& path,
                                  const std::function<void(QList<PresetEntry>&)>& edit,
                                  const QDateTime& savedAt) {
    PresetFileLock lock(path);
    lock.acquire();
    return editLocked(path, edit, savedAt);
}

void EditPresetFileWhenFree(QObject* context, const QString& path,
                            std::function<void(QList<PresetEntry>&)> edit,
                            std::function<void(const PresetEditResult&)> done, int waitMs,
                            int retryMs) {
    auto* waiting =
        new WaitingEdit(context, path, std::move(edit), std::move(done), waitMs, retryMs);
    if (waiting->attempt())
        delete waiting;
    else
        waiting->wait();
}

} // namespace ostrel

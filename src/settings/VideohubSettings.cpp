#include "VideohubSettings.h"

#include "RegUtil.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSettings>

namespace ostrel {

namespace {
constexpr const char* PortKey = "videohub/Port";
constexpr const char* LevelKey = "videohub/Level";
constexpr const char* NameKey = "videohub/Name";
constexpr const char* UniqueIdKey = "videohub/UniqueId";
constexpr const char* PerAddressKey = "videohub/MaxPerAddress";
constexpr const char* IdleKey = "videohub/IdleTimeout";
constexpr qsizetype UniqueIdDigits = 12;

// A whole number within [low, high], or -1 (absent or out of range: the default applies).
int storedNumber(QSettings& store, const char* key, int low, int high) {
    bool ok = false;
    const int number = store.value(key).toString().trimmed().toInt(&ok);
    return ok && number >= low && number <= high ? number : -1;
}

bool isUniqueId(const QByteArray& text) {
    if (text.size() != UniqueIdDigits) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}
} // namespace

QByteArray VideohubSettings::NewUniqueId() {
    const quint64 value = QRandomGenerator::system()->generate64();
    return QByteArray::number(value & 0xFFFFFFFFFFFFull, 16)
        .rightJustified(UniqueIdDigits, '0')
        .toUpper();
}

VideohubSettings VideohubSettings::load(QSettings& store) {
    VideohubSettings s;
    const QVariant port = store.value(PortKey);
    if (port.isValid()) {
        bool ok = false;
        const int number = port.toString().trimmed().toInt(&ok);
        if (ok && number >= 0 && number <= 65535) s.port = number;
    }
    s.videoOnly =
        store.value(LevelKey).toString().trimmed().compare("video", Qt::CaseInsensitive) == 0;
    s.name = store.value(NameKey).toString().trimmed();
    s.perAddress = storedNumber(store, PerAddressKey, 1, 100000);
    s.idleSeconds = storedNumber(store, IdleKey, 0, 86400);
    const QByteArray id = store.value(UniqueIdKey).toString().trimmed().toUpper().toLatin1();
    if (isUniqueId(id)) s.uniqueId = id;
    return s;
}

void VideohubSettings::saveUniqueId(QSettings& store) const {
    store.setValue(UniqueIdKey, QString::fromLatin1(uniqueId));
}

VideohubSettings VideohubSettings::loadStored() {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    return load(store);
}

void VideohubSettings::ensureUniqueId() {
    if (!uniqueId.isEmpty()) return;
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    if (store.isWritable()) {
        uniqueId = NewUniqueId();
        saveUniqueId(store);
        store.sync();
        if (store.status() == QSettings::NoError) return;
    }
    uniqueId = QCryptographicHash::hash(RegUtil::StoreFile().toUtf8(), QCryptographicHash::Sha256)
                   .toHex()
                   .left(UniqueIdDigits)
                   .toUpper();
}

} // namespace ostrel

#include "RegUtil.h"

#include "protocol/TextUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace ostrel::RegUtil {

namespace {
QMutex storeMutex;
QString storeOverride;

QString defaultStoreFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Pelmora/Korvane.conf";
}

#ifdef Q_OS_WIN
const wchar_t* kKey = L"SOFTWARE\\Pelmora\\Korvane";

HKEY openKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}
#endif
} // namespace

QString StoreFile() {
    QMutexLocker lock(&storeMutex);
    return storeOverride.isEmpty() ? defaultStoreFile() : storeOverride;
}

void SetStoreFile(const QString& path) {
    QMutexLocker lock(&storeMutex);
    storeOverride = path;
}

StoreFault StoreFaultOf(const QString& file) {
    const QFileInfo info(file);
    const QFileInfo folder(info.absolutePath());
    if (folder.exists() && !folder.isDir()) return StoreFault::FolderIsAFile;
    if (info.exists() && !info.isWritable()) return StoreFault::ReadOnlyFile;
    if (folder.exists() && !folder.isWritable()) return StoreFault::ReadOnlyFolder;
    return StoreFault::WriteFailed;
}

#ifdef Q_OS_WIN

bool RegReadBinary(const QString& name, void* buffer, std::size_t size) {
    HKEY key = openKey();
    if (!key) return false;
    DWORD type = 0;
    DWORD stored = 0;
    const std::wstring wname = name.toStdWString();
    bool ok =
        RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &stored) == ERROR_SUCCESS &&
        type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD && stored <= size;
    if (ok) {
        DWORD length = stored;
        ok = RegQueryValueExW(key, wname.c_str(), nullptr, &type, static_cast<BYTE*>(buffer),
                              &length) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
    return ok;
}

bool RegWriteBinary(const QString& name, const void* buffer, std::size_t size) {
    bool ok = false;
    if (HKEY key = openKey()) {
        ok = RegSetValueExW(key, name.toStdWString().c_str(), 0, REG_BINARY,
                            static_cast<const BYTE*>(buffer),
                            static_cast<DWORD>(size)) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    return ok;
}

bool RegWriteString(const QString& name, const QByteArray& text) {
    bool ok = false;
    if (HKEY key = openKey()) {
        QByteArray z = text + '\0';
        ok = RegSetValueExA(key, name.toLocal8Bit().constData(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(z.constData()),
                            static_cast<DWORD>(z.size())) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    return ok;
}

#else

bool RegReadBinary(const QString& name, void* buffer, std::size_t size) {
    QSettings store(StoreFile(), QSettings::IniFormat);
    if (store.status() != QSettings::NoError || !store.contains(name)) return false;
    const QVariant value = store.value(name);
    // Only a value written as raw bytes is binary; text or numbers in the file are not.
    if (value.typeId() != QMetaType::QByteArray) return false;
    const QByteArray bytes = value.toByteArray();
    if (static_cast<std::size_t>(bytes.size()) > size) return false;
    std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

bool RegWriteBinary(const QString& name, const void* buffer, std::size_t size) {
    QSettings store(StoreFile(), QSettings::IniFormat);
    store.setValue(name,
                   QByteArray(static_cast<const char*>(buffer), static_cast<qsizetype>(size)));
    store.sync();
    return store.status() == QSettings::NoError;
}

bool RegWriteString(const QString& name, const QByteArray& text) {
    QSettings store(StoreFile(), QSettings::IniFormat);
    store.setValue(name, FromGbk(text));
    store.sync();
    return store.status() == QSettings::NoError;
}

#endif

QString ResolvePortName(const QString& comName) {
#ifdef Q_OS_WIN
    return comName;
#else
    QSettings store(StoreFile(), QSettings::IniFormat);
    const QString mapped = store.value("ports/" + comName).toString();
    if (!mapped.isEmpty()) return mapped;
    static const QRegularExpression com("^COM([0-9]+)$");
    const auto m = com.match(comName);
    if (m.hasMatch()) return "/dev/ttyS" + QString::number(m.captured(1).toInt() - 1);
    return comName;
#endif
}

} // namespace ostrel::RegUtil

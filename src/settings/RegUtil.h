#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// The program's persistent store: on Windows the registry key SOFTWARE\Pelmora\Korvane under
// HKEY_LOCAL_MACHINE, elsewhere the INI file Pelmora/Korvane.conf in the user's configuration
// directory. Every failure is swallowed: a read that fails returns false, a write that fails
// leaves the stored value as it was.
namespace ostrel::RegUtil {

// Reads a binary value into buffer. Refused (false) when missing, not binary, or larger than size;
// a shorter value overwrites only its own length of buffer.
bool RegReadBinary(const QString& name, void* buffer, std::size_t size);
// False when the store could not be written (a read-only or full disk, a folder in the way).
bool RegWriteBinary(const QString& name, const void* buffer, std::size_t size);
bool RegWriteString(const QString& name, const QByteArray& text);

// Where the INI store lives (not used on Windows). Tests and separate profiles point it elsewhere.
QString StoreFile();
void SetStoreFile(const QString& path);
// Why the store at `file` could not be written, as far as the file system tells.
enum class StoreFault { FolderIsAFile, ReadOnlyFile, ReadOnlyFolder, WriteFailed };
StoreFault StoreFaultOf(const QString& file);

// Serial port names "COMn" map to device paths through the [ports] group of the store.
QString ResolvePortName(const QString& comName);

} // namespace ostrel::RegUtil

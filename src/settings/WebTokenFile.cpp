#include "WebTokenFile.h"

#include "WebSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {

constexpr qsizetype MaxTokenBytes = 256;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool isToken(const QByteArray& text) {
    if (text.isEmpty() || text.size() > MaxTokenBytes) return false;
    for (const char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

// Writes `token` and a line end to a new file beside `path`, readable by its owner only, and
// puts it in place in one step: a reader never sees half a token, nor a token others could read.
QString writePrivately(const QString& path, const QByteArray& token) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray partial = target + ".new";
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) return systemError();
    const QByteArray line = token + '\n';
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, line.constData(), size_t(line.size())) == line.size() &&
                         ::fsync(fd) == 0;
    const QString reason = written ? QString() : systemError();
    ::close(fd);
    if (written && ::rename(partial.constData(), target.constData()) == 0) return {};
    const QString failure = reason.isEmpty() ? systemError() : reason;
    ::unlink(partial.constData());
    return failure;
}

bool storeDigest(QSettings& store, const QByteArray& token) {
    if (!store.isWritable()) return false;
    WebSettings web = WebSettings::load(store);
    web.tokenDigest = WebSettings::Digest(token);
    web.saveToken(store);
    store.sync();
    return store.status() == QSettings::NoError;
}

} // namespace

WebTokenFile WebTokenFile::ensure(const QString& path, QSettings& store) {
    WebTokenFile result;
    const QByteArray name = QFile::encodeName(path);
    QByteArray token;
    struct stat info {};
    const bool exists = ::lstat(name.constData(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        result.reason = "it is not a plain file";
        return result;
    }
    if (exists && info.st_size > 0) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.reason = file.errorString();
            return result;
        }
        token = file.read(MaxTokenBytes + 2).trimmed();
        if (!isToken(token)) {
            result.reason = "it holds no token (one line of printable ASCII, at most 256 bytes)";
            return result;
        }
        if ((info.st_mode & 077) != 0) {
            if (::chmod(name.constData(), 0600) != 0) {
                result.reason = "cannot make it readable by its owner only: " + systemError();
                return result;
            }
            result.madePrivate = true;
        }
    } else {
        QDir().mkpath(QFileInfo(path).absolutePath());
        token = WebSettings::NewToken();
        if (const QString reason = writePrivately(path, token); !reason.isEmpty()) {
            result.reason = "cannot write it: " + reason;
            return result;
        }
        result.outcome = Outcome::Made;
    }
    const bool known = WebSettings::load(store).tokenDigest == WebSettings::Digest(token);
    if (!known && !storeDigest(store, token)) {
        result.outcome = Outcome::Failed;
        result.reason = "cannot store its digest in " + store.fileName();
        return result;
    }
    if (result.outcome != Outcome::Made) result.outcome = known ? Outcome::Kept : Outcome::Adopted;
    return result;
}

QString WebTokenFile::replace(const QString& path, const QByteArray& token) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return writePrivately(path, token);
}

} // namespace ostrel

#include "LogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace {
QByteArray numbered(const QString& path, int n) {
    return QFile::encodeName(n == 0 ? path : path + '.' + QString::number(n));
}
} // namespace

RotatingLogFile::RotatingLogFile(const QString& path, qint64 maxBytes, int files)
    : path_(path), maxBytes_(maxBytes), files_(files) {}

RotatingLogFile::~RotatingLogFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RotatingLogFile::open() {
    QDir().mkpath(QFileInfo(path_).absolutePath());
    fd_ = ::open(numbered(path_, 0).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? info.st_size : 0;
    return true;
}

void RotatingLogFile::rotate() {
    ::close(fd_);
    fd_ = -1;
    // The oldest goes (with one file kept, the file itself), the others move up a number.
    ::unlink(numbered(path_, files_ - 1).constData());
    for (int n = files_ - 1; n > 0; --n)
        ::rename(numbered(path_, n - 1).constData(), numbered(path_, n).constData());
}

bool RotatingLogFile::write(QByteArrayView line) {
    if (fd_ < 0 && !open()) return false;
    if (size_ > 0 && size_ + line.size() > maxBytes_) {
        rotate();
        if (!open()) return false;
    }
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
        size_ += n;
    }
    return true;
}

} // namespace ostrel

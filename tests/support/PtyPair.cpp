#include "PtyPair.h"

#include "settings/RegUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSettings>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace ostrel::test {

PtyPair::PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) return;
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ::close(master_);
        master_ = -1;
        return;
    }
    slavePath_ = QString::fromLocal8Bit(::ptsname(master_));
    slaveKeep_ =
        ::open(slavePath_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Raw mode on the line discipline, so bytes pass unchanged in both directions.
    termios tio{};
    if (::tcgetattr(slaveKeep_, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slaveKeep_, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair() {
    closeMaster();
    if (slaveKeep_ >= 0) ::close(slaveKeep_);
}

void PtyPair::closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

bool PtyPair::write(const QByteArray& bytes) {
    qsizetype done = 0;
    QDeadlineTimer deadline(5000);
    while (done < bytes.size() && !deadline.hasExpired()) {
        const ssize_t n =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else {
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
    return done == bytes.size();
}

QByteArray PtyPair::readSome(std::chrono::milliseconds wait) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

QByteArray PtyPair::readAtLeast(qsizetype count, std::chrono::milliseconds timeout) {
    QByteArray out;
    QDeadlineTimer deadline(timeout);
    while (out.size() < count && !deadline.hasExpired())
        out += readSome(std::chrono::milliseconds(5));
    return out;
}

QByteArray PtyPair::readFor(std::chrono::milliseconds window) {
    QByteArray out;
    QDeadlineTimer deadline(window);
    while (!deadline.hasExpired())
        out += readSome(std::chrono::milliseconds(5));
    return out;
}

void MapComPort(const QString& comName, const QString& devicePath) {
    QSettings store(RegUtil::StoreFile(), QSettings::IniFormat);
    store.setValue("ports/" + comName, devicePath);
    store.sync();
}

bool RepointLink(const QString& link, const QString& target) {
    const QString fresh = link + ".new";
    QFile::remove(fresh);
    return QFile::link(target, fresh) && ::rename(qPrintable(fresh), qPrintable(link)) == 0;
}

} // namespace ostrel::test

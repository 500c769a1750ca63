#include "Descriptors.h"

#include <QDebug>
#include <QLoggingCategory>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <sys/resource.h>

// The control server's category: what it says is about the process's connections too.
Q_LOGGING_CATEGORY(lcDescriptors, "ostrel.link.server", QtInfoMsg)

namespace ostrel::Descriptors {

long RaiseSoftLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

long Limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long>(limit.rlim_cur);
}

long OpenCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    long count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1; // the directory's own
}

bool Spare(int reserve) {
    const long limit = Limit();
    if (limit < 0) return true;
    const long open = OpenCount();
    return open < 0 || limit - open - 1 >= reserve;
}

void NoteExhausted(const char* listener) {
    using Clock = std::chrono::steady_clock;
    static std::atomic<Clock::rep> last{0};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep before = last.load();
    const Clock::rep minute = std::chrono::duration_cast<Clock::duration>(std::chrono::minutes(1)).count();
    if (before != 0 && now - before < minute) return;
    if (!last.compare_exchange_strong(before, now)) return;
    qCWarning(lcDescriptors).noquote()
        << listener << "refuses new connections: the process is close to its limit of"
        << Limit() << "open files (" + QString::number(OpenCount()) + " open)";
}

} // namespace ostrel::Descriptors

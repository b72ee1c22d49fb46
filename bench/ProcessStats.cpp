/*
 * Reads a process's CPU time, memory and context switches from kernel clocks, getrusage() or the
 * text files under /proc. For /proc paths, pid 0 becomes "self". Values that cannot be read come
 * back as zero, so a zero may also mean that the process has ended.
 */
#include "ProcessStats.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

namespace {

QByteArray procFile(pid_t pid, const char* name) {
    const QByteArray process = pid == 0 ? QByteArray("self") : QByteArray::number(pid);
    QFile file(QString::fromLatin1("/proc/" + process + '/' + name));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

qint64 statusValue(const QByteArray& status, const QByteArray& key) {
    for (const QByteArray& line : status.split('\n')) {
        // Matching from the line's start with the colon keeps "nonvoluntary_ctxt_switches" from
        // passing for the voluntary count. From "VmRSS:  1234 kB" the result is 1234, the unit
        // being cut off at the blank.
        if (line.startsWith(key + ':')) {
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return 0;
}

qint64 statusKiB(pid_t pid, const QByteArray& key) {
    return statusValue(procFile(pid, "status"), key);
}

}  // namespace

double ProcessStats::cpuSeconds(pid_t pid) {
    clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
    struct timespec time {};
    // For pid 0 the lookup is skipped and the preset clock of the calling process is read.
    if ((pid == 0 || ::clock_getcpuclockid(pid, &clock) == 0) && ::clock_gettime(clock, &time) == 0) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
    }
    const QByteArray stat = procFile(pid, "stat");
    // The command name (field 2) may hold blanks; the fields after it start
    // behind its closing parenthesis. utime and stime are fields 14 and 15.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0) {
        return 0.0;
    }
    // Skipping ") " makes index 0 field 3, so field n sits at n - 3: utime at 11 and stime at 12,
    // which needs at least 13 entries.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 13) {
        return 0.0;
    }
    const double ticks = static_cast<double>(fields[11].toLongLong() + fields[12].toLongLong());
    // At 100 ticks per second, 250 ticks are 2.5 seconds.
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ProcessStats::ownCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const struct timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

qint64 ProcessStats::residentKiB(pid_t pid) {
    return statusKiB(pid, "VmRSS");
}

qint64 ProcessStats::peakResidentKiB(pid_t pid) {
    return statusKiB(pid, "VmHWM");
}

qint64 ProcessStats::wakeUps(pid_t pid) {
    const QString process = pid == 0 ? QStringLiteral("self") : QString::number(pid);
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    qint64 total = 0;
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + QStringLiteral("/status"));
        // A thread may end between the listing and this open; it is then left out, so the total
        // can fall between two calls.
        if (file.open(QIODevice::ReadOnly)) {
            total += statusValue(file.readAll(), "voluntary_ctxt_switches");
        }
    }
    return total;
}

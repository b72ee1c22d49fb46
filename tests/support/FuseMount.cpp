/*
 * Mounts one folder over another by running bindfs as a child process and reading the kernel's
 * mount table until the mount shows up. A step that fails in the constructor stores its reason and
 * leaves m_mounted false. From the spawn on, m_daemon holds the child's id, which stop(), resume()
 * and the destructor send their signals to. threadWaitsOnFuse() stands apart: it reads only /proc,
 * so it does not wait on the mount itself.
 */
#include "FuseMount.h"

#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>

extern char** environ;

namespace {

// Waits for the process to end; false at the deadline.
bool reap(pid_t pid, std::chrono::milliseconds deadline) {
    QDeadlineTimer timer(deadline);
    while (true) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        // ECHILD means there is no such child left to collect, as when the constructor's loop
        // already collected a daemon that ended early, so it counts as ended.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (timer.hasExpired()) {
            return false;
        }
        ::poll(nullptr, 0, 20);
    }
}

}  // namespace

FuseMount::FuseMount(const QString& source, const QString& mountPoint) : m_mountPoint(mountPoint) {
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("mounting through FUSE here needs root");
        return;
    }
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        m_reason = QStringLiteral("no /dev/fuse");
        return;
    }
    const QString bindfs = QStandardPaths::findExecutable(QStringLiteral("bindfs"));
    if (bindfs.isEmpty()) {
        m_reason = QStringLiteral("bindfs is not installed (Debian packages bindfs and fuse3)");
        return;
    }
    const QByteArray program = QFile::encodeName(bindfs);
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(mountPoint);
    char* const arguments[] = {const_cast<char*>(program.constData()), const_cast<char*>("-f"),
                               const_cast<char*>(from.constData()), const_cast<char*>(to.constData()),
                               nullptr};
    if (::posix_spawn(&m_daemon, program.constData(), nullptr, nullptr, arguments, environ) != 0) {
        m_daemon = -1;
        m_reason = QStringLiteral("cannot start bindfs");
        return;
    }
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!isMountedNow()) {
        // waitpid() returns the id when bindfs has ended without a mount appearing, which saves
        // waiting out the 30 seconds.
        if (deadline.hasExpired() || ::waitpid(m_daemon, nullptr, WNOHANG) == m_daemon) {
            m_reason = QStringLiteral("bindfs did not mount %1").arg(mountPoint);
            return;
        }
        ::poll(nullptr, 0, 20);
    }
    m_mounted = true;
}

FuseMount::~FuseMount() {
    if (m_daemon < 0) {
        return;
    }
    // A daemon still held by SIGSTOP could not react to the unmount and exit, so it has to run
    // again first.
    resume();
    const QByteArray path = QFile::encodeName(m_mountPoint);
    // A process the test left stuck there may still hold it: then the mount
    // is detached and goes away with that process.
    if (m_mounted && ::umount2(path.constData(), 0) != 0) {
        ::umount2(path.constData(), MNT_DETACH);
    }
    if (!reap(m_daemon, std::chrono::seconds(10))) {
        ::kill(m_daemon, SIGKILL);
        reap(m_daemon, std::chrono::seconds(10));
    }
}

void FuseMount::stop() const {
    ::kill(m_daemon, SIGSTOP);
}

void FuseMount::resume() const {
    ::kill(m_daemon, SIGCONT);
}

bool FuseMount::isMountedNow() const {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray point = QFile::encodeName(m_mountPoint);
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // In a line such as "36 25 0:40 / /tmp/m rw - fuse x rw" the fifth field, fields[4], is
        // the mount point, and the type follows the lone dash. Matching only the start of the type
        // also accepts "fuse.bindfs". The size check drops the empty piece after the last newline.
        if (fields.size() > 4 && fields[4] == point && line.contains(" - fuse")) {
            return true;
        }
    }
    return false;
}

bool threadWaitsOnFuse(pid_t process) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(process);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile channel(tasks + u'/' + task + QStringLiteral("/wchan"));
        // wchan names the kernel function a thread sleeps in. A thread that ended since the
        // listing fails to open and is passed over.
        if (channel.open(QIODevice::ReadOnly) && channel.readAll().startsWith("request_wait_answer")) {
            return true;
        }
    }
    return false;
}

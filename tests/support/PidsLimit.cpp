/*
 * Caps how many tasks this process may have by moving it into a new cgroup with its own pids.max.
 * The constructor finds the pids controller, in a hierarchy of its own or in the unified one, and
 * notes the former group before it moves. The destructor goes back there through m_formerProcs; an
 * empty m_group means there is nothing to undo.
 */
#include "PidsLimit.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool writeTo(const QString& path, const QByteArray& text) {
    QFile file(path);
    // QFile buffers the write, so a value the kernel refuses shows up only at the flush.
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

QByteArray readFrom(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// Where this process's cgroup of the pids controller is: its folder.
QString currentGroup(const QString& hierarchy, bool unified) {
    for (const QByteArray& line : readFrom(QStringLiteral("/proc/self/cgroup")).split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        // A unified line looks like "0::/a", one of a separate hierarchy like "4:pids:/a"; either
        // gives the hierarchy's folder followed by "/a".
        if (parts.size() == 3 &&
            ((unified && parts[0] == "0") || (!unified && parts[1].split(',').contains("pids")))) {
            return hierarchy + QString::fromUtf8(parts[2]);
        }
    }
    return {};
}

}  // namespace

PidsLimit::PidsLimit(int moreTasks) {
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("a pids cgroup needs root");
        return;
    }
    QString hierarchy;
    bool unified = false;
    if (QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/pids/cgroup.procs"))) {
        hierarchy = QStringLiteral("/sys/fs/cgroup/pids");
    } else if (readFrom(QStringLiteral("/sys/fs/cgroup/cgroup.controllers")).split(' ').contains("pids")) {
        hierarchy = QStringLiteral("/sys/fs/cgroup");
        unified = true;
        // Groups below the root get their pids files only once the controller is turned on here.
        writeTo(hierarchy + QStringLiteral("/cgroup.subtree_control"), "+pids");
    } else {
        m_reason = QStringLiteral("this system has no pids controller to use");
        return;
    }
    const QString former = currentGroup(hierarchy, unified);
    m_group = hierarchy + QStringLiteral("/quorvik-test-%1").arg(::getpid());
    if (former.isEmpty() || !QDir().mkpath(m_group)) {
        m_reason = QStringLiteral("no cgroup could be made in %1").arg(hierarchy);
        m_group.clear();
        return;
    }
    m_formerProcs = former + QStringLiteral("/cgroup.procs");
    // The count includes "." and "..": 3 threads give 5 entries, so 3 tasks, and moreTasks of 2
    // sets the limit to 5.
    const int tasksNow = static_cast<int>(QDir(QStringLiteral("/proc/self/task")).count()) - 2;
    // The limit is written before the process moves in, so it holds from the first moment there.
    if (!writeTo(m_group + QStringLiteral("/pids.max"), QByteArray::number(tasksNow + moreTasks)) ||
        !writeTo(m_group + QStringLiteral("/cgroup.procs"), QByteArray::number(::getpid()))) {
        m_reason = QStringLiteral("this process could not be put in %1").arg(m_group);
        QDir().rmdir(m_group);
        m_group.clear();
        return;
    }
    m_held = true;
}

PidsLimit::~PidsLimit() {
    if (m_group.isEmpty()) {
        return;
    }
    // A cgroup that still holds a process cannot be removed, so this one leaves before the rmdir.
    writeTo(m_formerProcs, QByteArray::number(::getpid()));
    QDir().rmdir(m_group);
}

int PidsLimit::tasks() const {
    const QByteArray current = readFrom(m_group + QStringLiteral("/pids.current"));
    // An unreadable file gives empty text, which fails to convert and so yields -1.
    bool ok = false;
    const int count = current.toInt(&ok);
    return ok ? count : -1;
}

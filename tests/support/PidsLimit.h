#pragma once

#include <QString>

// This test process in a pids cgroup of its own, with room for only so many
// more tasks (threads and processes) than it has now, for the life of the
// object: as a user's task limit holds a program whose converter forks
// without end. Needs root and a pids controller (cgroup v1 or v2); when it
// cannot be had, held() is false and reason() says why, and the test skips.
class PidsLimit {
public:
    explicit PidsLimit(int moreTasks);
    ~PidsLimit();

    PidsLimit(const PidsLimit&) = delete;
    PidsLimit& operator=(const PidsLimit&) = delete;

    bool held() const { return m_held; }
    const QString& reason() const { return m_reason; }
    // The tasks in the cgroup now; -1 when it cannot be read.
    int tasks() const;

private:
    QString m_group;        // the cgroup's folder
    QString m_formerProcs;  // the cgroup.procs this process came from
    bool m_held = false;
    QString m_reason;
};

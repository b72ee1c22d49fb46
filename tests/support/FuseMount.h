#pragma once

#include <sys/types.h>

#include <QString>

// A folder mounted over another through FUSE (bindfs, run in the foreground
// so its process is the test's own) for the life of the object. Stopping that
// process makes the mount a file system that no longer answers, as a network
// mount does when its server goes away: whoever touches it waits in the
// kernel. The end continues the process and unmounts, whatever happened.
// Needs root, /dev/fuse and bindfs; when one is missing, mounted() is false
// and reason() says why, and the test skips.
class FuseMount {
public:
    FuseMount(const QString& source, const QString& mountPoint);
    ~FuseMount();

    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& reason() const { return m_reason; }

    // The file system stops answering; and answers again.
    void stop() const;
    void resume() const;

private:
    bool isMountedNow() const;

    QString m_mountPoint;
    pid_t m_daemon = -1;
    bool m_mounted = false;
    QString m_reason;
};

// Whether some thread of the process waits in the kernel for a FUSE answer.
bool threadWaitsOnFuse(pid_t process);

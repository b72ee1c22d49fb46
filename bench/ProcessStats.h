#pragma once

#include <sys/types.h>

#include <QtGlobal>

// What the kernel reports of a running process (0 means this process): the
// CPU time it has used, user and system, and its resident memory now and at
// its peak.
class ProcessStats {
public:
    // The process's CPU clock (all its threads, ended ones included), to the
    // nanosecond; /proc/<pid>/stat, in clock ticks, where that clock cannot be
    // read.
    static double cpuSeconds(pid_t pid = 0);
    // The CPU time of this process, all its threads, without its children,
    // to the microsecond.
    static double ownCpuSeconds();
    static qint64 residentKiB(pid_t pid = 0);
    // The voluntary context switches of the process's threads now alive, so
    // far: each is a sleep, so each is a wake-up (threads that have ended are
    // not counted).
    static qint64 wakeUps(pid_t pid = 0);
    static qint64 peakResidentKiB(pid_t pid = 0);
};

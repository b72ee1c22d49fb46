#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>

#include "platform/core/ChildStart.h"
#include "platform/core/Confinement.h"

// The process of one run and everything it starts, ended as one, started
// without forking this (large, threaded) program: a small supervising program
// (quorvik-supervise, see ProcessSupervisor) starts the run's program, waits
// for it, ends whatever it left, and only then reports the end.
//
// Where the system lets it, the supervisor is the first process of a PID
// namespace of its own, started by a clone that shares this program's memory
// until its exec (as vfork does); elsewhere it is started with posix_spawn and
// works as a child subreaper. Either way it dies with the thread that started
// it, and the run's program dies with the supervisor.
class ChildProcess {
public:
    enum class Kind { PidNamespace, Supervised };

    // What to start: the plan's program, arguments, environment, descriptors
    // (moves: every source above every target; targets below keepBelow),
    // working folder and process group, and the confinement.
    struct Start {
        ChildStart::Plan plan;
        const Confinement::Preparation* confinement = nullptr;
    };

    // Starts it. Nothing when it could not start, with why in error (and
    // what held of the confinement in confined, when it was asked for).
    static std::optional<ChildProcess> start(const Start& start, Confinement::Outcome* confined,
                                             QString* error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Ends whatever is left of the run, without waiting long for it.
    ~ChildProcess();

    Kind kind() const { return m_kind; }
    // Readable once the run is over (the supervisor's report).
    int endDescriptor() const { return m_reportFd; }
    // Asks every process of the run to end (SIGTERM).
    void askToEnd();
    // Kills every process of the run now.
    void endNow();
    // Once endDescriptor() is readable: how the program ended (a wait
    // status); nothing when its end was not seen. Everything the run started
    // is gone by then.
    std::optional<int> endStatus();
    // Waits up to the time for the run to be over; false when it is not.
    bool waitForEnd(int milliseconds) const;

    // For tests: runs are started as where the system allows no PID
    // namespace (false: as the system allows).
    static void refuseNamespacesForTesting(bool refuse);
    // The supervising program's path, where it is neither beside the
    // program nor installed (tests, benchmarks); empty: found as usual.
    static void setSupervisorPath(const QString& path);

private:
    ChildProcess(Kind kind, pid_t supervisor, int reportFd);
    // Starts the supervisor with that command line and those descriptors:
    // first in a PID namespace (the given clone flags), or with posix_spawn
    // (namespaces 0). Returns its pid, or -1 with the errno in *error.
    static pid_t startSupervisor(const ChildStart::Plan& supervisor, int namespaces, int* error);
    // Reads the supervisor's first records: what held of the confinement,
    // then whether the program started.
    bool takeStart(Confinement::Outcome* confined, QString* error);

    Kind m_kind;
    pid_t m_supervisor = -1;
    int m_reportFd = -1;  // the supervisor's report pipe
    bool m_reaped = false;
};

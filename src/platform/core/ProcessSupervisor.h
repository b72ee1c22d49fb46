#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/core/ChildStart.h"

// The small supervising program (quorvik-supervise) that ProcessRunner starts
// for every run, so that the runner's own (large, threaded) process is never
// forked; a program of its own, built without Qt. It starts the program as
// its own child and waits for it; when the program has ended (or the runner
// asks for an end), it kills every process the program left behind until it
// has no child at all, and only then reports how the program ended and
// exits. So nothing a run started outlives it: no writer is left behind,
// neither a setsid'd one nor a double-forked one nor one that ignores
// SIGTERM, nor the children of a fork bomb. Should the supervisor itself be
// killed, the program dies with it (a parent-death signal).
//
// Where the system allows it, the supervisor is the first process of a PID
// namespace of its own: every process of the run is in it and sees nothing
// outside, kill(-1) reaches them all, and the kernel ends them all should
// the supervisor die. Elsewhere it is a child subreaper, to which the kernel
// hands every orphan of the run, and finds the run's processes in /proc.
class ProcessSupervisor {
public:
    // Signals the runner sends to the supervisor.
    static constexpr int kStopSignal = SIGTERM;  // pass SIGTERM to every descendant
    static constexpr int kEndSignal = SIGUSR1;   // kill every descendant now and end
    // What the supervisor gets when the thread that started it ends.
    static constexpr int kParentGoneSignal = SIGHUP;

    // One record on the report pipe.
    struct Report {
        enum Kind : int32_t {
            Started = 1,      // the program runs (value: its pid)
            StartFailed = 2,  // the program could not be started (value: errno)
            Ended = 3,        // the program ended (value: its wait status)
            Unknown = 4,      // the program's end was not seen (value: 0)
            // Before Started or StartFailed, when the program is confined:
            Confined = 5,        // the parts of the confinement that held (value: ChildStart::Part bits)
            FilesRefused = 6,    // why Landlock did not hold (value: errno)
            FilterRefused = 7,   // why the filter did not hold (value: errno)
            NetworkRefused = 8,  // why there is no network namespace (value: errno)
        };
        int32_t kind = 0;
        int32_t value = 0;
    };

    // A process and its parent, as /proc lists them.
    struct ProcessEntry {
        pid_t pid;
        pid_t parent;
        bool marked;
    };

    // The supervisor's command line: descriptor numbers and switches, then
    // "--", the program and its arguments. The program's own descriptors are
    // those below the first of the supervisor's.
    static constexpr const char* kReport = "--report";    // where the records go
    static constexpr const char* kFolder = "--folder";    // the working folder
    static constexpr const char* kRuleset = "--ruleset";  // the Landlock rule set
    static constexpr const char* kFilters = "--filters";  // the filter's programs, as one file
    static constexpr const char* kFilterError = "--filter-error";
    static constexpr const char* kOwnNetwork = "--own-network";
    static constexpr const char* kNetworkError = "--network-error";
    static constexpr const char* kOwnGroup = "--own-group";
    static constexpr const char* kConfine = "--confine";
    static constexpr const char* kKeepBelow = "--keep-below";
    static constexpr const char* kNamespace = "--namespace";  // it is the first of a PID namespace

    // Everything the supervisor works from.
    struct Plan {
        ChildStart::Plan child;
        pid_t runner = 0;  // the process that started it (outside its namespace: 0)
        bool inNamespace = false;
        int reportFd = -1;  // the write end of the report pipe
        // Room for a listing of the processes of the system.
        ProcessEntry* table = nullptr;
        size_t tableCapacity = 0;
    };

    // The supervisor's whole life; never returns.
    [[noreturn]] static void run(const Plan& plan);
};

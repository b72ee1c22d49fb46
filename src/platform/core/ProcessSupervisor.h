#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// The supervising child that ProcessRunner forks for every run. It makes
// itself a child subreaper, starts the program as its own child and waits
// for it; when the program has ended (or the runner asks for an end), it
// kills every process the program left behind, which the kernel has handed
// to it, until it has no child at all, and only then reports how the program
// ended and exits. So nothing a run started outlives it: no writer is left
// behind, neither a setsid'd one nor a double-forked one nor one that ignores
// SIGTERM.
//
// It runs in a child of a multithreaded program, between fork and exit: only
// system calls, on data prepared before the fork (the Plan); nothing in it
// allocates, locks or touches Qt.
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
        };
        int32_t kind = 0;
        int32_t value = 0;
    };

    // A descriptor of the supervisor put under another number in the program.
    struct Move {
        int from = -1;
        int to = -1;
    };

    // A process and its parent, as /proc lists them. Left uninitialized when
    // made (the runner makes room for many, and only the supervisor fills it).
    struct ProcessEntry {
        pid_t pid;
        pid_t parent;
        bool marked;
    };

    // Everything the child needs, made before the fork.
    struct Plan {
        const char* program = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        pid_t runner = 0;  // the process that forked it
        // Descriptors are given their numbers in the supervisor already, so the
        // program inherits them as they are. Every source is above every target.
        const Move* moves = nullptr;
        size_t moveCount = 0;
        int reportSource = -1;   // the write end of the report pipe
        int reportNumber = -1;   // where it is kept, close-on-exec; everything above is closed
        int workingFolder = -1;  // -1: the runner's own
        bool ownProcessGroup = false;
        // Room for a listing of the processes of the system.
        ProcessEntry* table = nullptr;
        size_t tableCapacity = 0;
    };

    // The supervisor's whole life; never returns.
    [[noreturn]] static void run(const Plan& plan);

private:
    // Only the program's child runs this, between its start and exec: the one
    // place where the program's process is set up. Anything that confines it
    // goes here, made of system calls on data made before the fork.
    static void prepareProgram(const Plan& plan);
};

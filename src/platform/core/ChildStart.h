#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// What a new process does between its start (a clone that shares the
// program's memory, or the fork of the supervising helper) and the exec of
// the program it runs: it takes the descriptors it is handed at their
// numbers, closes every other one, goes to its working folder, puts every
// signal back to its default, ends with its parent, and confines itself.
//
// It runs where nothing but system calls may run: no allocation, no lock, no
// C library call that a sanitizer or another thread could be in the middle
// of. Everything it uses is made before the start, and every call is a plain
// system call (this file is built without sanitizers).
class ChildStart {
public:
    // The parts of a confinement, as Confinement::Part has them.
    enum Part : int32_t { Files = 1, Filter = 2, OwnNetwork = 4 };

    // What held of the confinement, and why the rest did not (errno values).
    struct Findings {
        int32_t held = 0;
        int32_t filesError = 0;
        int32_t filterError = 0;
        int32_t networkError = 0;
    };

    // A descriptor put under another number.
    struct Move {
        int from = -1;
        int to = -1;
    };

    struct Plan {
        const char* program = nullptr;
        char* const* argv = nullptr;
        char* const* envp = nullptr;
        // Every source is above every target and above keepBelow; the targets
        // are below keepBelow. Every other descriptor is closed.
        const Move* moves = nullptr;
        size_t moveCount = 0;
        int keepBelow = 3;
        int workingFolder = -1;  // an open folder to start in; -1: stay
        // The run's process group of its own (led by the supervisor, so that
        // the program may still make a session of its own).
        bool ownProcessGroup = false;
        // Every signal disposition back to its default (a clone copied the
        // program's handlers).
        bool resetSignals = false;
        // The program starts with every signal blocked (otherwise none is).
        bool blockSignals = false;
        // Killed when the thread that started it ends.
        bool endWithParent = false;
        // The first the out-of-memory killer picks (before the supervisor and
        // the program that started the run).
        bool firstForTheOomKiller = false;
        // The read end of a pipe whose only writer is the parent: when it has
        // hung up, the parent is gone already, and the child ends at once.
        int lifeline = -1;
        // Written to /proc/self/{uid,gid}_map when the child is the first
        // process of a new user namespace ("<id> <id> 1": the user's own ids).
        bool writeIdMaps = false;
        const char* uidMap = nullptr;
        const char* gidMap = nullptr;

        // The confinement (all off: none).
        bool confine = false;
        int ruleset = -1;  // the Landlock rule set: a source like the moves'
        const sock_fprog* filters = nullptr;
        size_t filterCount = 0;
        int filterError = 0;      // why there is no filter, when there is none
        bool ownNetwork = false;  // try a user and network namespace where there is no filter
        int networkError = 0;     // why it is not tried, when it is not
        // A pipe the exec closes (-1: none): what held of the confinement is
        // written to it before the exec, and the errno when the exec failed.
        // (What held is also in *findings when the caller gives one.)
        int startReport = -1;
    };

    // Sets the calling process up as planned and runs the program. Returns
    // only when that failed, with the errno of the failed step.
    static int exec(const Plan& plan, Findings* findings);

    // Starts a process that shares this one's memory until its exec, as
    // vfork does (the calling thread waits until then), in the new
    // namespaces given (clone flags), and sets it up as planned. Returns its
    // pid (and a pidfd of it, where pidFd is given); -1 with errno when it
    // could not be started.
    // What it found of its confinement is in findings, and when its exec
    // failed (it has ended then), *execError says why.
    static pid_t clone(const Plan& plan, int namespaces, Findings* findings, int* execError, int* pidFd);

    // Writes the whole text to a file of /proc; false when it cannot.
    static bool writeProcFile(const char* path, const char* text);
};

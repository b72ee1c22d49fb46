#include "platform/core/ProcessSupervisor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <utility>

// A program of its own, started for one run: it allocates nothing after its
// start, and waits with signals blocked (taken by sigwaitinfo).

namespace {

using Entry = ProcessSupervisor::ProcessEntry;

// How long the sweep waits for a killed process to be reaped before it looks
// again.
constexpr long kSweepPauseNanoseconds = 20'000'000;

void report(int fd, int32_t kind, int32_t value) {
    const ProcessSupervisor::Report record{kind, value};
    // Eight bytes to a pipe go in one piece; a runner that is gone is no error.
    while (::write(fd, &record, sizeof record) < 0 && errno == EINTR) {
    }
}

// The decimal number a name is made of; 0 when it is anything else.
pid_t numberIn(const char* name) {
    long value = 0;
    if (*name == '\0') {
        return 0;
    }
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || value > INT_MAX / 10) {
            return 0;
        }
        value = value * 10 + (*c - '0');
    }
    return static_cast<pid_t>(value);
}

// The parent of the process whose /proc folder is named; -1 when it is gone.
pid_t parentOf(int procFolder, const char* name) {
    char path[32];
    size_t length = 0;
    for (const char* c = name; *c != '\0' && length < sizeof path - 6; ++c) {
        path[length++] = *c;
    }
    for (const char* c = "/stat"; *c != '\0'; ++c) {
        path[length++] = *c;
    }
    path[length] = '\0';
    const int fd = ::openat(procFolder, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    // "pid (name) state parent ...": the name holds at most 15 bytes, any of
    // them, so the parent is found after the last ')'.
    char text[160];
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char* close = nullptr;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ')') {
            close = c;
        }
    }
    if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') {
        return -1;
    }
    long parent = 0;
    for (const char* c = close + 4; *c >= '0' && *c <= '9'; ++c) {
        parent = parent * 10 + (*c - '0');
    }
    return static_cast<pid_t>(parent);
}

// Lists every process of the system with its parent, as many as fit.
size_t listProcesses(Entry* table, size_t capacity) {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return 0;
    }
    alignas(dirent64) char buffer[8192];
    size_t count = 0;
    while (count < capacity) {
        const ssize_t got = ::getdents64(proc, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < got && count < capacity;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const pid_t pid = numberIn(entry->d_name);
            if (pid <= 0) {
                continue;
            }
            const pid_t parent = parentOf(proc, entry->d_name);
            if (parent >= 0) {
                table[count].pid = pid;
                table[count].parent = parent;
                table[count].marked = false;
                ++count;
            }
        }
    }
    ::close(proc);
    return count;
}

bool isMarked(const Entry* table, size_t count, pid_t pid) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i].pid == pid) {
            return table[i].marked;
        }
    }
    return false;
}

// Sends the signal to every process of the run: in a PID namespace of its
// own, everything in it; otherwise every descendant the listing shows.
void signalDescendants(const ProcessSupervisor::Plan& plan, int signalNumber);
void signalRun(const ProcessSupervisor::Plan& plan, int signalNumber) {
    if (plan.inNamespace) {
        ::kill(-1, signalNumber);
    } else {
        signalDescendants(plan, signalNumber);
    }
}

void signalDescendants(const ProcessSupervisor::Plan& plan, int signalNumber) {
    const pid_t self = ::getpid();
    const size_t count = listProcesses(plan.table, plan.tableCapacity);
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; ++i) {
            Entry& entry = plan.table[i];
            if (!entry.marked && (entry.parent == self || isMarked(plan.table, count, entry.parent))) {
                entry.marked = true;
                changed = true;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (plan.table[i].marked) {
            ::kill(plan.table[i].pid, signalNumber);
        }
    }
}

// Reaps every child that has ended, noting the program's status. Returns
// false once this process has no child left at all.
bool reapEnded(pid_t program, int* programStatus, bool* programEnded) {
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (ended > 0) {
            if (ended == program) {
                *programStatus = status;
                *programEnded = true;
            }
            continue;
        }
        if (ended < 0 && errno == EINTR) {
            continue;
        }
        return ended == 0;  // 0: children left, none ended; -1 (ECHILD): none left
    }
}

// Kills every descendant and reaps what ended, again and again: whatever a
// killed process had started is handed to this process (a child subreaper)
// and killed in the next round, and so is whatever a process still alive
// (a fork bomb) made meanwhile. Ends when waitpid says there is no child
// left, so no descendant of the program is alive any more.
void endEverything(const ProcessSupervisor::Plan& plan, pid_t program, int* programStatus,
                   bool* programEnded) {
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    const timespec pause{0, kSweepPauseNanoseconds};
    while (reapEnded(program, programStatus, programEnded)) {
        signalRun(plan, SIGKILL);
        ::sigtimedwait(&childEnded, nullptr, &pause);
    }
}

// Does nothing: a signal the first process of a namespace has no handler for
// is dropped before sigwaitinfo could take it.
void takenBySigwait(int) {}

// Reads the whole record from a pipe whose writer is gone; false when it
// holds less.
bool readRecord(int fd, void* record, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(record) + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void ProcessSupervisor::run(const Plan& plan) {
    sigset_t waited;
    sigemptyset(&waited);
    for (const int number : {SIGCHLD, kStopSignal, kEndSignal, kParentGoneSignal}) {
        sigaddset(&waited, number);
        struct sigaction action {};
        action.sa_handler = takenBySigwait;
        ::sigaction(number, &action, nullptr);
    }
    if (plan.inNamespace) {
        // The kernel kills everything in the namespace should this process
        // die, and it dies with the runner's thread (set before its start).
    } else {
        // Ends with the runner's thread: the sweep still runs then.
        ::prctl(PR_SET_PDEATHSIG, kParentGoneSignal);
        if (::getppid() != plan.runner) {
            ::_exit(0);  // the runner went before the line above took effect
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    // What the program (and whatever it runs) may read of this process by
    // /proc: nothing of its descriptors, the report pipe among them.
    ::prctl(PR_SET_DUMPABLE, 0);
    const int reportFd = plan.reportFd;
    if (plan.child.ownProcessGroup) {
        ::setpgid(0, 0);  // its program inherits the group
    }

    // The program's exec reports its failure on a pipe that its success
    // closes, and the program ends when this process does (its lifeline is
    // a pipe only this process writes to). Both are made above every number
    // the program is handed.
    int execPipe[2];
    int lifeline[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0 || ::pipe2(lifeline, O_CLOEXEC) != 0) {
        report(reportFd, Report::StartFailed, errno);
        ::_exit(0);
    }
    constexpr int kHigh = 64;
    for (int* end : {&execPipe[0], &execPipe[1], &lifeline[0], &lifeline[1]}) {
        const int moved = ::fcntl(*end, F_DUPFD_CLOEXEC, kHigh);
        ::close(*end);
        *end = moved;
    }
    ChildStart::Plan child = plan.child;
    child.resetSignals = true;  // this process has handlers of its own
    child.endWithParent = true;
    child.firstForTheOomKiller = true;
    child.lifeline = lifeline[0];
    child.startReport = execPipe[1];
    const pid_t program = ::vfork();
    if (program == 0) {
        ChildStart::exec(child, nullptr);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(execPipe[1]);
    ::close(lifeline[0]);
    if (program < 0) {
        report(reportFd, Report::StartFailed, forkError);
        ::_exit(0);
    }
    // The program is past its exec, or has ended: the pipe holds what it
    // found of its confinement, then, when the exec failed, why.
    ChildStart::Findings findings;
    if (child.confine && readRecord(execPipe[0], &findings, sizeof findings)) {
        report(reportFd, Report::Confined, findings.held);
        const std::pair<int32_t, int32_t> refusals[] = {{Report::FilesRefused, findings.filesError},
                                                        {Report::FilterRefused, findings.filterError},
                                                        {Report::NetworkRefused, findings.networkError}};
        for (const auto& [kind, error] : refusals) {
            if (error != 0) {
                report(reportFd, kind, error);
            }
        }
    }
    int execError = 0;
    const bool execFailed = readRecord(execPipe[0], &execError, sizeof execError);
    ::close(execPipe[0]);
    int status = 0;
    bool ended = false;
    if (execFailed) {
        endEverything(plan, program, &status, &ended);
        report(reportFd, Report::StartFailed, execError);
        ::_exit(0);
    }
    report(reportFd, Report::Started, program);

    while (!ended) {
        const int received = ::sigwaitinfo(&waited, nullptr);
        if (received == SIGCHLD) {
            reapEnded(program, &status, &ended);
        } else if (received == kStopSignal) {
            signalRun(plan, SIGTERM);
        } else if (received == kEndSignal || received == kParentGoneSignal) {
            break;
        }
    }
    endEverything(plan, program, &status, &ended);
    // Nothing of the run is left: the supervisor lets go of the pipes too,
    // so that the runner, told now, finds them ended, and need not wait for
    // this process to be gone.
    for (int fd = 0; fd < reportFd; ++fd) {
        ::close(fd);
    }
    report(reportFd, ended ? Report::Ended : Report::Unknown, ended ? status : 0);
    ::_exit(0);
}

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

// Everything here runs in the forked child of a multithreaded program: system
// calls only, no allocation, no lock, no Qt, no standard library container.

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

// Sends the signal to every descendant of this process that the listing shows.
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

// Kills every child and reaps it, again and again: whatever a killed process
// had started is handed to this process (a child subreaper) and killed in
// the next round. Ends when waitpid says there is no child left, so no
// descendant of the program is alive any more.
void endEverything(const ProcessSupervisor::Plan& plan, pid_t program, int* programStatus,
                   bool* programEnded) {
    const pid_t self = ::getpid();
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    const timespec pause{0, kSweepPauseNanoseconds};
    while (reapEnded(program, programStatus, programEnded)) {
        const size_t count = listProcesses(plan.table, plan.tableCapacity);
        for (size_t i = 0; i < count; ++i) {
            if (plan.table[i].parent == self) {
                ::kill(plan.table[i].pid, SIGKILL);
            }
        }
        ::sigtimedwait(&childEnded, nullptr, &pause);
    }
}

// Closes every descriptor from the given one up.
void closeFrom(int first) {
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) {
        return;
    }
    rlimit limit{};
    const rlim_t highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
    for (rlim_t fd = static_cast<rlim_t>(first); fd < highest; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

}  // namespace

void ProcessSupervisor::prepareProgram(const Plan& plan) {
    if (plan.ownProcessGroup) {
        ::setpgid(0, 0);
    }
    // Every disposition is the default already (the supervisor reset them);
    // now nothing is blocked either.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void ProcessSupervisor::run(const Plan& plan) {
    // The runner blocked every signal around the fork, so none of its
    // handlers can run here. They are put back to their defaults, with every
    // signal still blocked: the supervisor takes the ones it waits for with
    // sigwaitinfo, and the program inherits the defaults.
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);  // SIGKILL, SIGSTOP and glibc's own refuse: fine
    }
    // Ends with the runner's thread: the sweep still runs then.
    ::prctl(PR_SET_PDEATHSIG, kParentGoneSignal);
    if (::getppid() != plan.runner) {
        ::_exit(0);  // the runner went before the line above took effect
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const int reportFd = plan.reportNumber;
    if (::dup3(plan.reportSource, reportFd, O_CLOEXEC) < 0) {
        ::_exit(0);  // the runner reads the end of the pipe as a failed start
    }
    for (size_t i = 0; i < plan.moveCount; ++i) {
        if (::dup2(plan.moves[i].from, plan.moves[i].to) < 0) {
            report(reportFd, Report::StartFailed, errno);
            ::_exit(0);
        }
    }
    if (plan.workingFolder >= 0 && ::fchdir(plan.workingFolder) != 0) {
        report(reportFd, Report::StartFailed, errno);
        ::_exit(0);
    }
    closeFrom(reportFd + 1);

    // The program's exec reports its failure on a pipe that its success closes.
    int execPipe[2];
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        report(reportFd, Report::StartFailed, errno);
        ::_exit(0);
    }
    const pid_t program = ::vfork();
    if (program == 0) {
        prepareProgram(plan);
        ::execve(plan.program, plan.argv, plan.envp);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(execPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(execPipe[1]);
    if (program < 0) {
        report(reportFd, Report::StartFailed, forkError);
        ::_exit(0);
    }
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(execPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    int status = 0;
    bool ended = false;
    if (got == static_cast<ssize_t>(sizeof execError)) {
        endEverything(plan, program, &status, &ended);
        report(reportFd, Report::StartFailed, execError);
        ::_exit(0);
    }
    report(reportFd, Report::Started, program);

    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, kStopSignal);
    sigaddset(&waited, kEndSignal);
    sigaddset(&waited, kParentGoneSignal);
    while (!ended) {
        const int received = ::sigwaitinfo(&waited, nullptr);
        if (received == SIGCHLD) {
            reapEnded(program, &status, &ended);
        } else if (received == kStopSignal) {
            signalDescendants(plan, SIGTERM);
        } else if (received == kEndSignal || received == kParentGoneSignal) {
            break;
        }
    }
    endEverything(plan, program, &status, &ended);
    // Nothing of the run is left: the supervisor lets go of the pipes too,
    // so that the runner, told now, finds them ended, and need not wait for
    // this process to be gone.
    ::close_range(0, static_cast<unsigned>(reportFd - 1), 0);
    report(reportFd, ended ? Report::Ended : Report::Unknown, ended ? status : 0);
    ::_exit(0);
}

#include "platform/core/ChildStart.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

// Only plain system calls from here on: see the header.

namespace {

// The kernel's own sigaction, as rt_sigaction takes it.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0) {
    return ::syscall(number, a, b, c, d, e);
}

void closeFrom(int first) {
    if (call(SYS_close_range, first, static_cast<long>(~0U), 0) == 0) {
        return;
    }
    for (int fd = first; fd < 65536; ++fd) {
        call(SYS_close, fd);
    }
}

// The lifeline has hung up: its only writer, the parent, is gone.
bool parentGone(int lifeline) {
    pollfd entry{lifeline, POLLIN, 0};
    const timespec now{0, 0};
    return call(SYS_ppoll, reinterpret_cast<long>(&entry), 1, reinterpret_cast<long>(&now), 0, 0) > 0 &&
           (entry.revents & (POLLHUP | POLLERR)) != 0;
}

void confine(const ChildStart::Plan& plan, ChildStart::Findings* report) {
    // Nothing it runs gains rights (set-user-ID programs, file capabilities);
    // both Landlock and the filter need it.
    const bool noNewPrivileges = call(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    const int noNewPrivilegesError = noNewPrivileges ? 0 : errno;
    if (plan.filterCount > 0) {
        bool held = noNewPrivileges;
        for (size_t i = 0; held && i < plan.filterCount; ++i) {
            held =
                call(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, reinterpret_cast<long>(&plan.filters[i])) == 0;
        }
        if (held) {
            report->held |= ChildStart::Filter;
        } else {
            report->filterError = noNewPrivileges ? errno : noNewPrivilegesError;
        }
    } else {
        report->filterError = plan.filterError;
    }
    // The filter refuses every socket: a network of its own would add
    // nothing. Without the filter, a user and network namespace of its own
    // keeps it off the network (before Landlock, which would refuse the
    // writes of the id maps to /proc).
    if (!(report->held & ChildStart::Filter)) {
        if (!plan.ownNetwork) {
            report->networkError = plan.networkError;
        } else if (call(SYS_unshare, CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            report->held |= ChildStart::OwnNetwork;
            // The converter keeps the user's own ids (which fails only for a
            // root without CAP_SETFCAP: its ids then show as the overflow ids).
            ChildStart::writeProcFile("/proc/self/setgroups", "deny");
            ChildStart::writeProcFile("/proc/self/uid_map", plan.uidMap);
            ChildStart::writeProcFile("/proc/self/gid_map", plan.gidMap);
        } else {
            report->networkError = errno;
        }
    }
    if (plan.ruleset >= 0) {
        if (noNewPrivileges && call(SYS_landlock_restrict_self, plan.ruleset, 0) == 0) {
            report->held |= ChildStart::Files;
        } else {
            report->filesError = noNewPrivileges ? errno : noNewPrivilegesError;
        }
        call(SYS_close, plan.ruleset);
    }
}

struct CloneArgument {
    const ChildStart::Plan* plan;
    ChildStart::Findings* findings;
    int execError;
};

int cloneChild(void* raw) {
    auto* argument = static_cast<CloneArgument*>(raw);
    argument->execError = ChildStart::exec(*argument->plan, argument->findings);
    call(SYS_exit, 127);
    return 127;
}

}  // namespace

// glibc's own name for clone: a sanitizer that takes clone for a fork (and
// sets up its state anew in the child, which here is shared memory) does
// not stand in its way.
extern "C" int __clone(int (*fn)(void*), void* stack, int flags, void* argument, ...);

pid_t ChildStart::clone(const Plan& plan, int namespaces, Findings* findings, int* execError, int* pidFd) {
    constexpr size_t kStackSize = 64 * 1024;
    void* const stack =
        ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        return -1;
    }
    CloneArgument argument{&plan, findings, 0};
    // No handler of this program may run in the child before it has put
    // every disposition back: all signals are blocked across the start.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const int flags = CLONE_VM | CLONE_VFORK | (pidFd ? CLONE_PIDFD : 0) | namespaces | SIGCHLD;
    const pid_t pid = __clone(cloneChild, static_cast<char*>(stack) + kStackSize, flags, &argument, pidFd);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kStackSize);
    *execError = pid > 0 ? argument.execError : 0;
    errno = error;
    return pid;
}

bool ChildStart::writeProcFile(const char* path, const char* text) {
    const long fd = call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    long written = 0;
    do {
        written = call(SYS_write, fd, reinterpret_cast<long>(text), static_cast<long>(length));
    } while (written < 0 && errno == EINTR);
    call(SYS_close, fd);
    return written == static_cast<long>(length);
}

int ChildStart::exec(const Plan& plan, Findings* findings) {
    // Its own /proc files are its own again (the supervisor that starts it
    // is closed to others, and so the files would be root's): it writes its
    // id maps there. The exec would do the same.
    call(SYS_prctl, PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (plan.resetSignals) {
        KernelSigaction standard{SIG_DFL, 0, nullptr, 0};
        for (int number = 1; number < NSIG; ++number) {
            // SIGKILL, SIGSTOP and the C library's own refuse: fine.
            call(SYS_rt_sigaction, number, reinterpret_cast<long>(&standard), 0, sizeof standard.mask);
        }
    }
    for (size_t i = 0; i < plan.moveCount; ++i) {
        if (call(SYS_dup3, plan.moves[i].from, plan.moves[i].to, 0) < 0) {
            return errno;
        }
    }
    if (plan.workingFolder >= 0 && call(SYS_fchdir, plan.workingFolder) != 0) {
        return errno;
    }
    // The lifeline and the rule set are kept just above the handed
    // descriptors until they have served; everything else goes.
    int next = plan.keepBelow;
    const int lifeline = plan.lifeline >= 0 ? next++ : -1;
    const int ruleset = plan.confine && plan.ruleset >= 0 ? next++ : -1;
    const int startReport = plan.startReport >= 0 ? next++ : -1;
    if ((lifeline >= 0 && call(SYS_dup3, plan.lifeline, lifeline, O_CLOEXEC) < 0) ||
        (ruleset >= 0 && call(SYS_dup3, plan.ruleset, ruleset, O_CLOEXEC) < 0) ||
        (startReport >= 0 && call(SYS_dup3, plan.startReport, startReport, O_CLOEXEC) < 0)) {
        return errno;
    }
    closeFrom(next);
    if (plan.endWithParent) {
        call(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    }
    if (lifeline >= 0) {
        // The parent was gone before the line above took effect.
        if (parentGone(lifeline)) {
            call(SYS_exit_group, 127);
        }
        call(SYS_close, lifeline);
    }
    if (plan.firstForTheOomKiller) {
        writeProcFile("/proc/self/oom_score_adj", "1000");
    }
    if (plan.writeIdMaps) {
        writeProcFile("/proc/self/setgroups", "deny");
        writeProcFile("/proc/self/uid_map", plan.uidMap);
        writeProcFile("/proc/self/gid_map", plan.gidMap);
    }
    Findings report;
    if (plan.confine) {
        Plan confined = plan;
        confined.ruleset = ruleset;
        confine(confined, &report);
        if (findings) {
            *findings = report;
        }
        if (startReport >= 0) {
            // Sixteen bytes to a pipe go in one piece.
            call(SYS_write, startReport, reinterpret_cast<long>(&report), sizeof report);
        }
    }
    uint64_t mask = plan.blockSignals ? ~uint64_t{0} : 0;
    call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&mask), 0, sizeof mask);
    call(SYS_execve, reinterpret_cast<long>(plan.program), reinterpret_cast<long>(plan.argv),
         reinterpret_cast<long>(plan.envp));
    const int error = errno;
    if (startReport >= 0) {
        call(SYS_write, startReport, reinterpret_cast<long>(&error), sizeof error);
    }
    return error;
}

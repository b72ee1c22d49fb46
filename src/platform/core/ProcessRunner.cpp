#include "platform/core/ProcessRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/core/FileSystem.h"

extern char** environ;

namespace {

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

ProcessRunner::Termination fromWaitStatus(int status) {
    ProcessRunner::Termination result;
    if (WIFEXITED(status)) {
        result.reason = ProcessRunner::Termination::Reason::Exited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.reason = ProcessRunner::Termination::Reason::Signaled;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

// Reads what the pipe holds now. Returns false once the pipe is closed.
bool readAvailable(int fd, const ProcessRunner::OutputHandler& onOutput) {
    // Filled by read() before use: not cleared first, which would cost a 64 KiB
    // memset on every call.
    std::array<char, 65536> buffer;
    while (true) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n > 0) {
            if (onOutput) {
                onOutput(QByteArray(buffer.data(), n));
            }
            continue;
        }
        if (n == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Keeps the last bytes of a stream, and counts them all.
class Tail {
public:
    explicit Tail(qsizetype limit) : m_limit(std::max<qsizetype>(limit, 0)) {}
    void append(const QByteArray& chunk) {
        m_total += chunk.size();
        m_bytes += chunk.right(m_limit);
        if (m_bytes.size() > m_limit) {
            m_bytes.remove(0, m_bytes.size() - m_limit);
        }
    }
    QByteArray bytes() const { return m_bytes; }
    qint64 total() const { return m_total; }

private:
    qsizetype m_limit;
    QByteArray m_bytes;
    qint64 m_total = 0;
};

int millisecondsUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now())
            .count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

std::optional<ProcessRunner::Termination> ProcessRunner::run(const QString& program,
                                                             const QStringList& arguments,
                                                             const StartHandler& onStarted,
                                                             const OutputHandler& onOutput,
                                                             std::stop_token stop, QString* startError) {
    Request request;
    request.program = program;
    request.arguments = arguments;
    return run(request, onStarted, onOutput, std::move(stop), startError);
}

std::optional<ProcessRunner::Termination> ProcessRunner::run(const Request& request,
                                                             const StartHandler& onStarted,
                                                             const OutputHandler& onOutput,
                                                             std::stop_token stop, QString* startError) {
    const auto fail = [startError](int error) {
        if (startError) {
            *startError = FileSystem::describeErrno(error);
        }
        return std::nullopt;
    };
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return fail(errno);
    }
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);
    Descriptor errorReadEnd;
    Descriptor errorWriteEnd;
    if (request.captureStandardError) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return fail(errno);
        }
        errorReadEnd.reset(pipeEnds[0]);
        errorWriteEnd.reset(pipeEnds[1]);
    }
    Descriptor nullInput;
    if (request.nullStandardInput) {
        nullInput.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!nullInput.valid()) {
            return fail(errno);
        }
    }
    // Each handed descriptor is first copied above every number the child
    // will use, so that one's copy can never land on another's source, and
    // each copy is close-on-exec here: only its dup2 in the child survives.
    std::vector<std::unique_ptr<Descriptor>> handed;
    for (const auto& [fd, number] : request.descriptors) {
        (void)number;
        handed.push_back(std::make_unique<Descriptor>(::fcntl(fd, F_DUPFD_CLOEXEC, 64)));
        if (!handed.back()->valid()) {
            return fail(errno);
        }
    }

    const QByteArray programPath = QFile::encodeName(request.program);
    std::vector<QByteArray> encodedArguments{programPath};
    for (const QString& argument : request.arguments) {
        encodedArguments.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : encodedArguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (nullInput.valid()) {
        posix_spawn_file_actions_adddup2(&actions, nullInput.get(), STDIN_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (errorWriteEnd.valid()) {
        posix_spawn_file_actions_adddup2(&actions, errorWriteEnd.get(), STDERR_FILENO);
    }
    for (std::size_t i = 0; i < handed.size(); ++i) {
        posix_spawn_file_actions_adddup2(&actions, handed[i]->get(), request.descriptors[i].second);
    }
    if (request.workingFolder >= 0) {
        posix_spawn_file_actions_addfchdir_np(&actions, request.workingFolder);
    }
    // Whatever else is open here, this program's own or inherited from what
    // started it without close-on-exec, is closed in the child.
    int firstUnused = STDERR_FILENO + 1;
    for (const auto& [fd, number] : request.descriptors) {
        (void)fd;
        firstUnused = std::max(firstUnused, number + 1);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, firstUnused);

    // The child starts with no blocked signals and every signal at its default,
    // whatever this program's threads have set up for themselves.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signalSet;
    sigemptyset(&signalSet);
    posix_spawnattr_setsigmask(&attributes, &signalSet);
    sigfillset(&signalSet);
    sigdelset(&signalSet, SIGKILL);
    sigdelset(&signalSet, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signalSet);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (request.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, programPath.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    errorWriteEnd.reset();
    nullInput.reset();
    handed.clear();
    if (spawnError != 0) {
        return fail(spawnError);
    }

    if (onStarted) {
        onStarted();
    }
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    if (errorReadEnd.valid()) {
        ::fcntl(errorReadEnd.get(), F_SETFL, ::fcntl(errorReadEnd.get(), F_GETFL) | O_NONBLOCK);
    }
    Descriptor pidFd(openPidFd(pid));  // without it, the wait below polls
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wakeFd = wake.get();
    std::stop_callback onStop(stop, [wakeFd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    });

    Tail errorTail(request.standardErrorTailBytes);
    const OutputHandler onError = [&errorTail](const QByteArray& chunk) { errorTail.append(chunk); };
    // Signals go to the whole group when the child leads one. The child is
    // not reaped before the last of them, so its pid (and so its group's id)
    // cannot have been given to another process yet.
    const auto signalChild = [&](int signalNumber) {
        ::kill(request.ownProcessGroup ? -pid : pid, signalNumber);
    };
    using Clock = std::chrono::steady_clock;
    const bool limited = request.timeout.count() > 0;
    auto nextDeadline = Clock::now() + request.timeout;
    bool timedOut = false;
    bool killed = false;

    bool pipeOpen = true;
    bool errorPipeOpen = errorReadEnd.valid();
    bool exited = false;
    std::optional<int> reapedStatus;
    while (!exited) {
        std::array<pollfd, 4> watched{};
        nfds_t count = 0;
        const nfds_t wakeIndex = count;
        watched[count++] = pollfd{wakeFd, POLLIN, 0};
        nfds_t pipeIndex = 0;
        if (pipeOpen) {
            pipeIndex = count;
            watched[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        nfds_t errorIndex = 0;
        if (errorPipeOpen) {
            errorIndex = count;
            watched[count++] = pollfd{errorReadEnd.get(), POLLIN, 0};
        }
        nfds_t pidIndex = 0;
        if (pidFd.valid()) {
            pidIndex = count;
            watched[count++] = pollfd{pidFd.get(), POLLIN, 0};
        }
        int timeout = pidFd.valid() ? -1 : 50;
        if (limited && !killed) {
            const int untilDeadline = millisecondsUntil(nextDeadline);
            timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
        }
        if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
            break;
        }
        if (stop.stop_requested() || (watched[wakeIndex].revents & POLLIN)) {
            return Termination{};  // abandoned: the child goes on by itself
        }
        if (pipeOpen && watched[pipeIndex].revents != 0) {
            pipeOpen = readAvailable(readEnd.get(), onOutput);
        }
        if (errorPipeOpen && watched[errorIndex].revents != 0) {
            errorPipeOpen = readAvailable(errorReadEnd.get(), onError);
        }
        if (pidFd.valid()) {
            exited = (watched[pidIndex].revents & POLLIN) != 0;
        } else {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid) {
                exited = true;
            }
        }
        if (!exited && limited && !killed && Clock::now() >= nextDeadline) {
            if (!timedOut) {
                timedOut = true;
                signalChild(SIGTERM);
                nextDeadline = Clock::now() + request.killGrace;
            } else {
                killed = true;
                signalChild(SIGKILL);
            }
        }
    }
    // The child has ended (it is not reaped yet). What it started and left in
    // its group goes too; then take what the pipes still hold, without
    // waiting for anything that escaped the group, and collect its status.
    if (request.ownProcessGroup) {
        signalChild(SIGKILL);
    }
    if (pipeOpen) {
        readAvailable(readEnd.get(), onOutput);
    }
    if (errorPipeOpen) {
        readAvailable(errorReadEnd.get(), onError);
    }
    int status = 0;
    while (!reapedStatus) {
        if (::waitpid(pid, &status, 0) == pid) {
            reapedStatus = status;
        } else if (errno != EINTR) {
            return Termination{};
        }
    }
    Termination result = fromWaitStatus(*reapedStatus);
    if (timedOut) {
        result.reason = Termination::Reason::TimedOut;
    }
    result.standardErrorTail = errorTail.bytes();
    result.standardErrorBytes = errorTail.total();
    return result;
}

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
#include <array>
#include <cerrno>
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

}  // namespace

std::optional<ProcessRunner::Termination> ProcessRunner::run(const QString& program,
                                                             const QStringList& arguments,
                                                             const StartHandler& onStarted,
                                                             const OutputHandler& onOutput,
                                                             std::stop_token stop, QString* startError) {
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        if (startError) {
            *startError = FileSystem::describeErrno(errno);
        }
        return std::nullopt;
    }
    Descriptor readEnd(pipeEnds[0]);
    Descriptor writeEnd(pipeEnds[1]);

    const QByteArray programPath = QFile::encodeName(program);
    std::vector<QByteArray> encodedArguments{programPath};
    for (const QString& argument : arguments) {
        encodedArguments.push_back(QFile::encodeName(argument));
    }
    std::vector<char*> argv;
    for (QByteArray& argument : encodedArguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);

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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const int spawnError =
        ::posix_spawn(&pid, programPath.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    writeEnd.reset();
    if (spawnError != 0) {
        if (startError) {
            *startError = FileSystem::describeErrno(spawnError);
        }
        return std::nullopt;
    }

    if (onStarted) {
        onStarted();
    }
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);
    Descriptor pidFd(openPidFd(pid));  // without it, the wait below polls
    Descriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wakeFd = wake.get();
    std::stop_callback onStop(stop, [wakeFd] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    });

    bool pipeOpen = true;
    bool exited = false;
    while (!exited) {
        std::array<pollfd, 3> watched{};
        nfds_t count = 0;
        const nfds_t wakeIndex = count;
        watched[count++] = pollfd{wakeFd, POLLIN, 0};
        nfds_t pipeIndex = 0;
        if (pipeOpen) {
            pipeIndex = count;
            watched[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        nfds_t pidIndex = 0;
        if (pidFd.valid()) {
            pidIndex = count;
            watched[count++] = pollfd{pidFd.get(), POLLIN, 0};
        }
        const int timeout = pidFd.valid() ? -1 : 50;
        if (::poll(watched.data(), count, timeout) < 0 && errno != EINTR) {
            break;
        }
        if (stop.stop_requested() || (watched[wakeIndex].revents & POLLIN)) {
            return Termination{};  // abandoned: the child goes on by itself
        }
        if (pipeOpen && watched[pipeIndex].revents != 0) {
            pipeOpen = readAvailable(readEnd.get(), onOutput);
        }
        if (pidFd.valid()) {
            exited = (watched[pidIndex].revents & POLLIN) != 0;
        } else {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                if (pipeOpen) {
                    readAvailable(readEnd.get(), onOutput);
                }
                return fromWaitStatus(status);
            }
        }
    }
    // The shell has ended: take what its output still holds (without waiting
    // for anything it left running), then collect its status.
    if (pipeOpen) {
        readAvailable(readEnd.get(), onOutput);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Termination{};
        }
    }
    return fromWaitStatus(status);
}

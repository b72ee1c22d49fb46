#include "platform/core/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/FileSystem.h"
#include "platform/core/ProcessSupervisor.h"

namespace {

// How runs start: as the system allows (first in a PID namespace, with a
// user namespace of its own where needed), or with posix_spawn. A way the
// system refused once is not tried again.
enum Way : int { PidNamespaceOnly, UserAndPidNamespace, Spawned };
std::atomic<int> bestWay{PidNamespaceOnly};
std::atomic<bool> namespacesRefused{false};

std::mutex supervisorPathMutex;
QString supervisorPathSet;

const char* const kSupervisorName = "quorvik-supervise";
// Descriptors handed on are first copied at or above this number.
constexpr int kHighDescriptors = 64;
// How long the end of a run that is given up is waited for.
constexpr int kEndWaitMilliseconds = 1000;

// The supervising program: beside this program's own executable (as in a
// build tree), the one built with it when it runs from its build tree (tests,
// benchmarks), otherwise where it is installed beside the program (the
// installed tree may have been moved, as a package's is: found from the
// program's own place first).
QByteArray supervisorPath() {
    {
        std::lock_guard lock(supervisorPathMutex);
        if (!supervisorPathSet.isEmpty()) {
            return QFile::encodeName(supervisorPathSet);
        }
    }
    static const QByteArray path = [] {
        const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
        const QString folder = QFileInfo(executable).path();
        const QString name = QLatin1String(kSupervisorName);
        for (const QString& candidate :
             {folder + u'/' + name,
              QDir::cleanPath(folder + QStringLiteral("/" QUORVIK_LIBEXEC_FROM_BIN "/") + name)}) {
            if (::access(QFile::encodeName(candidate).constData(), X_OK) == 0) {
                return QFile::encodeName(candidate);
            }
        }
        if (executable.startsWith(QStringLiteral(QUORVIK_BUILD_DIR "/"))) {
            return QByteArray(QUORVIK_SUPERVISOR_BUILT);
        }
        return QByteArray(QUORVIK_LIBEXECDIR "/") + kSupervisorName;
    }();
    return path;
}

// Reads one record from the supervisor; false when none is there.
bool readReport(int fd, ProcessSupervisor::Report* record) {
    while (true) {
        const ssize_t got = ::read(fd, record, sizeof *record);
        if (got == static_cast<ssize_t>(sizeof *record)) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
    }
}

// Supervisors that reported the end of their run and are still exiting: each
// is reaped by a later run (or goes with the program), never waited for.
std::mutex exitingMutex;
std::vector<pid_t> exitingSupervisors;

void reapExiting() {
    std::lock_guard lock(exitingMutex);
    std::erase_if(exitingSupervisors, [](pid_t pid) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG | __WALL);
        return done == pid || (done < 0 && errno == ECHILD);
    });
}

void reapLater(pid_t pid) {
    {
        std::lock_guard lock(exitingMutex);
        exitingSupervisors.push_back(pid);
    }
    reapExiting();
}

// A descriptor closed when it goes out of scope.
struct Owned {
    int fd = -1;
    explicit Owned(int descriptor) : fd(descriptor) {}
    Owned(Owned&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Owned& operator=(Owned&&) = delete;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

ChildProcess::ChildProcess(Kind kind, pid_t supervisor, int reportFd)
    : m_kind(kind), m_supervisor(supervisor), m_reportFd(reportFd) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_kind(other.m_kind),
      m_supervisor(std::exchange(other.m_supervisor, -1)),
      m_reportFd(std::exchange(other.m_reportFd, -1)),
      m_reaped(std::exchange(other.m_reaped, true)) {}

ChildProcess::~ChildProcess() {
    if (m_supervisor > 0 && !m_reaped) {
        endNow();
        if (waitForEnd(kEndWaitMilliseconds)) {
            endStatus();
        } else {
            // A supervisor that does not end when told is killed, and with
            // it everything in its namespace (or, supervised, its program).
            ::kill(m_supervisor, SIGKILL);
            reapLater(m_supervisor);
        }
    }
    if (m_reportFd >= 0) {
        ::close(m_reportFd);
    }
}

void ChildProcess::refuseNamespacesForTesting(bool refuse) {
    namespacesRefused = refuse;
}

void ChildProcess::setSupervisorPath(const QString& path) {
    std::lock_guard lock(supervisorPathMutex);
    supervisorPathSet = path;
}

std::optional<ChildProcess> ChildProcess::start(const Start& start, Confinement::Outcome* confined,
                                                QString* error) {
    reapExiting();
    const ChildStart::Plan& plan = start.plan;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        *error = FileSystem::describeErrno(errno);
        return std::nullopt;
    }
    Owned reportRead(report[0]);
    Owned reportWrite(report[1]);

    // The supervisor gets the program's descriptors at their numbers, then
    // its own from `first` on (with room between for the two its child keeps
    // a moment longer). Every source is copied above every number first.
    std::vector<ChildStart::Move> moves(plan.moves, plan.moves + plan.moveCount);
    std::vector<Owned> copies;
    QByteArrayList arguments = {supervisorPath()};
    int next = plan.keepBelow + 4;
    const auto hand = [&](int fd, const char* option) {
        if (fd < 0) {
            return true;
        }
        copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptors));
        moves.push_back({copies.back().fd, next});
        arguments << option << QByteArray::number(next++);
        return copies.back().fd >= 0;
    };
    bool handed =
        hand(report[1], ProcessSupervisor::kReport) && hand(plan.workingFolder, ProcessSupervisor::kFolder);
    if (plan.confine && start.confinement) {
        arguments << ProcessSupervisor::kConfine;
        handed = handed && hand(start.confinement->ruleset(), ProcessSupervisor::kRuleset) &&
                 hand(start.confinement->filterFile(), ProcessSupervisor::kFilters);
        if (plan.filterCount == 0) {
            arguments << ProcessSupervisor::kFilterError << QByteArray::number(plan.filterError);
        }
        if (plan.ownNetwork) {
            arguments << ProcessSupervisor::kOwnNetwork;
        } else {
            arguments << ProcessSupervisor::kNetworkError << QByteArray::number(plan.networkError);
        }
    }
    if (!handed) {
        *error = FileSystem::describeErrno(errno);
        return std::nullopt;
    }
    if (plan.ownProcessGroup) {
        arguments << ProcessSupervisor::kOwnGroup;
    }
    arguments << ProcessSupervisor::kKeepBelow << QByteArray::number(plan.keepBelow);

    ChildStart::Plan supervisor;
    supervisor.program = arguments.front().constData();
    supervisor.envp = plan.envp;
    supervisor.moves = moves.data();
    supervisor.moveCount = moves.size();
    supervisor.keepBelow = next;
    const auto commandLine = [&arguments](bool inNamespace) {
        QByteArrayList line = arguments;
        if (inNamespace) {
            line << ProcessSupervisor::kNamespace;
        }
        line << "--";
        std::vector<QByteArray> all(line.begin(), line.end());
        return all;
    };

    // A PID namespace needs CAP_SYS_ADMIN, or a user namespace of its own to
    // have it in; where neither may be made, the supervisor is spawned.
    int failure = 0;
    pid_t pid = -1;
    Kind kind = Kind::Supervised;
    for (int way = namespacesRefused ? Spawned : bestWay.load();; ++way) {
        const int namespaces = way == PidNamespaceOnly      ? CLONE_NEWPID
                               : way == UserAndPidNamespace ? CLONE_NEWPID | CLONE_NEWUSER
                                                            : 0;
        std::vector<QByteArray> line = commandLine(namespaces != 0);
        std::vector<char*> argv;
        for (QByteArray& argument : line) {
            argv.push_back(argument.data());
        }
        for (char* const* argument = plan.argv; *argument; ++argument) {
            argv.push_back(*argument);
        }
        argv.push_back(nullptr);
        supervisor.argv = argv.data();
        pid = startSupervisor(supervisor, namespaces, &failure);
        const bool refused = failure == EPERM || failure == EINVAL || failure == ENOSPC ||
                             failure == EUSERS || failure == EACCES;
        if (pid > 0 || way == Spawned || !refused) {
            kind = namespaces != 0 ? Kind::PidNamespace : Kind::Supervised;
            break;
        }
        bestWay = way + 1;
    }
    copies.clear();
    ::close(std::exchange(reportWrite.fd, -1));
    if (pid < 0) {
        *error = failure == ENOENT || failure == EACCES || failure == ENOEXEC
                     ? QStringLiteral("the supervising program %1 cannot be run: %2")
                           .arg(QFile::decodeName(supervisor.program), FileSystem::describeErrno(failure))
                     : FileSystem::describeErrno(failure);
        return std::nullopt;
    }
    ChildProcess child(kind, pid, std::exchange(reportRead.fd, -1));
    if (!child.takeStart(confined, error)) {
        return std::nullopt;
    }
    return child;
}

pid_t ChildProcess::startSupervisor(const ChildStart::Plan& supervisor, int namespaces, int* error) {
    if (namespaces != 0) {
        ChildStart::Plan plan = supervisor;
        plan.resetSignals = true;
        plan.blockSignals = true;
        plan.endWithParent = true;
        plan.writeIdMaps = (namespaces & CLONE_NEWUSER) != 0;
        const QByteArray uidMap =
            QByteArray::number(::getuid()) + ' ' + QByteArray::number(::getuid()) + " 1";
        const QByteArray gidMap =
            QByteArray::number(::getgid()) + ' ' + QByteArray::number(::getgid()) + " 1";
        plan.uidMap = uidMap.constData();
        plan.gidMap = gidMap.constData();
        // Its lifeline: this end is the only writer, held until it has started.
        int lifeline[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0) {
            *error = errno;
            return -1;
        }
        plan.lifeline = ::fcntl(lifeline[0], F_DUPFD_CLOEXEC, kHighDescriptors);
        ::close(lifeline[0]);
        int execError = 0;
        const pid_t pid = ChildStart::clone(plan, namespaces, nullptr, &execError, nullptr);
        *error = pid < 0 ? errno : execError;
        ::close(plan.lifeline);
        ::close(lifeline[1]);
        if (pid > 0 && execError != 0) {
            reap(pid);
            return -1;
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (size_t i = 0; i < supervisor.moveCount; ++i) {
        posix_spawn_file_actions_adddup2(&actions, supervisor.moves[i].from, supervisor.moves[i].to);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, supervisor.keepBelow);
    // The supervisor starts with every signal at its default and blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, supervisor.program, &actions, &attributes, supervisor.argv, supervisor.envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    *error = spawned;
    return spawned == 0 ? pid : -1;
}

bool ChildProcess::takeStart(Confinement::Outcome* confined, QString* error) {
    using Record = ProcessSupervisor::Report;
    ProcessSupervisor::Report record;
    bool reported = false;
    while ((reported = readReport(m_reportFd, &record)) && record.kind >= Record::Confined) {
        if (!confined) {
            continue;
        }
        if (record.kind == Record::Confined) {
            confined->held = record.value;
        } else if (record.kind == Record::FilesRefused) {
            confined->filesError = record.value;
        } else if (record.kind == Record::FilterRefused) {
            confined->filterError = record.value;
        } else if (record.kind == Record::NetworkRefused) {
            confined->networkError = record.value;
        }
    }
    if (reported && record.kind == Record::Started) {
        ::fcntl(m_reportFd, F_SETFL, ::fcntl(m_reportFd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    reap(m_supervisor);
    m_reaped = true;
    *error = reported && record.kind == Record::StartFailed
                 ? FileSystem::describeErrno(record.value)
                 : QStringLiteral("the process that starts it ended at once");
    return false;
}

void ChildProcess::askToEnd() {
    if (!m_reaped) {
        ::kill(m_supervisor, ProcessSupervisor::kStopSignal);
    }
}

void ChildProcess::endNow() {
    if (!m_reaped) {
        ::kill(m_supervisor, ProcessSupervisor::kEndSignal);
    }
}

bool ChildProcess::waitForEnd(int milliseconds) const {
    pollfd entry{m_reportFd, POLLIN, 0};
    return m_reportFd >= 0 && ::poll(&entry, 1, milliseconds) > 0;
}

std::optional<int> ChildProcess::endStatus() {
    if (m_reaped) {
        return std::nullopt;
    }
    ProcessSupervisor::Report ended;
    const bool reported = readReport(m_reportFd, &ended) && ended.kind == ProcessSupervisor::Report::Ended;
    m_reaped = true;
    if (reported) {
        // The supervisor is only exiting now: it is reaped once it has,
        // without waiting for it here.
        reapLater(m_supervisor);
        return ended.value;
    }
    reap(m_supervisor);
    return std::nullopt;
}

#include "platform/core/Confinement.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/core/FileSystem.h"

namespace {

// Parts the kernel is taken to refuse, and the newest Landlock version it is
// taken to offer (0: its own), for tests.
std::atomic<int> refusedForTesting{0};
std::atomic<int> landlockVersionForTesting{0};

// Landlock's access rights, by the version that brought them (the system's
// headers may be older than the kernel).
constexpr uint64_t kFsExecute = 1ULL << 0;
constexpr uint64_t kFsWriteFile = 1ULL << 1;
constexpr uint64_t kFsReadFile = 1ULL << 2;
constexpr uint64_t kFsReadDir = 1ULL << 3;
constexpr uint64_t kFsVersion1 = (1ULL << 13) - 1;  // execute … make symbolic link
constexpr uint64_t kFsRefer = 1ULL << 13;           // version 2
constexpr uint64_t kFsTruncate = 1ULL << 14;        // version 3
constexpr uint64_t kNetBindTcp = 1ULL << 0;         // version 4
constexpr uint64_t kNetConnectTcp = 1ULL << 1;
constexpr uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // version 6
constexpr uint64_t kScopeSignal = 1ULL << 1;

// The rule set's attributes as the newest kernels know them; older ones are
// handed only the part they know.
struct RulesetAttributes {
    uint64_t handledFs = 0;
    uint64_t handledNet = 0;
    uint64_t scoped = 0;
};

// System calls newer than the system's headers: the same number on every
// architecture since 424.
constexpr int kFchmodat2 = 452;
constexpr int kSetxattrat = 463;
constexpr int kRemovexattrat = 466;

// The namespaces a clone may not make.
constexpr uint32_t kNewNamespaces =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

int queryLandlockVersion() {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version >= 0 ? static_cast<int>(version) : -errno;
}

// ---- The system-call filter -------------------------------------------------

struct Refused {
    int number;
    int error;
};

// Where the low 32 bits of an argument lie in the filter's data.
constexpr uint32_t argumentLow(int index) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * index);
#else
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * index + 4);
#endif
}

sock_filter statement(uint16_t code, uint32_t k) {
    return sock_filter{code, 0, 0, k};
}
sock_filter jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    return sock_filter{code, ifTrue, ifFalse, k};
}
sock_filter refuse(int error) {
    return statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
}
sock_filter allow() {
    return statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
}

// The numbers of one architecture's system calls that the filter looks at.
struct Table {
    std::vector<Refused> refused;
    int ioctl = -1;
    int clone = -1;
    int socketcall = -1;  // the multiplexer of 32-bit x86
    bool x32Bit = false;  // refuse the x32 numbers (x86_64)
};

// One architecture's part of the filter: every path through it returns.
std::vector<sock_filter> section(const Table& table) {
    std::vector<sock_filter> code;
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (table.x32Bit) {
        code.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
        code.push_back(refuse(ENOSYS));
    }
    for (const Refused& entry : table.refused) {
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(entry.number), 0, 1));
        code.push_back(refuse(entry.error));
    }
    // Typing into a terminal (TIOCSTI) or a console (TIOCLINUX): the kernel
    // reads only the low 32 bits of the request.
    if (table.ioctl >= 0) {
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(table.ioctl), 0, 5));
        code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(1)));
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 2, 0));
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, TIOCLINUX, 1, 0));
        code.push_back(allow());
        code.push_back(refuse(EPERM));
    }
    // A clone that makes namespaces (the kernel reads the low 32 bits of its flags).
    if (table.clone >= 0) {
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(table.clone), 0, 4));
        code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(0)));
        code.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kNewNamespaces, 1, 0));
        code.push_back(allow());
        code.push_back(refuse(EPERM));
    }
    // socketcall(SYS_SOCKET, …) makes a socket; its other calls use sockets
    // that exist (a pair made by socketpair, say).
    if (table.socketcall >= 0) {
        constexpr uint32_t kSysSocket = 1;
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(table.socketcall), 0, 4));
        code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argumentLow(0)));
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, kSysSocket, 1, 0));
        code.push_back(allow());
        code.push_back(refuse(EACCES));
    }
    code.push_back(allow());
    return code;
}

#if defined(__x86_64__)
constexpr uint32_t kNativeArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArchitecture = AUDIT_ARCH_AARCH64;
#endif

#if defined(__x86_64__) || defined(__aarch64__)
// The calls the filter refuses, by this build's own numbers.
Table nativeTable(bool refuseTruncate) {
    Table table;
    table.refused = {
        // No socket of any kind: no network, and none of the user's local
        // services (a session bus could start programs that are not confined).
        {SYS_socket, EACCES},
        // io_uring opens files and sockets past this filter; programs fall back
        // to plain calls when it is not there.
        {SYS_io_uring_setup, ENOSYS},
        {SYS_io_uring_enter, ENOSYS},
        {SYS_io_uring_register, ENOSYS},
        // No namespaces of its own making (clone3 is answered as unknown, so
        // the C library falls back to clone, whose flags are looked at).
        {SYS_unshare, EPERM},
        {SYS_setns, EPERM},
        {SYS_clone3, ENOSYS},
        // The user's keyrings hold secrets.
        {SYS_add_key, ENOSYS},
        {SYS_request_key, ENOSYS},
        {SYS_keyctl, ENOSYS},
        // Permissions, owners, times and extended attributes of files:
        // Landlock does not cover them.
        {SYS_fchmod, EPERM},
        {SYS_fchmodat, EPERM},
        {kFchmodat2, EPERM},
        {SYS_fchown, EPERM},
        {SYS_fchownat, EPERM},
        {SYS_utimensat, EPERM},
        {SYS_setxattr, EPERM},
        {SYS_lsetxattr, EPERM},
        {SYS_fsetxattr, EPERM},
        {SYS_removexattr, EPERM},
        {SYS_lremovexattr, EPERM},
        {SYS_fremovexattr, EPERM},
        {kSetxattrat, EPERM},
        {kRemovexattrat, EPERM},
    };
#ifdef SYS_chmod
    table.refused.push_back({SYS_chmod, EPERM});
#endif
#ifdef SYS_chown
    table.refused.push_back({SYS_chown, EPERM});
#endif
#ifdef SYS_lchown
    table.refused.push_back({SYS_lchown, EPERM});
#endif
#ifdef SYS_utime
    table.refused.push_back({SYS_utime, EPERM});
#endif
#ifdef SYS_utimes
    table.refused.push_back({SYS_utimes, EPERM});
#endif
#ifdef SYS_futimesat
    table.refused.push_back({SYS_futimesat, EPERM});
#endif
    // Landlock before version 3 does not cover cutting a file short by name.
    if (refuseTruncate) {
        table.refused.push_back({SYS_truncate, EACCES});
    }
    table.ioctl = SYS_ioctl;
    table.clone = SYS_clone;
#if defined(__x86_64__)
    table.x32Bit = true;
#endif
    return table;
}
#endif

#if defined(__x86_64__)
// 32-bit x86 programs run on x86_64 with numbers of their own.
Table i386Table(bool refuseTruncate) {
    Table table;
    table.refused = {
        {359, EACCES},                      // socket
        {425, ENOSYS},                      // io_uring_setup
        {426, ENOSYS},                      // io_uring_enter
        {427, ENOSYS},                      // io_uring_register
        {310, EPERM},                       // unshare
        {346, EPERM},                       // setns
        {435, ENOSYS},                      // clone3
        {286, ENOSYS},                      // add_key
        {287, ENOSYS},                      // request_key
        {288, ENOSYS},                      // keyctl
        {15, EPERM},                        // chmod
        {94, EPERM},                        // fchmod
        {306, EPERM},                       // fchmodat
        {kFchmodat2, EPERM},  {16, EPERM},  // lchown
        {95, EPERM},                        // fchown
        {182, EPERM},                       // chown
        {198, EPERM},                       // lchown32
        {207, EPERM},                       // fchown32
        {212, EPERM},                       // chown32
        {298, EPERM},                       // fchownat
        {30, EPERM},                        // utime
        {271, EPERM},                       // utimes
        {299, EPERM},                       // futimesat
        {320, EPERM},                       // utimensat
        {412, EPERM},                       // utimensat_time64
        {226, EPERM},                       // setxattr
        {227, EPERM},                       // lsetxattr
        {228, EPERM},                       // fsetxattr
        {235, EPERM},                       // removexattr
        {236, EPERM},                       // lremovexattr
        {237, EPERM},                       // fremovexattr
        {kSetxattrat, EPERM}, {kRemovexattrat, EPERM},
    };
    if (refuseTruncate) {
        table.refused.push_back({92, EACCES});   // truncate
        table.refused.push_back({193, EACCES});  // truncate64
    }
    table.ioctl = 54;
    table.clone = 120;
    table.socketcall = 102;
    return table;
}
#endif

// The whole filter: each architecture's section behind a test of the
// architecture; a call of any other architecture is refused.
std::vector<sock_filter> filterProgram(bool refuseTruncate) {
    std::vector<sock_filter> code;
#if defined(__x86_64__) || defined(__aarch64__)
    const auto addSection = [&code](uint32_t architecture, const Table& table) {
        const std::vector<sock_filter> part = section(table);
        code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, architecture, 0, static_cast<uint8_t>(part.size())));
        code.insert(code.end(), part.begin(), part.end());
    };
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    addSection(kNativeArchitecture, nativeTable(refuseTruncate));
#if defined(__x86_64__)
    addSection(AUDIT_ARCH_I386, i386Table(refuseTruncate));
#endif
    code.push_back(refuse(ENOSYS));
#else
    (void)refuseTruncate;
#endif
    return code;
}

// The filter for this kernel, made once for each kind.
const std::vector<sock_filter>& filterFor(bool refuseTruncate) {
    static const std::vector<sock_filter> withTruncate = filterProgram(true);
    static const std::vector<sock_filter> withoutTruncate = filterProgram(false);
    return refuseTruncate ? withTruncate : withoutTruncate;
}

// ---- Landlock rules -----------------------------------------------------------

// Allows the access beneath the open folder or on the open file; the access
// a file cannot have (listing, making, removing) is left out for a file.
// Returns 0, or the errno of the failure.
int addRule(int ruleset, int fd, uint64_t access) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return errno;
    }
    if (!S_ISDIR(status.st_mode)) {
        access &= kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate;
    }
    landlock_path_beneath_attr beneath{};
    beneath.allowed_access = access;
    beneath.parent_fd = fd;
    return ::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) == 0 ? 0
                                                                                                   : errno;
}

// The same for a path; a path that is not there (or cannot be reached) is no error.
int addPathRule(int ruleset, const QString& path, uint64_t access) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES ? 0 : errno;
    }
    const int error = addRule(ruleset, fd, access);
    ::close(fd);
    return error;
}

// Writes the whole text to a file of /proc; false when it cannot.
bool writeProcFile(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, text, length);
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(length);
}

bool holds(const QString& folder, const QString& path) {
    return path == folder || folder == QStringLiteral("/") || path.startsWith(folder + u'/');
}

// The home folder, as the environment and the system's user list name it,
// with links resolved; looked up again only when HOME changes.
QStringList homeFolders() {
    static std::mutex mutex;
    static QByteArray lookedUpFor;
    static QStringList homes;
    const QByteArray home = qgetenv("HOME");
    std::lock_guard lock(mutex);
    if (!homes.isEmpty() && home == lookedUpFor) {
        return homes;
    }
    QStringList found;
    const auto add = [&found](const QString& path) {
        if (path.startsWith(u'/')) {
            const QString canonical = FileSystem::canonicalPath(path);
            found.append(canonical.isEmpty() ? QDir::cleanPath(path) : canonical);
        }
    };
    add(QString::fromLocal8Bit(home));
    passwd entry{};
    passwd* user = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &user) == 0 && user && user->pw_dir) {
        add(QFile::decodeName(user->pw_dir));
    }
    found.append(QStringLiteral("/nonexistent"));  // never empty once looked up
    lookedUpFor = home;
    homes = found;
    return homes;
}

// What a confined process may touch of the system, whoever it is.
enum class SystemAccess { ReadAndRun, Read, ReadWrite, ReadFile };

// One of those places, opened once for the program's life (close-on-exec,
// and closed in the supervisor like every other descriptor not handed on).
struct SystemPlace {
    QString path;
    QString canonical;
    int fd;
    SystemAccess access;
    bool folder;  // one of the system's folders (left out when it holds the home folder)
};

const std::vector<SystemPlace>& systemPlaces() {
    static const std::vector<SystemPlace> places = [] {
        std::vector<SystemPlace> opened;
        const auto open = [&opened](const char* path, SystemAccess access, bool folder) {
            const int fd = ::open(path, O_PATH | O_CLOEXEC);
            if (fd >= 0) {
                const QString name = QString::fromLatin1(path);
                const QString canonical = FileSystem::canonicalPath(name);
                opened.push_back({name, canonical.isEmpty() ? name : canonical, fd, access, folder});
            }
        };
        for (const char* folder : {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc",
                                   "/opt", "/nix", "/gnu", "/snap"}) {
            open(folder, SystemAccess::ReadAndRun, true);
        }
        for (const char* folder : {"/proc", "/sys"}) {
            open(folder, SystemAccess::Read, false);
        }
        for (const char* device : {"/dev/null", "/dev/zero", "/dev/full"}) {
            open(device, SystemAccess::ReadWrite, false);
        }
        for (const char* device : {"/dev/random", "/dev/urandom"}) {
            open(device, SystemAccess::ReadFile, false);
        }
        return opened;
    }();
    return places;
}

// Whether a system folder holds one of the home folders: it is left out.
bool holdsAHome(const SystemPlace& place, const QStringList& homes) {
    return place.folder && std::any_of(homes.cbegin(), homes.cend(), [&place](const QString& home) {
               return holds(place.canonical, home);
           });
}

}  // namespace

int Confinement::landlockVersion() {
    if (refusedForTesting.load() & Files) {
        return -ENOSYS;
    }
    static const int version = queryLandlockVersion();
    const int taken = landlockVersionForTesting.load();
    return taken > 0 && version > taken ? taken : version;
}

QStringList Confinement::systemFolders() {
    const QStringList homes = homeFolders();
    QStringList folders;
    for (const SystemPlace& place : systemPlaces()) {
        if (place.folder && !holdsAHome(place, homes)) {
            folders.append(place.path);
        }
    }
    return folders;
}

QStringList Confinement::programPaths(const QString& program) {
    const QStringList homes = homeFolders();
    const auto holdsHome = [&homes](const QString& folder) {
        return std::any_of(homes.cbegin(), homes.cend(),
                           [&folder](const QString& home) { return holds(folder, home); });
    };
    QStringList paths;
    const QString canonical = FileSystem::canonicalPath(program);
    for (const QString& path : {QDir::cleanPath(program), canonical}) {
        if (path.isEmpty()) {
            continue;
        }
        const QString folder = QFileInfo(path).path();
        const QString canonicalFolder = FileSystem::canonicalPath(folder);
        const QString allowed =
            holdsHome(canonicalFolder.isEmpty() ? folder : canonicalFolder) ? path : folder;
        if (!paths.contains(allowed)) {
            paths.append(allowed);
        }
    }
    return paths;
}

void Confinement::refuseForTesting(int parts) {
    refusedForTesting.store(parts);
}

void Confinement::offerLandlockVersionForTesting(int version) {
    landlockVersionForTesting.store(version);
}

Confinement::Preparation::Preparation(const Rules& rules) {
    const int refused = refusedForTesting.load();
    m_uidMap = QByteArray::number(::getuid()) + ' ' + QByteArray::number(::getuid()) + " 1";
    m_gidMap = QByteArray::number(::getgid()) + ' ' + QByteArray::number(::getgid()) + " 1";
    if (refused & OwnNetwork) {
        m_networkError = EPERM;  // as where unprivileged user namespaces are not allowed
    }

    const int version = landlockVersion();
    if (refused & Filter) {
        m_filterError = ENOSYS;
    } else if (const std::vector<sock_filter>& code = filterFor(version < 3); code.empty()) {
        m_filterError = ENOTSUP;  // no filter for this architecture
    } else {
        m_filter.len = static_cast<unsigned short>(code.size());
        m_filter.filter = const_cast<sock_filter*>(code.data());
    }
    if (version < 0) {
        m_filesError = -version;
        return;
    }

    RulesetAttributes attributes;
    attributes.handledFs = kFsVersion1 | (version >= 2 ? kFsRefer : 0) | (version >= 3 ? kFsTruncate : 0);
    size_t size = sizeof attributes.handledFs;
    if (version >= 4) {
        attributes.handledNet = kNetBindTcp | kNetConnectTcp;  // no rule allows either
        size += sizeof attributes.handledNet;
    }
    if (version >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof attributes.scoped;
    }
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attributes, size, 0));
    if (ruleset < 0) {
        m_filesError = errno;
        return;
    }
    const uint64_t all = attributes.handledFs;
    const uint64_t readAndRun = kFsReadFile | kFsReadDir | kFsExecute;
    const uint64_t readOnly = kFsReadFile | kFsReadDir;
    const uint64_t readWrite = kFsReadFile | kFsWriteFile | (all & kFsTruncate);
    // The first rule the kernel would not take, if any.
    int error = 0;
    const auto note = [&error](int result) {
        if (error == 0) {
            error = result;
        }
    };
    const QStringList homes = homeFolders();
    for (const SystemPlace& place : systemPlaces()) {
        if (holdsAHome(place, homes)) {
            continue;
        }
        switch (place.access) {
            case SystemAccess::ReadAndRun:
                note(addRule(ruleset, place.fd, readAndRun));
                break;
            case SystemAccess::Read:
                note(addRule(ruleset, place.fd, readOnly));
                break;
            case SystemAccess::ReadWrite:
                note(addRule(ruleset, place.fd, readWrite));
                break;
            case SystemAccess::ReadFile:
                note(addRule(ruleset, place.fd, kFsReadFile));
                break;
        }
    }
    for (const QString& path : rules.readablePaths) {
        note(addPathRule(ruleset, path, readAndRun));
    }
    for (const int fd : rules.readableFiles) {
        note(addRule(ruleset, fd, kFsReadFile));
    }
    if (rules.writableFolder >= 0) {
        note(addRule(ruleset, rules.writableFolder, all & ~kFsExecute));
    }
    if (error != 0) {
        // A rule the kernel would not take: the rule set is not what it
        // should be, so it is not used at all.
        m_filesError = error;
        ::close(ruleset);
        return;
    }
    m_ruleset = ruleset;
}

Confinement::Preparation::~Preparation() {
    if (m_ruleset >= 0) {
        ::close(m_ruleset);
    }
}

Confinement::ChildPlan Confinement::Preparation::childPlan(int rulesetNumber) const {
    ChildPlan plan;
    plan.ruleset = m_ruleset >= 0 ? rulesetNumber : -1;
    plan.ownNetwork = m_networkError == 0;
    plan.networkError = m_networkError;
    plan.uidMap = m_uidMap.constData();
    plan.gidMap = m_gidMap.constData();
    plan.filter = m_filterError == 0 ? &m_filter : nullptr;
    return plan;
}

Confinement::ChildReport Confinement::applyInChild(const ChildPlan& plan) noexcept {
    ChildReport report;
    // Nothing it runs gains rights (set-user-ID programs, file capabilities);
    // both Landlock and the filter need it.
    const bool noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    const int noNewPrivilegesError = noNewPrivileges ? 0 : errno;
    if (plan.filter) {
        if (noNewPrivileges && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, plan.filter) == 0) {
            report.held |= Filter;
        } else {
            report.filterError = noNewPrivileges ? errno : noNewPrivilegesError;
        }
    }
    // The filter refuses every socket: a network of its own would add
    // nothing. Without the filter, a user and network namespace of its own
    // keeps it off the network (before Landlock, which would refuse the
    // writes of the id maps to /proc).
    if (!(report.held & Filter)) {
        if (!plan.ownNetwork) {
            report.networkError = plan.networkError;
        } else if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
            report.held |= OwnNetwork;
            // The converter keeps the user's own ids (which fails only for a
            // root without CAP_SETFCAP: its ids then show as the overflow ids).
            writeProcFile("/proc/self/setgroups", "deny");
            writeProcFile("/proc/self/uid_map", plan.uidMap);
            writeProcFile("/proc/self/gid_map", plan.gidMap);
        } else {
            report.networkError = errno;
        }
    }
    if (plan.ruleset >= 0) {
        if (noNewPrivileges && ::syscall(SYS_landlock_restrict_self, plan.ruleset, 0) == 0) {
            report.held |= Files;
        } else {
            report.filesError = noNewPrivileges ? errno : noNewPrivilegesError;
        }
        ::close(plan.ruleset);
    }
    return report;
}

QString Confinement::Outcome::shortfall() const {
    if (!asked || confined()) {
        return {};
    }
    QStringList parts;
    if (!(held & Files)) {
        parts.append(QStringLiteral("this system cannot limit the files it reads and writes (Landlock: %1)")
                         .arg(FileSystem::describeErrno(filesError != 0 ? filesError : ENOSYS)));
    }
    if (!(held & Filter)) {
        parts.append(QStringLiteral("this system cannot filter its system calls (seccomp: %1)")
                         .arg(FileSystem::describeErrno(filterError != 0 ? filterError : ENOSYS)));
    }
    QString text = parts.join(QStringLiteral("; "));
    if (held & (Filter | OwnNetwork)) {
        text += QStringLiteral("; it still cannot reach the network");
    }
    return text;
}

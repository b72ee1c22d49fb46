#include "platform/core/Confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <pwd.h>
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
#include "platform/core/SystemCallFilter.h"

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
constexpr uint64_t kFsMakeChar = LANDLOCK_ACCESS_FS_MAKE_CHAR;
constexpr uint64_t kFsMakeBlock = LANDLOCK_ACCESS_FS_MAKE_BLOCK;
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

int queryLandlockVersion() {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return version >= 0 ? static_cast<int>(version) : -errno;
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
    } else if (const SystemCallFilter::Programs& filter = SystemCallFilter::programs(version < 3);
               filter.count == 0) {
        m_filterError = filter.error != 0 ? filter.error : ENOTSUP;
    } else {
        m_filters = filter.programs.data();
        m_filterCount = filter.count;
        m_filterFile = SystemCallFilter::file(version < 3);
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
    if (rules.writableFolder >= 0) {
        // Anything but running what it wrote, and making device nodes.
        note(addRule(ruleset, rules.writableFolder, all & ~(kFsExecute | kFsMakeChar | kFsMakeBlock)));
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

void Confinement::Preparation::planChild(ChildStart::Plan* plan, int rulesetNumber) const {
    plan->confine = true;
    plan->ruleset = m_ruleset >= 0 ? rulesetNumber : -1;
    plan->ownNetwork = m_networkError == 0;
    plan->networkError = m_networkError;
    plan->uidMap = m_uidMap.constData();
    plan->gidMap = m_gidMap.constData();
    plan->filters = m_filters;
    plan->filterCount = m_filterCount;
    plan->filterError = m_filterError;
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

#include "platform/core/WorkingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/FileSystem.h"

namespace {

constexpr char kPrefix[] = ".work-";
constexpr int kAttempts = 16;

// Opens the folder of that name in the folder dirFd for listing, without
// following a link; a folder closed even to its owner (mode 000, say) is
// opened up to 0700 first. -1 when it cannot be opened.
int openFolderForRemoval(int dirFd, const char* name) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        // A folder can be reached without read permission (O_PATH) and its
        // mode changed through that descriptor's /proc entry.
        const int reference = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (reference < 0) {
            return -1;
        }
        const QByteArray procPath = "/proc/self/fd/" + QByteArray::number(reference);
        if (::chmod(procPath.constData(), 0700) == 0) {
            fd = ::open(procPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        ::close(reference);
    }
    if (fd >= 0) {
        ::fchmod(fd, 0700);  // entries are removed from it, which takes write permission
    }
    return fd;
}

// Removes one entry of the open folder that is not a folder; false when it
// stays.
bool removeEntry(int dirFd, const char* name) {
    return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
}

// Empties the open folder fd (which it closes), going down into the folders
// in it without following links, however deep they go: one folder is open
// at a time, and the way back up is "..", in a private folder where nothing
// moves any more. The names of its own entries go to names when given.
// Returns whether everything in it went.
bool emptyFolder(int fd, QStringList* names) {
    struct Level {
        QByteArray name;               // this folder's name in the one above
        std::vector<QByteArray> kept;  // entries that would not go
    };
    std::vector<Level> levels(1);
    bool complete = true;
    while (fd >= 0) {
        DIR* const dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        ::rewinddir(dir);
        Level& level = levels.back();
        QByteArray descend;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." ||
                std::find(level.kept.begin(), level.kept.end(), QByteArray(entry->d_name)) !=
                    level.kept.end()) {
                continue;
            }
            if (names && levels.size() == 1) {
                names->append(QFile::decodeName(entry->d_name));
            }
            struct stat info {};
            const bool isFolder = ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  S_ISDIR(info.st_mode);
            if (!isFolder) {
                if (!removeEntry(::dirfd(dir), entry->d_name)) {
                    level.kept.emplace_back(entry->d_name);
                    complete = false;
                }
            } else if (::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
                descend = entry->d_name;  // not empty: emptied first
                break;
            }
        }
        if (!descend.isEmpty()) {
            const int child = openFolderForRemoval(::dirfd(dir), descend.constData());
            if (child < 0) {
                level.kept.push_back(descend);
                complete = false;
                fd = ::dup(::dirfd(dir));
                ::closedir(dir);
                continue;
            }
            ::closedir(dir);
            fd = child;
            levels.push_back(Level{descend, {}});
            continue;
        }
        // Everything here that would go is gone: back up, where this
        // folder is removed at the next look.
        if (levels.size() == 1) {
            ::closedir(dir);
            return complete;
        }
        const bool emptied = levels.back().kept.empty();
        const int parent = ::openat(::dirfd(dir), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::closedir(dir);
        const QByteArray name = levels.back().name;
        levels.pop_back();
        if (parent < 0) {
            return false;
        }
        if (!emptied || ::unlinkat(parent, name.constData(), AT_REMOVEDIR) != 0) {
            levels.back().kept.push_back(name);
            complete = false;
        }
        fd = parent;
    }
    return complete;
}

bool isWorkingFolderName(std::string_view name) {
    return name.size() == sizeof kPrefix - 1 + 6 && name.substr(0, sizeof kPrefix - 1) == kPrefix;
}

}  // namespace

std::optional<WorkingFolder> WorkingFolder::create(const QString& parent, QString* error) {
    const auto fail = [error](int errorNumber) {
        if (error) {
            *error = FileSystem::describeErrno(errorNumber);
        }
        return std::nullopt;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        QByteArray pattern = QFile::encodeName(parent) + '/' + kPrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            return fail(errno);
        }
        const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int openError = errno;
            ::rmdir(pattern.constData());
            return fail(openError);
        }
        // Held for the folder's life. A program clearing stale folders that
        // took it in the moment before is removing it: another name is made.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        return WorkingFolder(fd, QFile::decodeName(pattern));
    }
    return fail(EEXIST);
}

QStringList WorkingFolder::removeStale(const QString& parent) {
    QStringList removed;
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        return removed;
    }
    DIR* const dir = ::fdopendir(::dup(parentFd));
    if (!dir) {
        ::close(parentFd);
        return removed;
    }
    QList<QByteArray> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (isWorkingFolderName(entry->d_name)) {
            candidates.append(QByteArray(entry->d_name));
        }
    }
    ::closedir(dir);
    for (const QByteArray& name : candidates) {
        struct stat info {};
        if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;
        }
        const int fd = openFolderForRemoval(parentFd, name.constData());
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        // Only a folder no living program holds, and still the one named.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &opened) != 0 ||
            opened.st_ino != info.st_ino || opened.st_dev != info.st_dev) {
            ::close(fd);
            continue;
        }
        const int listing = ::dup(fd);
        const bool emptied = listing >= 0 && emptyFolder(listing, nullptr);
        if (emptied && ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0) {
            removed.append(QFile::decodeName(name));
        }
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_own(std::move(other.m_own)) {}

WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_own = std::move(other.m_own);
    }
    return *this;
}

WorkingFolder::~WorkingFolder() {
    remove();
}

void WorkingFolder::noteOwn(const QString& name) {
    m_own.append(name);
}

WorkingFolder::Removal WorkingFolder::empty() {
    Removal removal;
    if (m_fd < 0) {
        return removal;
    }
    ::fchmod(m_fd, 0700);
    const int listing = ::dup(m_fd);
    removal.complete = listing >= 0 && emptyFolder(listing, &removal.names);
    for (const QString& own : std::as_const(m_own)) {
        removal.names.removeOne(own);
    }
    m_own.clear();
    removal.names.sort();
    return removal;
}

WorkingFolder::Removal WorkingFolder::remove() {
    if (m_fd < 0) {
        return {};
    }
    Removal removal = empty();
    // The folder is removed by name only if the name still stands for it.
    struct stat mine {};
    struct stat named {};
    const QByteArray path = QFile::encodeName(m_path);
    if (::fstat(m_fd, &mine) == 0 && ::lstat(path.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
        removal.complete = ::rmdir(path.constData()) == 0 && removal.complete;
    } else {
        removal.complete = false;  // moved away meanwhile: it is somewhere still
    }
    ::close(std::exchange(m_fd, -1));
    return removal;
}

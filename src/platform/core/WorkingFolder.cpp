#include "platform/core/WorkingFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/core/FileSystem.h"

namespace {

// Empties the open folder fd (which it closes), going down into the folders
// in it without following links; the names of its own entries go to names
// when given.
void emptyFolder(int fd, QStringList* names) {
    DIR* const dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::string_view(name) == "." || std::string_view(name) == "..") {
            continue;
        }
        if (names) {
            names->append(QFile::decodeName(name));
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                // A folder the child made unwritable or unreadable is opened up first.
                ::fchmod(child, 0700);
                emptyFolder(child, nullptr);
            }
            ::unlinkat(::dirfd(dir), name, AT_REMOVEDIR);
        } else {
            ::unlinkat(::dirfd(dir), name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::optional<WorkingFolder> WorkingFolder::create(const QString& parent, QString* error) {
    QByteArray pattern = QFile::encodeName(parent) + "/.work-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        if (error) {
            *error = FileSystem::describeErrno(errno);
        }
        return std::nullopt;
    }
    const int fd = ::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int openError = errno;
        ::rmdir(pattern.constData());
        if (error) {
            *error = FileSystem::describeErrno(openError);
        }
        return std::nullopt;
    }
    return WorkingFolder(fd, QFile::decodeName(pattern));
}

WorkingFolder::WorkingFolder(WorkingFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)) {}

WorkingFolder& WorkingFolder::operator=(WorkingFolder&& other) noexcept {
    if (this != &other) {
        remove();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

WorkingFolder::~WorkingFolder() {
    remove();
}

QStringList WorkingFolder::remove() {
    QStringList names;
    if (m_fd < 0) {
        return names;
    }
    ::fchmod(m_fd, 0700);
    const int listing = ::dup(m_fd);
    if (listing >= 0) {
        ::lseek(listing, 0, SEEK_SET);
        emptyFolder(listing, &names);
    }
    // The folder is removed by name only if the name still stands for it.
    struct stat mine {};
    struct stat named {};
    const QByteArray path = QFile::encodeName(m_path);
    if (::fstat(m_fd, &mine) == 0 && ::lstat(path.constData(), &named) == 0 && mine.st_dev == named.st_dev &&
        mine.st_ino == named.st_ino) {
        ::rmdir(path.constData());
    }
    ::close(std::exchange(m_fd, -1));
    names.sort();
    return names;
}

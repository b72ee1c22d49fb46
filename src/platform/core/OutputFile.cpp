#include "platform/core/OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <string_view>

#include "platform/core/FileSystem.h"

namespace {

bool fail(QString* error, int errorNumber) {
    if (error) {
        *error = FileSystem::describeErrno(errorNumber);
    }
    return false;
}

constexpr char kPrefix[] = ".quorvik-";
constexpr char kSuffix[] = ".part";
constexpr int kRandomCharacters = 16;

bool isTemporaryName(std::string_view name) {
    constexpr size_t prefix = sizeof kPrefix - 1;
    constexpr size_t suffix = sizeof kSuffix - 1;
    if (name.size() != prefix + kRandomCharacters + suffix || name.substr(0, prefix) != kPrefix ||
        name.substr(prefix + kRandomCharacters) != kSuffix) {
        return false;
    }
    for (const char c : name.substr(prefix, kRandomCharacters)) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

QString randomName() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kRandomCharacters] = {};
    for (size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (errno != EINTR) {
            break;
        }
    }
    QString name = QLatin1String(kPrefix);
    for (const unsigned char byte : bytes) {
        name += QLatin1Char(kAlphabet[byte % (sizeof kAlphabet - 1)]);
    }
    return name + QLatin1String(kSuffix);
}

// Gives the open file the mode. A file system that keeps no modes of its own
// (FAT, exFAT) refuses a change or ignores it: there every file has the
// mount's mode, the flight log too, and the file stays as it is as long as
// it is readable or writable by no one the mode leaves out.
bool setMode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) {
        return true;
    }
    const int error = errno;
    struct stat info {};
    if ((error == EPERM || error == ENOSYS || error == EOPNOTSUPP) && ::fstat(fd, &info) == 0 &&
        (info.st_mode & 0666 & ~mode) == 0) {
        return true;
    }
    errno = error;
    return false;
}

}  // namespace

QStringList OutputFile::removeStale(const QString& folder) {
    QStringList removed;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return removed;
    }
    DIR* const dir = ::fdopendir(::dup(folderFd));
    QList<QByteArray> candidates;
    if (dir) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isTemporaryName(entry->d_name)) {
                candidates.append(QByteArray(entry->d_name));
            }
        }
        ::closedir(dir);
    }
    for (const QByteArray& name : candidates) {
        struct stat info {};
        if (::fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            continue;  // a link, a pipe, someone else's: never opened, never removed
        }
        const int fd =
            ::openat(folderFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        // Only while no living program holds it, and the name still stands for it.
        if (::fstat(fd, &opened) == 0 && FileIdentity::of(opened).sameFileAs(FileIdentity::of(info)) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            FileIdentity::of(named).sameFileAs(FileIdentity::of(opened)) &&
            ::unlinkat(folderFd, name.constData(), 0) == 0) {
            removed.append(QFile::decodeName(name));
        }
        ::close(fd);
    }
    ::close(folderFd);
    return removed;
}

std::optional<OutputFile> OutputFile::create(const QString& folder, mode_t mode, QString* error) {
    // The folder is held open, so that the file can still be removed where it
    // is when the folder is moved or renamed meanwhile.
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_PATH);
    if (folderFd < 0) {
        fail(error, errno);
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = randomName();
        const QByteArray encoded = QFile::encodeName(name);
        const int fd = ::openat(folderFd, encoded.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode & 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;  // someone's file, or a link: never opened, another name is tried
            }
            fail(error, errno);
            ::close(folderFd);
            return std::nullopt;
        }
        // Locked for its life. A program clearing stale files that took it in
        // the moment before is removing it: another name is made.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        struct stat info {};
        if (!setMode(fd, mode & 0666) || ::fstat(fd, &info) != 0) {
            fail(error, errno);
            ::close(fd);
            ::unlinkat(folderFd, encoded.constData(), 0);
            ::close(folderFd);
            return std::nullopt;
        }
        OutputFile file(fd, folder + u'/' + name, FileIdentity::of(info));
        file.m_folderFd = folderFd;
        file.m_name = encoded;
        return file;
    }
    ::close(folderFd);
    fail(error, EEXIST);
    return std::nullopt;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_fd(other.m_fd),
      m_folderFd(other.m_folderFd),
      m_path(std::move(other.m_path)),
      m_name(std::move(other.m_name)),
      m_identity(other.m_identity),
      m_settled(other.m_settled) {
    other.m_fd = -1;
    other.m_folderFd = -1;
    other.m_settled = true;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        m_fd = other.m_fd;
        m_folderFd = other.m_folderFd;
        m_path = std::move(other.m_path);
        m_name = std::move(other.m_name);
        m_identity = other.m_identity;
        m_settled = other.m_settled;
        other.m_fd = -1;
        other.m_folderFd = -1;
        other.m_settled = true;
    }
    return *this;
}

OutputFile::~OutputFile() {
    discard();
}

qint64 OutputFile::size() const {
    struct stat info {};
    return ::fstat(m_fd, &info) == 0 ? static_cast<qint64>(info.st_size) : 0;
}

bool OutputFile::sync(QString* error) const {
    return ::fsync(m_fd) == 0 || fail(error, errno);
}

bool OutputFile::stillOurs() const {
    return standsAt(m_path);
}

bool OutputFile::standsAt(const QString& path) const {
    struct stat atPath {};
    return ::lstat(QFile::encodeName(path).constData(), &atPath) == 0 && S_ISREG(atPath.st_mode) &&
           FileIdentity::of(atPath).sameFileAs(m_identity);
}

OutputFile::Published OutputFile::publish(const QString& finalPath, QString* error) {
    struct stat atFinal {};
    if (::lstat(QFile::encodeName(finalPath).constData(), &atFinal) == 0 && !S_ISREG(atFinal.st_mode)) {
        if (error) {
            *error = QStringLiteral("something other than a file is in its place");
        }
        return Published::DestinationNotAFile;
    }
    if (!stillOurs()) {
        if (error) {
            *error = QStringLiteral("the temporary file was replaced by someone else");
        }
        m_settled = true;  // what stands there now is not ours to remove
        close();
        return Published::Replaced;
    }
    // What it is as it goes into place: all it holds is written.
    struct stat written {};
    if (::fstat(m_fd, &written) == 0) {
        m_identity = FileIdentity::of(written);
    }
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        fail(error, errno);
        return Published::Failed;
    }
    m_settled = true;
    close();
    return Published::Done;
}

void OutputFile::discard() {
    // Removed from the folder it was made in, wherever that folder is now,
    // and only while the name there still stands for this file.
    struct stat atName {};
    if (!m_settled && m_folderFd >= 0 &&
        ::fstatat(m_folderFd, m_name.constData(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(atName.st_mode) && FileIdentity::of(atName).sameFileAs(m_identity)) {
        ::unlinkat(m_folderFd, m_name.constData(), 0);
    }
    m_settled = true;
    close();
}

void OutputFile::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_folderFd >= 0) {
        ::close(m_folderFd);
        m_folderFd = -1;
    }
}

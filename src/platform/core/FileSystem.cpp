/*
 * Wraps Linux file calls so that a failure comes back as false, an empty optional or an errno
 * value, with a text for the caller where an error string is passed. Paths go through encoded() on
 * their way to the kernel. The functions keep no state between calls, so an answer holds only for
 * the moment it was given. The private-folder functions build on one another: inspectFolder
 * judges, makeFolderPrivate also tightens the mode, and createPrivateFolder first makes what is
 * missing.
 */
#include "platform/core/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Always returns false, so that a caller can report and return in one statement. A null error
// drops the text.
bool fail(QString* error, int errorNumber) {
    if (error) {
        *error = FileSystem::describeErrno(errorNumber);
    }
    return false;
}

// Nanoseconds are cut to whole milliseconds: 1 s and 999,999 ns give 1000 ms.
QDateTime fromTimestamp(const struct statx_timestamp& time) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(time.tv_sec) * 1000 + time.tv_nsec / 1000000,
                                          Qt::UTC);
}

// Opens the path with the given flags and flushes it to the disk.
bool syncOpened(const QString& path, int flags, QString* error) {
    const int fd = ::open(encoded(path).constData(), flags);
    if (fd < 0) {
        return fail(error, errno);
    }
    const bool synced = ::fsync(fd) == 0;
    // Kept before close, which may set errno itself.
    const int syncError = errno;
    ::close(fd);
    return synced || fail(error, syncError);
}

}  // namespace

// Shortens the path from its end until realpath accepts it, then applies the parts cut off as
// plain text. With /data there and /data/new missing, /data/new/../x.txt is cut back to /data;
// "new" is added, ".." takes it away again, and the result is /data/x.txt.
QString FileSystem::canonicalPath(const QString& path) {
    QString existing = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + u'/' + path;
    QStringList rest;  // the parts after the existing folder, in order
    QString base = QStringLiteral("/");
    while (true) {
        if (char* resolved = ::realpath(encoded(existing).constData(), nullptr)) {
            base = QFile::decodeName(resolved);
            std::free(resolved);
            break;
        }
        // The root has nothing left to cut; without this stop the loop could go on for ever.
        if (existing == u'/') {
            break;
        }
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest.prepend(existing.mid(slash + 1));
        // For /name the slash is at 0, and the parent is the root, not an empty string.
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
    }
    QStringList parts = base.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : rest) {
        // Empty parts come from doubled or trailing slashes.
        if (part.isEmpty() || part == u'.') {
            continue;
        }
        if (part == QLatin1String("..")) {
            // A ".." at the root stays at the root, as it does in the kernel.
            if (!parts.isEmpty()) {
                parts.removeLast();
            }
            continue;
        }
        parts.append(part);
    }
    return u'/' + parts.join(u'/');
}

QString FileSystem::describeErrno(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// False also when stat fails for another reason, such as a parent folder that may not be searched.
bool FileSystem::exists(const QString& path) {
    struct stat info {};
    return ::stat(encoded(path).constData(), &info) == 0;
}

bool FileSystem::existsWithoutFollowing(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

bool FileSystem::isExecutable(const QString& path) {
    return ::access(encoded(path).constData(), X_OK) == 0;
}

// AT_EACCESS asks for the effective user, the one that counts when an entry is made; access, as
// used in isExecutable, goes by the real user.
bool FileSystem::canCreateIn(const QString& folder) {
    return ::faccessat(AT_FDCWD, encoded(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool FileSystem::isDirectory(const QString& path) {
    struct stat info {};
    return ::stat(encoded(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSystem::isRegularFile(const QString& path) {
    struct stat info {};
    return ::stat(encoded(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// The open itself is the test, and no entry is read. O_DIRECTORY makes it fail on anything but a
// folder.
bool FileSystem::opensForListing(const QString& path) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

std::optional<FileSystem::Attributes> FileSystem::attributes(const QString& path) {
    struct statx info {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO;
    if (::statx(AT_FDCWD, encoded(path).constData(), AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
        return std::nullopt;
    }
    Attributes result;
    result.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    result.inode = info.stx_ino;
    result.size = static_cast<qint64>(info.stx_size);
    result.modified = fromTimestamp(info.stx_mtime);
    // The kernel tells in stx_mask which fields it filled in. Without this check a missing birth
    // time could pass for a real date.
    if (info.stx_mask & STATX_BTIME) {
        result.created = fromTimestamp(info.stx_btime);
    }
    result.isDirectory = S_ISDIR(info.stx_mode);
    result.isSymbolicLink = S_ISLNK(info.stx_mode);
    result.isRegularFile = S_ISREG(info.stx_mode);
    return result;
}

// For /a/b/c with mode 0700, /a and /a/b are made with 0777 and /a/b/c with 0700, each less the
// umask. A folder already there keeps its mode. An empty path makes nothing and fails at the stat
// after the loop.
bool FileSystem::createDirectories(const QString& path, mode_t mode, QString* error) {
    const QByteArray target = encoded(path);
    // Walk down from the root, making each missing component.
    for (qsizetype slash = target.indexOf('/', 1);; slash = target.indexOf('/', slash + 1)) {
        const bool last = slash < 0;
        const QByteArray component = last ? target : target.left(slash);
        if (!component.isEmpty() && ::mkdir(component.constData(), last ? mode : 0777) != 0 &&
            errno != EEXIST) {
            return fail(error, errno);
        }
        if (last) {
            break;
        }
    }
    // EEXIST says only that the name is taken, perhaps by a plain file, so the end result is
    // checked. A link to a folder passes, since stat follows it.
    struct stat info {};
    if (::stat(target.constData(), &info) != 0) {
        return fail(error, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(error, ENOTDIR);
    }
    return true;
}

// Removes the name itself: of a symbolic link the target stays. A folder is refused.
bool FileSystem::removeFile(const QString& path, QString* error) {
    if (::unlink(encoded(path).constData()) != 0) {
        return fail(error, errno);
    }
    return true;
}

// chmod follows a symbolic link, so the mode changes on its target; the umask plays no part.
bool FileSystem::setPermissions(const QString& path, mode_t mode, QString* error) {
    if (::chmod(encoded(path).constData(), mode) != 0) {
        return fail(error, errno);
    }
    return true;
}

// Works within one file system only: across two, rename fails with EXDEV and nothing is copied.
bool FileSystem::replace(const QString& from, const QString& to, QString* error) {
    if (::rename(encoded(from).constData(), encoded(to).constData()) != 0) {
        return fail(error, errno);
    }
    return true;
}

bool FileSystem::renameWithoutReplacing(const QString& from, const QString& to, QString* error) {
    const QByteArray source = encoded(from);
    const QByteArray target = encoded(to);
    // Here the kernel checks and renames in one step, and a taken name comes back as EEXIST.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // These two can mean that the flag or the call is not supported; other errors, EEXIST
    // included, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(error, errno);
    }
    // A file system without the no-replace rename: look first.
    struct stat info {};
    if (::lstat(target.constData(), &info) == 0) {
        return fail(error, EEXIST);
    }
    return replace(from, to, error);
}

bool FileSystem::sync(const QString& path, QString* error) {
    // Opening a pipe for reading would wait for a writer: never follow a link
    // and never wait. fsync then fails on anything that is not a file.
    return syncOpened(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, error);
}

std::optional<qint64> FileSystem::availableBytes(const QString& path) {
    struct statvfs info {};
    // A file system that reports no size at all (some FUSE and network file
    // systems do) tells nothing about its free space either.
    if (::statvfs(encoded(path).constData(), &info) != 0 || info.f_blocks == 0) {
        return std::nullopt;
    }
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 give 4,096,000 bytes.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

namespace {

// What the folder rule says of the path as it is now; Private includes a
// folder of this user that others could use (its mode tells).
FileSystem::FolderPrivacy inspectFolder(const QByteArray& path, struct stat* info, QString* error) {
    // lstat, so that a link is seen as a link and not as the folder it leads to.
    if (::lstat(path.constData(), info) != 0) {
        fail(error, errno);
        return FileSystem::FolderPrivacy::NotAFolder;
    }
    if (S_ISLNK(info->st_mode)) {
        if (error) {
            *error = QStringLiteral("it is a symbolic link");
        }
        return FileSystem::FolderPrivacy::NotPrivate;
    }
    if (!S_ISDIR(info->st_mode)) {
        fail(error, ENOTDIR);
        return FileSystem::FolderPrivacy::NotAFolder;
    }
    if (info->st_uid != ::geteuid()) {
        if (error) {
            *error = QStringLiteral("it belongs to another user");
        }
        return FileSystem::FolderPrivacy::NotPrivate;
    }
    return FileSystem::FolderPrivacy::Private;
}

}  // namespace

bool FileSystem::isPrivateFolder(const QString& path) {
    struct stat info {};
    // 077 covers the group and other bits: 0750 leaves 050 and fails, 0700 leaves 0 and passes.
    return inspectFolder(encoded(path), &info, nullptr) == FolderPrivacy::Private &&
           (info.st_mode & 077) == 0;
}

FileSystem::FolderPrivacy FileSystem::makeFolderPrivate(const QString& path, QString* error) {
    const QByteArray target = encoded(path);
    struct stat info {};
    const FolderPrivacy found = inspectFolder(target, &info, error);
    // A refusal passes through with the error inspectFolder wrote, and a folder already closed is
    // left untouched. One at 0755 goes on to the chmod.
    if (found != FolderPrivacy::Private || (info.st_mode & 077) == 0) {
        return found;
    }
    if (::chmod(target.constData(), 0700) != 0) {
        fail(error, errno);
        return FolderPrivacy::NotPrivate;
    }
    return FolderPrivacy::MadePrivate;
}

bool FileSystem::createPrivateFolder(const QString& path, QString* error) {
    // A dangling link counts as present, so creation is skipped and makeFolderPrivate then refuses
    // it as a link.
    if (!existsWithoutFollowing(path) && !createDirectories(path, 0700, error)) {
        return false;
    }
    switch (makeFolderPrivate(path, error)) {
        case FolderPrivacy::Private:
        case FolderPrivacy::MadePrivate:
            return true;
        case FolderPrivacy::NotPrivate:
        case FolderPrivacy::NotAFolder:
            break;
    }
    return false;
}

// Unlike sync, this follows a link to a folder; O_DIRECTORY refuses anything else.
bool FileSystem::syncFolder(const QString& path, QString* error) {
    return syncOpened(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, error);
}

// If 4 of 10 bytes go through, the next call writes 6 from offset 4. After EINTR the same rest is
// tried again.
int FileSystem::writeAll(int fd, const QByteArray& data) {
    for (qsizetype written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno != EINTR) {
            return errno;
        }
        if (n > 0) {
            written += n;
        }
    }
    return 0;
}

bool FileSystem::writeAtomically(const QString& path, const QByteArray& data, mode_t mode, QString* error) {
    // Beside the target, so that the rename stays within one file system. mkostemp puts a free
    // name in place of the six X.
    QByteArray temporary = encoded(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(error, errno);
    }
    // Holds the first error; later steps run only while it is 0, except close, which must run
    // either way.
    int failure = 0;
    // mkostemp creates the file as 0600; fchmod sets the exact mode, whatever the umask, before
    // any data is in it.
    if (::fchmod(fd, mode) != 0) {
        failure = errno;
    }
    if (failure == 0) {
        failure = writeAll(fd, data);
    }
    // close can report a write error that came late, so it must succeed before the rename.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(temporary.constData(), encoded(path).constData()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.constData());
        return fail(error, failure);
    }
    return true;
}

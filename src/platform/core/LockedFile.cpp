/*
 * Keeps a regular file open under an exclusive lock and reads, copies and digests it through that
 * one descriptor, so the bytes come from the file that was locked, wherever its path leads later.
 * open() also records the file's identity, against which unchangedAt() holds both the descriptor
 * and the path. Reads name their own offsets and so may follow each other in any order. The lock
 * is advisory: it holds back only programs that ask for it too.
 */
#include "platform/core/LockedFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/core/FileSystem.h"

LockedFile::Result LockedFile::open(const QString& path) {
    Result result;
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer. With O_NOFOLLOW a
    // symbolic link at the end of the path fails with ELOOP, reported below as not a file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        result.failure = error == ENOENT  ? Failure::Missing
                         : error == ELOOP ? Failure::NotAFile
                                          : Failure::Unreadable;
        result.error = FileSystem::describeErrno(error);
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = FileSystem::describeErrno(errno);
        ::close(fd);
        return result;
    }
    // Asked of the descriptor, not the path, so the answer is about the very file that was opened.
    if (!S_ISREG(info.st_mode)) {
        result.failure = Failure::NotAFile;
        ::close(fd);
        return result;
    }
    // Never waits: a lock held elsewhere is reported as Busy at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        result.failure = error == EWOULDBLOCK ? Failure::Busy : Failure::Unreadable;
        result.error = FileSystem::describeErrno(error);
        ::close(fd);
        return result;
    }
    // Reads from here on may wait for the disk, as reads of a file do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The identity dates from before the lock, so a change to it in between counts as a change in
    // unchangedAt().
    result.file = LockedFile(fd, FileIdentity::of(info));
    return result;
}

LockedFile::LockedFile(LockedFile&& other) noexcept : m_fd(other.m_fd), m_openedAs(other.m_openedAs) {
    // Leaves the other without a descriptor, so its destructor does not close the file and end the
    // lock.
    other.m_fd = -1;
}

LockedFile& LockedFile::operator=(LockedFile&& other) noexcept {
    // Assigned to itself, it would close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = other.m_fd;
        m_openedAs = other.m_openedAs;
        other.m_fd = -1;
    }
    return *this;
}

LockedFile::~LockedFile() {
    if (m_fd >= 0) {
        ::close(m_fd);  // the lock goes with the last descriptor of the open file
    }
}

std::optional<FileIdentity> LockedFile::now() const {
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity::of(info);
}

// Both sides are needed: a file renamed over the path leaves the descriptor's file as it was.
// lstat makes a symbolic link put there count as a change. The answer holds only for the moment of
// asking.
bool LockedFile::unchangedAt(const QString& path) const {
    struct stat atPath {};
    if (::lstat(QFile::encodeName(path).constData(), &atPath) != 0 || !S_ISREG(atPath.st_mode)) {
        return false;
    }
    const auto current = now();
    return current && *current == m_openedAs && FileIdentity::of(atPath) == m_openedAs;
}

std::optional<mode_t> LockedFile::permissions() const {
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0) {
        return std::nullopt;
    }
    // Drops the file type and keeps the permissions with the set-id and sticky bits: 0100644 gives
    // 0644.
    return info.st_mode & 07777;
}

bool LockedFile::ownedByThisUser() const {
    struct stat info {};
    return m_fd >= 0 && ::fstat(m_fd, &info) == 0 && info.st_uid == ::geteuid();
}

// The result is shorter than asked when the file ends early or a read fails; the two are not told
// apart.
QByteArray LockedFile::readStart(qsizetype length) const {
    QByteArray bytes(length, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < length) {
        const ssize_t n = ::pread(m_fd, bytes.data() + got, static_cast<size_t>(length - got), got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

namespace {

constexpr size_t kCopyChunk = 1 << 16;
// Tells one content from another; no one is trying to make two alike here.
constexpr QCryptographicHash::Algorithm kDigest = QCryptographicHash::Blake2b_256;

// Reads the whole file from its start, handing each piece on; false when a
// read failed.
template <typename Take>
bool readWhole(int fd, Take&& take) {
    // Stops with false also when the receiver refuses a piece. A short read is no end of the file;
    // only a read of zero bytes is.
    std::vector<char> buffer(kCopyChunk);
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!take(buffer.data(), static_cast<size_t>(n))) {
            return false;
        }
        offset += n;
    }
}

}  // namespace

std::optional<LockedFile::Copy> LockedFile::copyInto(int folderFd, const QString& name,
                                                     QString* error) const {
    const auto fail = [error](int number) {
        if (error) {
            *error = FileSystem::describeErrno(number);
        }
        return std::nullopt;
    };
    const QByteArray encoded = QFile::encodeName(name);
    // O_EXCL refuses a name already there, so the removal after a failure below concerns only a
    // file made here. Until changed, the copy is open to its owner alone.
    const int copy =
        ::openat(folderFd, encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (copy < 0) {
        return fail(errno);
    }
    Copy made;
    QCryptographicHash hash(kDigest);
    int writeError = 0;
    const bool copied = readWhole(m_fd, [&](const char* data, size_t size) {
        hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        if (made.start.size() < kCopyStartBytes) {
            // Takes only what is still missing: were the limit 100000, a first piece of 65536
            // would leave 34464 for the second.
            made.start.append(data, std::min<qsizetype>(kCopyStartBytes - made.start.size(), size));
        }
        for (size_t written = 0; written < size;) {
            const ssize_t n = ::write(copy, data + written, size - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A write of zero bytes sets no errno, so EIO stands in for it.
                writeError = n < 0 ? errno : EIO;
                return false;
            }
            written += static_cast<size_t>(n);
        }
        made.size += static_cast<qint64>(size);
        return true;
    });
    // Taken before close, which may overwrite errno.
    const int readError = copied ? 0 : errno;
    ::close(copy);
    if (!copied) {
        ::unlinkat(folderFd, encoded.constData(), 0);
        // A failed write also ends readWhole() with false, so its error is asked for first.
        return fail(writeError != 0 ? writeError : readError);
    }
    // Computed from the bytes as they were read, with the same algorithm as digest(), so the two
    // can be compared.
    made.digest = hash.result();
    return made;
}

// Empty only when a read failed: an empty file still has a digest of 32 bytes.
QByteArray LockedFile::digest() const {
    QCryptographicHash hash(kDigest);
    const bool read = readWhole(m_fd, [&hash](const char* data, size_t size) {
        hash.addData(QByteArrayView(data, static_cast<qsizetype>(size)));
        return true;
    });
    return read ? hash.result() : QByteArray();
}

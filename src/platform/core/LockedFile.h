#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/core/FileIdentity.h"

// A plain file opened for reading and held under an exclusive advisory lock
// (flock), so that two programs never work on the same file at once. Opening
// never follows a final symbolic link and never waits (on a pipe, say), and
// anything but a plain file is refused. The lock goes when the object does.
class LockedFile {
public:
    enum class Failure {
        Missing,     // nothing at the path
        NotAFile,    // a link, a folder, a pipe, a device …
        Busy,        // another holder has it locked
        Unreadable,  // it could not be opened or examined
    };

    struct Result;
    // Opens and locks the file at the path.
    static Result open(const QString& path);

    LockedFile(LockedFile&& other) noexcept;
    LockedFile& operator=(LockedFile&& other) noexcept;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    ~LockedFile();

    int descriptor() const { return m_fd; }
    // What the file was when it was opened.
    const FileIdentity& openedAs() const { return m_openedAs; }
    // What the open file is now; none when it cannot be examined.
    std::optional<FileIdentity> now() const;
    // Whether the path still names this very file, unchanged since it was
    // opened (not replaced by a rename, not written to, not truncated).
    bool unchangedAt(const QString& path) const;
    // The file's permission bits (as chmod sets them); none when it cannot
    // be examined.
    std::optional<mode_t> permissions() const;
    // Whether the file belongs to the user this program runs as.
    bool ownedByThisUser() const;
    // Reads up to length bytes from the start of the file.
    QByteArray readStart(qsizetype length) const;

    // What a copy of the file holds: how many bytes, a digest of them, and
    // the first of them.
    struct Copy {
        qint64 size = 0;
        QByteArray digest;
        QByteArray start;
    };
    static constexpr qsizetype kCopyStartBytes = 64;
    // Copies what the file holds into a new file of that name in the open
    // folder, made here (O_CREAT|O_EXCL|O_NOFOLLOW, for this user only);
    // none when that failed, with why in error.
    std::optional<Copy> copyInto(int folderFd, const QString& name, QString* error) const;
    // The digest of what the file holds now, as a copy gives it; empty when
    // it cannot be read.
    QByteArray digest() const;

private:
    LockedFile(int fd, const FileIdentity& identity) : m_fd(fd), m_openedAs(identity) {}
    int m_fd = -1;
    FileIdentity m_openedAs;
};

struct LockedFile::Result {
    std::optional<LockedFile> file;
    Failure failure = Failure::Unreadable;
    QString error;  // the system's words, when there are any
};

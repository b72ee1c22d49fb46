#pragma once

#include <sys/types.h>

#include <QDateTime>
#include <QString>
#include <optional>

// The file-system calls the engine makes, each reporting failure with a
// readable description instead of throwing.
class FileSystem {
public:
    struct Attributes {
        qint64 size = 0;
        std::optional<QDateTime> created;  // absent where the file system keeps no birth time
        QDateTime modified;
        bool isDirectory = false;
        bool isSymbolicLink = false;
        bool isRegularFile = false;
        // Which file it is: two names with the same device and inode are
        // one file.
        quint64 device = 0;
        quint64 inode = 0;
        bool sameFileAs(const Attributes& other) const {
            return device == other.device && inode == other.inode;
        }
    };

    // What makeFolderPrivate found and did.
    enum class FolderPrivacy {
        Private,      // a folder of this user that only this user can use
        MadePrivate,  // a folder of this user that others could use, now 0700
        NotPrivate,   // a folder of another user, a symbolic link, or one that could not be closed
        NotAFolder,   // nothing there, or not a folder
    };

    // Whether anything is at the path, following a final symbolic link.
    static bool exists(const QString& path);
    // Whether anything is at the path, a dangling symbolic link included.
    static bool existsWithoutFollowing(const QString& path);
    static bool isDirectory(const QString& path);
    // Whether a plain file is at the path, following a final symbolic link.
    static bool isRegularFile(const QString& path);
    // Whether the folder at the path (a final link followed) opens for
    // listing. Unlike a look at its attributes, which a file system may answer
    // from what it remembers, this asks the file system itself.
    static bool opensForListing(const QString& path);
    // Whether this process may run (or search) what is at the path,
    // following a final symbolic link: access(2) with X_OK.
    static bool isExecutable(const QString& path);
    // Whether this process may make entries in the folder at the path (write
    // and search permission, as its effective user).
    static bool canCreateIn(const QString& folder);

    // The entry's own attributes (a symbolic link is not followed).
    static std::optional<Attributes> attributes(const QString& path);

    // Creates the folder and any missing parents. The last folder gets the
    // given mode; parents get the default.
    static bool createDirectories(const QString& path, mode_t mode, QString* error);
    static bool removeFile(const QString& path, QString* error);
    static bool setPermissions(const QString& path, mode_t mode, QString* error);
    // Renames over whatever is at the destination, in one step.
    static bool replace(const QString& from, const QString& to, QString* error);
    // Renames only when nothing is at the destination.
    static bool renameWithoutReplacing(const QString& from, const QString& to, QString* error);
    // Flushes a plain file's content to the disk. A symbolic link, a pipe or a
    // device at the path fails at once: it is never followed or waited on.
    static bool sync(const QString& path, QString* error);
    // Flushes a folder's entries (a rename into it, say) to the disk.
    static bool syncFolder(const QString& path, QString* error);

    // The bytes an ordinary user may still write on the file system that holds
    // the path; none when it cannot be told (also when the file system reports
    // no size at all).
    static std::optional<qint64> availableBytes(const QString& path);

    // The one rule for the program's private folders (the scripts folder, the
    // Trash, the single-instance folder): the path is a folder itself, never
    // a symbolic link, it belongs to this user and nobody else can use it.
    //
    // Whether the folder at the path follows the rule, without changing it.
    static bool isPrivateFolder(const QString& path);
    // Makes the folder at the path follow the rule where that is ours to do:
    // a folder of this user that others could use is closed to 0700.
    static FolderPrivacy makeFolderPrivate(const QString& path, QString* error);
    // Makes the folder, and any missing parents, when it is not there (the
    // folder itself as 0700), then makeFolderPrivate. Returns whether the
    // folder is private now.
    static bool createPrivateFolder(const QString& path, QString* error);

    // Writes the data to a temporary file beside the path, created with the
    // given mode, then renames it onto the path. Nothing else ever sees a
    // half-written file at the path.
    static bool writeAtomically(const QString& path, const QByteArray& data, mode_t mode, QString* error);

    // Writes all of the data to the descriptor, going on after an interrupted
    // or partial write. Returns 0, or the error that stopped it.
    static int writeAll(int fd, const QByteArray& data);

    // The absolute path with every symbolic link, "." and ".." resolved, also
    // for a file that does not exist yet: the nearest folder along the path
    // that exists is resolved by the system, and the parts after it (which
    // cannot be links) are added as written, "." and ".." taken as they read.
    static QString canonicalPath(const QString& path);

    static QString describeErrno(int error);
};

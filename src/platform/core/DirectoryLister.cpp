/*
 * Hands a folder's entries to a callback one by one, with the type the directory record already
 * carries, which saves a system call for each. Where that type is Unknown, resolveType can find it
 * with an lstat. Links are reported as links in both.
 */
#include "platform/core/DirectoryLister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QFile>
#include <cerrno>

#include "platform/core/FileSystem.h"

namespace {

DirectoryLister::Type typeOf(unsigned char direntType) {
    switch (direntType) {
        case DT_DIR:
            return DirectoryLister::Type::Directory;
        case DT_LNK:
            return DirectoryLister::Type::SymbolicLink;
        case DT_UNKNOWN:
            return DirectoryLister::Type::Unknown;
        default:
            return DirectoryLister::Type::Other;
    }
}

}  // namespace

void DirectoryLister::list(const QString& folder, const EntryHandler& onEntry, const ErrorHandler& onError) {
    DIR* const directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        onError(folder, FileSystem::describeErrno(errno));
        return;
    }
    while (true) {
        // readdir returns null at the end and on failure alike; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const struct dirent* const entry = ::readdir(directory);
        if (!entry) {
            if (errno != 0) {
                onError(folder, FileSystem::describeErrno(errno));
            }
            break;
        }
        const char* const name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        // The name points into readdir's own storage, so a handler must copy what it keeps.
        // Returning false ends the listing without an error.
        if (!onEntry(Entry{QByteArrayView(name), typeOf(entry->d_type)})) {
            break;
        }
    }
    ::closedir(directory);
}

DirectoryLister::Type DirectoryLister::resolveType(const QString& folder, QByteArrayView name) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder) + '/' + name.toByteArray();
    // A failure, such as an entry removed since it was listed, gives Unknown.
    if (::lstat(path.constData(), &info) != 0) {
        return Type::Unknown;
    }
    if (S_ISDIR(info.st_mode)) {
        return Type::Directory;
    }
    if (S_ISLNK(info.st_mode)) {
        return Type::SymbolicLink;
    }
    return Type::Other;
}

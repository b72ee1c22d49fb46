#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <QtGlobal>

// Which file a name or a descriptor stood for, and the state of its content:
// two identities are equal only for the same file, unchanged in size and
// modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNanoseconds = 0;

    static FileIdentity of(const struct stat& info) {
        return FileIdentity{info.st_dev, info.st_ino, static_cast<qint64>(info.st_size),
                            static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
    }
    bool sameFileAs(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/*
 * Packs a path and the file's identity into a byte array, and later compares that identity with
 * what statx finds at the same path. create() and resolve() must stream the same fields, in the
 * same order and with the same stream version. The lookup goes by path alone, so a moved file is
 * not followed: its old path resolves as stale, with an error if nothing is there now.
 */
#include "platform/core/Bookmark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <cerrno>
#include <cstring>

namespace {

constexpr quint32 kMagic = 0x51564246;  // "QVBF"
// Raise this when the streamed fields change, since resolve() turns down every other number.
constexpr quint16 kVersion = 1;

// Device and inode name a file; the birth time (where the file system keeps
// one) tells a new file apart from an old one whose inode number was reused.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 birthSeconds = 0;
    quint32 birthNanoseconds = 0;

    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const QString& path, int* error) {
    struct statx info {};
    // With no flags statx follows symbolic links, so the identity is that of the target, not of
    // the link.
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_INO | STATX_BTIME, &info) != 0) {
        *error = errno;
        return std::nullopt;
    }
    Identity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, 0, 0};
    // Without a birth time both fields stay 0, and two such records are told apart by device and
    // inode alone.
    if (info.stx_mask & STATX_BTIME) {
        identity.birthSeconds = info.stx_btime.tv_sec;
        identity.birthNanoseconds = info.stx_btime.tv_nsec;
    }
    return identity;
}

QString describe(const QString& path, int error) {
    return QStringLiteral("The file \"%1\" couldn't be opened: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace

std::optional<QByteArray> Bookmark::create(const QString& path, QString* errorDescription) {
    int error = 0;
    const auto identity = identityOf(path, &error);
    if (!identity) {
        if (errorDescription) {
            *errorDescription = describe(path, error);
        }
        return std::nullopt;
    }
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << path << identity->device << identity->inode << identity->birthSeconds
        << identity->birthNanoseconds;
    return data;
}

Bookmark::Resolution Bookmark::resolve(const QByteArray& bookmarkData) {
    Resolution result;
    QDataStream in(bookmarkData);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    QString path;
    Identity recorded;
    in >> magic >> version >> path >> recorded.device >> recorded.inode >> recorded.birthSeconds >>
        recorded.birthNanoseconds;
    // Data that ends too early leaves the stream's status other than Ok, so half-read fields are
    // never used.
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion || path.isEmpty()) {
        result.error = QStringLiteral("The bookmark data isn't in the correct format.");
        return result;
    }
    // Set before the file is looked up, so a failed lookup still returns the path, along with the
    // error and the stale mark.
    result.path = path;
    int error = 0;
    const auto current = identityOf(path, &error);
    if (!current) {
        result.error = describe(path, error);
        result.stale = true;
        return result;
    }
    result.stale = !(*current == recorded);
    return result;
}

bool Bookmark::startAccessing(const QString& /*path*/) {
    return true;
}

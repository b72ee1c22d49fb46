/*
 * Packs a file's path, device and inode into bytes, and later checks whether that path still leads
 * to the same file. Both directions share one stat helper and one stream layout, so field order
 * and stream version must match. A moved file is not searched for; only the recorded path is
 * tried.
 */
#include "Bookmark.h"

#include <sys/stat.h>

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <cerrno>
#include <cstring>

namespace {

constexpr quint32 kMagic = 0x51564246;  // "QVBF"
constexpr quint16 kVersion = 1;

struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
};

// Follows symbolic links, so the identity is that of the target.
std::optional<Identity> identityOf(const QString& path, int* error) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        *error = errno;
        return std::nullopt;
    }
    return Identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)};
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
    out << kMagic << kVersion << path << identity->device << identity->inode;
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
    in >> magic >> version >> path >> recorded.device >> recorded.inode;
    // Data that ends early sets the stream status, so a truncated record is refused before its
    // path is used.
    if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion || path.isEmpty()) {
        result.error = QStringLiteral("The bookmark data isn't in the correct format.");
        return result;
    }
    result.path = path;
    int error = 0;
    const auto current = identityOf(path, &error);
    if (!current) {
        result.error = describe(path, error);
        result.stale = true;
        return result;
    }
    // With inode 12 recorded and 15 found, the bookmark is stale but still resolves without an
    // error.
    result.stale = current->device != recorded.device || current->inode != recorded.inode;
    return result;
}

// Succeeds for any path, even a missing one.
bool Bookmark::startAccessing(const QString& /*path*/) {
    return true;
}

#include "platform/core/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <cerrno>

#include "platform/core/AppPaths.h"
#include "platform/core/FileSystem.h"

namespace {

// Trashed names stay well inside the usual 255-byte limit once ".trashinfo"
// and a counter are added; the full name is kept in the info file's Path.
constexpr qsizetype kMaxTrashNameBytes = 200;

bool fail(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

std::optional<dev_t> deviceOf(const QByteArray& path) {
    struct stat info {};
    if (::stat(path.constData(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_dev;
}

// The device of the nearest folder along the path that exists.
std::optional<dev_t> deviceOfNearestExisting(QString path) {
    while (!path.isEmpty()) {
        if (auto device = deviceOf(QFile::encodeName(path))) {
            return device;
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        path =
            slash > 0 ? path.left(slash) : (slash == 0 && path.size() > 1 ? QStringLiteral("/") : QString());
    }
    return std::nullopt;
}

// The mount point holding the path: the highest ancestor on the same device.
QString topDirectoryOf(const QString& absolutePath, dev_t device) {
    QString top = QFileInfo(absolutePath).path();
    while (top != QLatin1String("/")) {
        const QString parent = QFileInfo(top).path();
        const auto parentDevice = deviceOf(QFile::encodeName(parent));
        if (!parentDevice || *parentDevice != device) {
            break;
        }
        top = parent;
    }
    return top;
}

// A trash and its two folders are private folders of this user.
bool ensureTrashFolder(const QString& trash) {
    return FileSystem::createPrivateFolder(trash, nullptr) &&
           FileSystem::createPrivateFolder(trash + QStringLiteral("/files"), nullptr) &&
           FileSystem::createPrivateFolder(trash + QStringLiteral("/info"), nullptr);
}

// The trash for a file on another mount than the home trash, or an empty string.
QString topDirectoryTrash(const QString& topDir) {
    const QString uid = QString::number(::getuid());
    const QString shared = topDir + QStringLiteral("/.Trash");
    struct stat info {};
    // An administrator-made .Trash counts only when it is a real, sticky
    // folder of root's: in one that another user owns, that user could move
    // this user's folder in it away, and what is trashed with it.
    if (::lstat(QFile::encodeName(shared).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        (info.st_mode & S_ISVTX) && info.st_uid == 0) {
        const QString mine = shared + u'/' + uid;
        if (ensureTrashFolder(mine)) {
            return mine;
        }
    }
    const QString own = topDir + QStringLiteral("/.Trash-") + uid;
    return ensureTrashFolder(own) ? own : QString();
}

QString truncatedName(const QString& name) {
    QString result = name;
    while (QFile::encodeName(result).size() > kMaxTrashNameBytes) {
        result.chop(result.size() >= 2 && result.at(result.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return result;
}

bool isNumber(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
}

// Whether a trash's files or info folder ends at the given part of the path.
bool isTrashSubfolderAt(const QStringList& parts, qsizetype i) {
    if (parts[i] != QLatin1String("files") && parts[i] != QLatin1String("info")) {
        return false;
    }
    const QString& parent = parts.value(i - 1);
    if (parent.startsWith(QLatin1String(".Trash-")) && isNumber(parent.mid(7))) {
        return true;  // $topdir/.Trash-<uid>
    }
    if (i >= 2 && parts[i - 2] == QLatin1String(".Trash") && isNumber(parent)) {
        return true;  // $topdir/.Trash/<uid>
    }
    // Somebody's home trash, ~/.local/share/Trash.
    return i >= 3 && parent == QLatin1String("Trash") && parts[i - 2] == QLatin1String("share") &&
           parts[i - 3] == QLatin1String(".local");
}

}  // namespace

bool Trash::holdsTrashedFiles(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) {
        return false;
    }
    for (const char* subfolder : {"/files", "/info"}) {
        const QString own = QFileInfo(homeTrash() + QLatin1String(subfolder)).canonicalFilePath();
        if (!own.isEmpty() && (canonical == own || canonical.startsWith(own + u'/'))) {
            return true;
        }
    }
    const QStringList parts = canonical.split(u'/', Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < parts.size(); ++i) {
        if (isTrashSubfolderAt(parts, i)) {
            return true;
        }
    }
    return false;
}

QString Trash::homeTrash() {
    return AppPaths::dataHome() + QStringLiteral("/Trash");
}

bool Trash::moveToTrash(const QString& path, QString* errorDescription, QString* trashedPath) {
    // The file's own folder with every link resolved: the top of the mount,
    // and the path recorded in it, are those of where the file really is
    // (a watched folder reached through a link onto another mount keeps
    // its trash at that mount's top, not in itself).
    const QFileInfo given(path);
    const QString folder = FileSystem::canonicalPath(given.absolutePath());
    const QString absolutePath = (folder.endsWith(u'/') ? folder : folder + u'/') + given.fileName();
    struct stat info {};
    if (::lstat(QFile::encodeName(absolutePath).constData(), &info) != 0) {
        return fail(errorDescription, FileSystem::describeErrno(errno));
    }

    // Which trash: the home trash for files on its file system, otherwise
    // the trash at the top of the file's own mount.
    QString trash;
    QString recordedPath = absolutePath;
    const auto homeDevice = deviceOfNearestExisting(homeTrash());
    if (homeDevice && *homeDevice == info.st_dev) {
        QDir().mkpath(AppPaths::dataHome());
        trash = ensureTrashFolder(homeTrash()) ? homeTrash() : QString();
    } else {
        const QString topDir = topDirectoryOf(absolutePath, info.st_dev);
        trash = topDirectoryTrash(topDir);
        // Paths in a mount's own trash are recorded relative to its top.
        recordedPath = QDir(topDir).relativeFilePath(absolutePath);
    }
    if (trash.isEmpty()) {
        return fail(errorDescription, QStringLiteral("No usable trash folder for %1").arg(absolutePath));
    }

    // Claim a name by creating its info file exclusively, then move the file.
    const QString baseName = truncatedName(QFileInfo(absolutePath).fileName());
    const QByteArray record =
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(QFile::encodeName(recordedPath), "/") +
        "\nDeletionDate=" +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QString name = attempt == 1 ? baseName : baseName + u'.' + QString::number(attempt);
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const QString filesPath = trash + QStringLiteral("/files/") + name;
        const int fd =
            ::open(QFile::encodeName(infoPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            return fail(errorDescription, FileSystem::describeErrno(errno));
        }
        const bool written =
            ::write(fd, record.constData(), static_cast<size_t>(record.size())) == record.size();
        const int writeError = errno;
        ::close(fd);
        if (!written) {
            ::unlink(QFile::encodeName(infoPath).constData());
            return fail(errorDescription, FileSystem::describeErrno(writeError));
        }
        QString renameError;
        if (!FileSystem::renameWithoutReplacing(absolutePath, filesPath, &renameError)) {
            ::unlink(QFile::encodeName(infoPath).constData());
            if (FileSystem::existsWithoutFollowing(filesPath)) {
                continue;  // an item of that name is in the trash without its info file
            }
            return fail(errorDescription, renameError);
        }
        if (trashedPath) {
            *trashedPath = filesPath;
        }
        return true;
    }
    return fail(errorDescription, QStringLiteral("Too many items of that name in the trash"));
}

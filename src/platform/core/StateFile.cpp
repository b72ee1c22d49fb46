/*
 * Loads one small file into memory and replaces it as a whole. read() opens, examines and reads
 * through a single descriptor, so the checks apply to the very file whose bytes are returned.
 * write() fills a temporary file and moves it over the old one, so a reader finds either the old
 * content or the new. Failures come back as none or false, with the reason in an optional text.
 */
#include "platform/core/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>

#include "platform/core/AppPaths.h"
#include "platform/core/FileSystem.h"

namespace {

// The constant false lets a caller set the text and return in one statement; with a null pointer
// the text is dropped.
bool fail(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
    return false;
}

QString randomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString suffix;
    for (int i = 0; i < 16; ++i) {
        // sizeof counts the closing zero byte, so the bound is 63 - 1 = 62 and the index runs from
        // 0 to 61.
        suffix += QLatin1Char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters) - 1)]);
    }
    return suffix;
}

}  // namespace

StateFile::StateFile(QString name)
    : m_folder(AppPaths::stateHome() + u'/' + QLatin1String(AppPaths::kBundleIdentifier)),
      m_name(std::move(name)) {}

StateFile::StateFile(QString folder, QString name) : m_folder(std::move(folder)), m_name(std::move(name)) {}

QString StateFile::path() const {
    return m_folder + u'/' + m_name;
}

std::optional<QByteArray> StateFile::read(QString* why) const {
    // Cleared first, so that a text left from an earlier call is not taken for this one's.
    if (why) {
        why->clear();
    }
    const QByteArray encoded = QFile::encodeName(path());
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && why) {
            *why = FileSystem::describeErrno(errno);
        }
        return std::nullopt;
    }
    struct stat info {};
    std::optional<QByteArray> content;
    if (::fstat(fd, &info) != 0) {
        fail(why, FileSystem::describeErrno(errno));
    } else if (!S_ISREG(info.st_mode)) {
        fail(why, QStringLiteral("it is not a plain file"));
    } else if (info.st_size > kMaxBytes) {
        fail(why, QStringLiteral("it is larger than %1 bytes").arg(kMaxBytes));
    } else {
        QByteArray data(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, static_cast<size_t>(data.size() - got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        // Cuts off the uninitialized rest when the file ended early: with 100 bytes expected and
        // 80 read, 80 remain.
        data.truncate(got);
        content = std::move(data);
    }
    ::close(fd);
    return content;
}

bool StateFile::write(const QByteArray& data, QString* error) const {
    QString folderError;
    if (!FileSystem::createPrivateFolder(m_folder, &folderError)) {
        return fail(error, QStringLiteral("its folder %1 is not a private folder of this user (%2)")
                               .arg(m_folder, folderError));
    }
    // The temporary file sits beside the target because rename() cannot cross file systems.
    const QString temporary = path() + QStringLiteral(".") + randomSuffix() + QStringLiteral(".new");
    const QByteArray encodedTemporary = QFile::encodeName(temporary);
    const int fd =
        ::open(encodedTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(error, FileSystem::describeErrno(errno));
    }
    // Holds the first error; the later steps must not overwrite it.
    int failure = FileSystem::writeAll(fd, data);
    // Synced before the rename, so that the final name does not come to stand for data not yet on
    // disk.
    if (failure == 0 && ::fsync(fd) != 0) {
        failure = errno;
    }
    // close() is tested first so that it runs even after a failure.
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure == 0 && ::rename(encodedTemporary.constData(), QFile::encodeName(path()).constData()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(encodedTemporary.constData());
        return fail(error, FileSystem::describeErrno(failure));
    }
    // The new file is already in place, so the outcome of this does not change the answer.
    FileSystem::syncFolder(m_folder, nullptr);
    return true;
}

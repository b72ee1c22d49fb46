#include "TrashStep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include "ConversionEvents.h"
#include "platform/core/FileSystem.h"
#include "platform/core/LockedFile.h"
#include "platform/core/Trash.h"

namespace {

// Saves the CSV at the path, when it is still the one made, and the folder
// that names it; false (with why) otherwise.
bool saveCsv(const QString& path, const FileIdentity& made, bool* stillThere, QString* error) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    *stillThere =
        fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && FileIdentity::of(info) == made;
    if (!*stillThere) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const bool saved = ::fsync(fd) == 0;
    if (!saved && error) {
        *error = FileSystem::describeErrno(errno);
    }
    ::close(fd);
    return saved && FileSystem::syncFolder(QFileInfo(path).path(), error);
}

}  // namespace

TrashStep::Result TrashStep::run() {
    LockedFile::Result opened = LockedFile::open(m_flightLogPath);
    if (!opened.file) {
        if (opened.failure == LockedFile::Failure::Busy) {
            return Result::Busy;
        }
        m_events.log(QStringLiteral("convertItem: the flight log changed after its conversion, it stays: %1")
                         .arg(m_flightLogPath));
        return Result::LogChanged;
    }
    return run(*opened.file);
}

TrashStep::Result TrashStep::run(const LockedFile& flightLog) {
    // Only the very file that was converted goes to the Trash: the same file,
    // unchanged, holding the very bytes that were copied for the converter.
    if (!(flightLog.openedAs() == m_made.flightLog) || !flightLog.unchangedAt(m_flightLogPath) ||
        flightLog.digest() != m_made.flightLogDigest) {
        m_events.log(QStringLiteral("convertItem: the flight log changed after its conversion, it stays: %1")
                         .arg(m_flightLogPath));
        return Result::LogChanged;
    }
    // Someone else's flight log is converted when it can be read, but it is
    // theirs: it never goes to this user's Trash.
    if (!flightLog.ownedByThisUser()) {
        m_events.log(
            QStringLiteral(
                "convertItem: the flight log belongs to another user, it is not moved to your Trash: %1")
                .arg(m_flightLogPath));
        return Result::NotOwn;
    }
    // The CSV and the rename that put it in place must be on the disk before
    // the flight log leaves the folder.
    QString error;
    bool csvThere = false;
    if (!saveCsv(m_csvPath, m_made.csv, &csvThere, &error)) {
        if (!csvThere) {
            return Result::CsvNotThere;
        }
        m_events.log(
            QStringLiteral("convertItem: could not save the converted file, the flight log stays: %1 (%2)")
                .arg(m_csvPath, error));
        return Result::NotSaved;
    }
    if (!Trash::moveToTrash(m_flightLogPath)) {
        m_events.log(QStringLiteral("convertItem: error removing input file after conversion: %1")
                         .arg(m_flightLogPath));
        return Result::TrashFailed;
    }
    m_events.log(QStringLiteral("convertItem: removed input file after conversion: %1").arg(m_flightLogPath));
    return Result::Trashed;
}

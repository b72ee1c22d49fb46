#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The watcher's status line: "%ld %@ converted, last checked %@" with the
// count, "file" or "files", and the time of the last check in the user's
// locale (short date, time with seconds). Flight logs that failed are named
// between the two parts when there are any ("3 files converted, 1 failed,
// last checked …"), and so is a folder that does not answer (", the folder
// does not answer"). Before the first check it says that no check has run,
// rather than claim one at the epoch.
class StatusLine {
public:
    static QString of(qint64 converted, qint64 failed, bool folderAnswers,
                      const std::optional<QDateTime>& lastCheck);
};

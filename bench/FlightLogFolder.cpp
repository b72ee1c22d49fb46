/*
 * Creates flight logs, CSVs and unrelated entries whose names follow from an index, so that the
 * same index always gives a log and the CSV belonging to it. fill() lays out a mixed folder, the
 * add functions make logs alone or with CSVs, and removeCsvs() and countCsvs() reset and check a
 * folder between runs. Logs are written first and dated back afterwards, since writing would renew
 * their modification time.
 */
#include "FlightLogFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <ctime>

namespace {

constexpr int kAgeSeconds = 3600;

void makeFile(const QString& path, const QByteArray& content) {
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // write() may take only part of the data, so the loop goes on from the offset reached and
    // stops on an error. Empty content skips the loop and leaves an empty file.
    for (qsizetype written = 0; written < content.size();) {
        const ssize_t n =
            ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ::close(fd);
}

QString otherName(int index) {
    // Out of ten successive indexes six are photos, two videos and one subtitles; the tenth gets a
    // near miss, whose form changes with the tens: 9 gives ".txt.bak", 19 the lower-case ".csv",
    // 29 "FlightRecord_", 39 "DJIFlightRecor_", and 49 starts over.
    switch (index % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            return QStringLiteral("DJI_%1.JPG").arg(index, 6, 10, QLatin1Char('0'));
        case 6:
        case 7:
            return QStringLiteral("DJI_%1.MP4").arg(index, 6, 10, QLatin1Char('0'));
        case 8:
            return QStringLiteral("DJI_%1.SRT").arg(index, 6, 10, QLatin1Char('0'));
        default:
            break;
    }
    // Names close to the flight log pattern that the rule passes over.
    switch ((index / 10) % 4) {
        case 0:
            return QStringLiteral("DJIFlightRecord_%1.txt.bak").arg(index, 6, 10, QLatin1Char('0'));
        case 1:
            return QStringLiteral("djiflightrecord_%1.csv").arg(index, 6, 10, QLatin1Char('0'));
        case 2:
            return QStringLiteral("FlightRecord_%1.txt").arg(index, 6, 10, QLatin1Char('0'));
        default:
            return QStringLiteral("DJIFlightRecor_%1.txt").arg(index, 6, 10, QLatin1Char('0'));
    }
}

}  // namespace

void FlightLogFolder::age(const QString& path) {
    struct timespec times[2] = {};
    // The first entry is the access time and the second the modification time. The call does not
    // follow symbolic links, so given a link it dates the link and not its target.
    times[0].tv_sec = std::time(nullptr) - kAgeSeconds;
    times[1].tv_sec = times[0].tv_sec;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

QString FlightLogFolder::flightLogName(int index) {
    // Padding to six digits makes sorting by name the same as sorting by index, up to 999999.
    return QStringLiteral("DJIFlightRecord_2024-06-01_[10-00-00]_%1.txt").arg(index, 6, 10, QLatin1Char('0'));
}

QString FlightLogFolder::csvName(int index) {
    // Has to stay the flight log's name with ".txt" replaced by "_DPT.csv", or logs and CSVs no
    // longer pair up.
    return QStringLiteral("DJIFlightRecord_2024-06-01_[10-00-00]_%1_DPT.csv")
        .arg(index, 6, 10, QLatin1Char('0'));
}

FlightLogFolder::Contents FlightLogFolder::fill(const QString& folder, int entries, bool withCsvs) {
    QDir().mkpath(folder);
    Contents contents;
    // Integer division: 250 entries with CSVs give 2 logs, 2 CSVs and 246 others, and fewer than
    // 100 entries give no log. The others take up the remainder, so the total equals the number
    // asked for.
    contents.flightLogs = entries / 100;
    contents.csvs = withCsvs ? contents.flightLogs : 0;
    contents.others = entries - contents.flightLogs - contents.csvs;
    const QByteArray log = "flight record\n";
    for (int i = 0; i < contents.flightLogs; ++i) {
        const QString path = folder + u'/' + flightLogName(i);
        makeFile(path, log);
        age(path);
        if (withCsvs) {
            // The CSV is not dated back, so it is newer than its log.
            makeFile(folder + u'/' + csvName(i), log);
        }
    }
    for (int i = 0; i < contents.others; ++i) {
        const QString indexText = QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0'));
        // In each thousand of the other entries, index 500 becomes a folder and 501 a link, so the
        // first folder needs at least 501 others. Both are counted as others.
        if (i % 1000 == 500) {
            // A folder and a symbolic link that carry a flight log's name.
            QDir().mkdir(folder + QStringLiteral("/DJIFlightRecord_folder_") + indexText +
                         QStringLiteral(".txt"));
        } else if (i % 1000 == 501 && contents.flightLogs > 0) {
            // The target is a bare name, which the system resolves in the link's own folder, so
            // the link leads to the first flight log there.
            QFile::link(flightLogName(0), folder + QStringLiteral("/DJIFlightRecord_link_") + indexText +
                                              QStringLiteral(".txt"));
        } else {
            makeFile(folder + u'/' + otherName(i), {});
        }
    }
    return contents;
}

void FlightLogFolder::addFlightLogs(const QString& folder, int count, int bytes) {
    for (int i = 0; i < count; ++i) {
        addFlightLogAs(folder, flightLogName(i), bytes);
    }
}

void FlightLogFolder::addFlightLogAs(const QString& folder, const QString& name, int bytes) {
    QDir().mkpath(folder);
    QByteArray content(bytes, 'x');
    // Without this test a size of zero would index before the start of the array.
    if (bytes > 0) {
        content[bytes - 1] = '\n';
    }
    const QString path = folder + u'/' + name;
    makeFile(path, content);
    age(path);
}

void FlightLogFolder::addConvertedFlightLogs(const QString& folder, int count) {
    QDir().mkpath(folder);
    const QByteArray line = "flight record\n";
    for (int i = 0; i < count; ++i) {
        const QString path = folder + u'/' + flightLogName(i);
        makeFile(path, line);
        age(path);
        makeFile(folder + u'/' + csvName(i), line);
    }
}

int FlightLogFolder::removeCsvs(const QString& folder) {
    int removed = 0;
    // The list is complete before the first removal, so deleting does not disturb it. Folders with
    // a matching name are left out by the filter.
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*_DPT.csv")}, QDir::Files)) {
        if (QFile::remove(folder + u'/' + name)) {
            ++removed;
        }
    }
    return removed;
}

int FlightLogFolder::countCsvs(const QString& folder, qint64 bytes) {
    int count = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList({QStringLiteral("*_DPT.csv")}, QDir::Files)) {
        // Comparing the size leaves out CSVs that are empty or only partly written.
        if (info.size() == bytes) {
            ++count;
        }
    }
    return count;
}

/*
 * Puts a flight log into a folder in one of three ways, and polls until expected output files have
 * reached their expected sizes. A failed write or rename in drop() ends the process through
 * qFatal(), so no time is reported for an input that never arrived.
 */
#include "FlightLogDrop.h"

#include <sys/stat.h>

#include <QFile>
#include <chrono>
#include <thread>

#include "Stopwatch.h"

namespace {

// The file is closed on return, which flushes it, so drop() renames a file whose content has
// already been handed to the system.
void writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        qFatal("cannot write %s", qPrintable(path));
    }
}

}  // namespace

const char* FlightLogDrop::kindName(Kind kind) {
    switch (kind) {
        case Kind::MovedInFromBeside:
            return "moved in";
        case Kind::RenamedInFolder:
            return "renamed in";
        case Kind::CopiedInPlace:
            return "copied in place";
    }
    return "";
}

void FlightLogDrop::drop(const QString& folder, const QString& beside, const QString& name,
                         const QByteArray& content, Kind kind) {
    const QString path = folder + u'/' + name;
    switch (kind) {
        case Kind::MovedInFromBeside: {
            const QString aside = beside + u'/' + name;
            writeAll(aside, content);
            // QFile::rename() does not overwrite, so a name already in the folder ends the run.
            // Both folders should be on one file system, since Qt otherwise falls back to copying.
            if (!QFile::rename(aside, path)) {
                qFatal("cannot move %s in", qPrintable(name));
            }
            break;
        }
        case Kind::RenamedInFolder: {
            const QString temporary = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
            writeAll(temporary, content);
            if (!QFile::rename(temporary, path)) {
                qFatal("cannot rename %s in", qPrintable(name));
            }
            break;
        }
        case Kind::CopiedInPlace:
            writeAll(path, content);
            break;
    }
}

QString FlightLogDrop::csvOf(const QString& folder, const QString& name) {
    // Cuts the last four characters unchecked, so the name must end in ".txt": "a.txt" becomes
    // "a_DPT.csv".
    return folder + u'/' + name.left(name.size() - 4) + QStringLiteral("_DPT.csv");
}

bool FlightLogDrop::complete(const QString& path, qint64 size) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size == size;
}

double FlightLogDrop::waitFor(const Stopwatch& since, const std::vector<std::pair<QString, qint64>>& files,
                              double deadline, const std::function<void()>& onPoll) {
    // Counts the leading files found complete; these are not looked at again. An empty list
    // returns at once, without calling onPoll.
    std::size_t done = 0;
    while (done < files.size()) {
        if (onPoll) {
            onPoll();
        }
        while (done < files.size() && complete(files[done].first, files[done].second)) {
            ++done;
        }
        if (done == files.size()) {
            break;
        }
        // The deadline counts from the stopwatch's start, not from this call, and is tested after
        // a look, so files already complete are still accepted late.
        if (since.elapsedSeconds() > deadline) {
            return -1.0;
        }
        // The pause limits the load of polling, at the cost of noticing a file about 200
        // microseconds late or more.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return since.elapsedSeconds();
}

QByteArray FlightLogDrop::readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <utility>
#include <vector>

class Stopwatch;

// A flight log dropped into a watched folder the way copiers do it, and the
// wait for its CSV: the drop benchmarks' shared steps.
class FlightLogDrop {
public:
    enum class Kind { MovedInFromBeside, RenamedInFolder, CopiedInPlace };
    static constexpr int kKinds = 3;

    static const char* kindName(Kind kind);
    // Writes the content as the named flight log into the folder: beside it
    // and moved in, under a temporary name in it and renamed, or in place.
    static void drop(const QString& folder, const QString& beside, const QString& name,
                     const QByteArray& content, Kind kind);
    // The CSV the flight log of that name becomes.
    static QString csvOf(const QString& folder, const QString& name);
    // Whether the file is there with exactly that size.
    static bool complete(const QString& path, qint64 size);
    // Seconds from the stopwatch's start until every file is complete, or a
    // negative number once the deadline (seconds) has passed. onPoll runs
    // before every look.
    static double waitFor(const Stopwatch& since, const std::vector<std::pair<QString, qint64>>& files,
                          double deadline, const std::function<void()>& onPoll = {});
    // The contents of a file; empty when it cannot be read.
    static QByteArray readAll(const QString& path);
};

// Scan cost: one scan of a folder of 1,000 / 10,000 / 100,000 entries, one in
// a hundred a flight log whose CSV is already there (so nothing converts),
// against find(1) picking out the same flight logs in the same folder.
//
//   quorvik-bench-scan [--quick] [--sizes N,N,...] [--repeat N]
//   quorvik-bench-scan --make FOLDER ENTRIES   fill a folder and stop
//   quorvik-bench-scan --scan-once FOLDER      one scan (for strace), then stop

#include <QCoreApplication>
#include <QStandardPaths>
#include <QStringList>
#include <memory>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogFolder.h"
#include "ParkedClock.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "platform/core/ProcessRunner.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// Times the watcher's folder scan against a find process on the same folder, then reports medians
// and their ratio for each folder size. The entry point fills a folder, runs one scan, or runs the
// whole comparison. Both scanning modes build a Setup first, which holds the home, delegate, clock
// and converter script a watcher needs, and then get a watcher from it. The full run fills a
// folder, warms both sides up and alternates timed runs, with the fill's flight log count as the
// check on find's output.
struct Setup {
    BenchHome home{QStringLiteral("scan")};
    BenchDelegate delegate;
    std::shared_ptr<ParkedClock> clock = std::make_shared<ParkedClock>();
    QString converter;

    Setup() {
        home.enter();
        home.installCompanion();
        converter = home.writeScript(QStringLiteral("cat-converter"), "#!/bin/sh\nexec cat \"$1\"\n");
    }

    // The watcher keeps working with this object's delegate by raw pointer, so destroy it before
    // the Setup. Callers get that order by declaring the Setup first.
    std::unique_ptr<QVFolderWatcher> watcherFor(const QString& folder) {
        // The constructor takes no folder or converter, so both reach the watcher through the
        // stored settings, which must be written before it is built.
        home.storeSettings(BenchHome::watching(folder, converter));
        return std::make_unique<QVFolderWatcher>(&delegate, false, clock);
    }
};

// One scan, timed; then, untimed, the operations it queued (each finds its
// CSV and does nothing).
double timedScan(QVFolderWatcher& watcher) {
    Stopwatch stopwatch;
    watcher.enumerateFolderContents();
    const double seconds = stopwatch.elapsedSeconds();
    // Draining the queue here keeps one scan's operations from running into the next timed scan or
    // find and slowing it.
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    return seconds;
}

// The measured time includes starting find and reading its output, not just its walk of the
// folder. A failed run or a wrong count prints a line but doesn't stop the benchmark, and the time
// is returned either way.
double timedFind(const QString& find, const QString& folder, int expectedMatches) {
    int lines = 0;
    QString error;
    Stopwatch stopwatch;
    // Counting newlines lets output arrive in chunks of any size: a path split over two chunks
    // still counts once, because its newline is in only one of them.
    const auto termination = ProcessRunner::run(
        find,
        {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-type"),
         QStringLiteral("f"), QStringLiteral("-iname"), QStringLiteral("djiflightrecord*.txt")},
        {}, [&](const QByteArray& chunk) { lines += static_cast<int>(chunk.count('\n')); }, {}, &error);
    const double seconds = stopwatch.elapsedSeconds();
    // The empty result is tested first, since the termination can't be dereferenced without a
    // value.
    if (!termination || !termination->succeeded() || lines != expectedMatches) {
        BenchReport::line(
            QStringLiteral("find did not run as expected (%1 lines, %2)").arg(lines).arg(error));
    }
    return seconds;
}

int runBenchmark(const QList<int>& sizes, int repeat) {
    Setup setup;
    const QString find = QStandardPaths::findExecutable(QStringLiteral("find"));
    BenchReport::line(BenchMachine::describe(setup.home.root()));
    // A single arg call fills both places marked %1, so the two counts in this line can't differ.
    BenchReport::line(QStringLiteral("scan cost: median of %1 scans against median of %1 runs of "
                                     "find DIR -maxdepth 1 -type f -iname 'djiflightrecord*.txt'")
                          .arg(repeat));
    QStringList growth;
    for (const int entries : sizes) {
        const QString folder = setup.home.makeDir(QStringLiteral("folder-%1").arg(entries));
        const FlightLogFolder::Contents contents = FlightLogFolder::fill(folder, entries, true);
        auto watcher = setup.watcherFor(folder);
        // Warm the caches the same way for both.
        timedScan(*watcher);
        timedFind(find, folder, contents.flightLogs);
        SampleSet scans;
        SampleSet finds;
        // With a repeat of 7, the scan goes first in rounds 0, 2, 4 and 6, and find in rounds 1, 3
        // and 5.
        for (int i = 0; i < repeat; ++i) {
            // Alternate which goes first, so neither always meets the other's leftovers.
            if (i % 2 == 0) {
                scans.add(timedScan(*watcher));
                finds.add(timedFind(find, folder, contents.flightLogs));
            } else {
                finds.add(timedFind(find, folder, contents.flightLogs));
                scans.add(timedScan(*watcher));
            }
        }
        // Ends this folder's watcher before the next size stores its own settings in the same
        // home.
        watcher.reset();
        const double scan = scans.median();
        const double findTime = finds.median();
        // Medians are in seconds and the per-entry cost divides by all entries, not just flight
        // logs: 0.002 s over 10,000 entries prints as 2.000 ms and 200 ns/entry.
        BenchReport::line(QStringLiteral("  %1 entries (%2 flight logs, %3 CSVs, %4 others): scan %5 ms "
                                         "(%6 ns/entry), find %7 ms (%8 ns/entry)")
                              .arg(entries)
                              .arg(contents.flightLogs)
                              .arg(contents.csvs)
                              .arg(contents.others)
                              .arg(scan * 1e3, 0, 'f', 3)
                              .arg(scan * 1e9 / entries, 0, 'f', 0)
                              .arg(findTime * 1e3, 0, 'f', 3)
                              .arg(findTime * 1e9 / entries, 0, 'f', 0));
        growth.append(QStringLiteral("%1: %2 ms").arg(entries).arg(scan * 1e3, 0, 'f', 3));
        // Above 1 the scan was slower than find: 3 ms against 2 ms gives 1.5.
        BenchReport::ratio(QStringLiteral("scan %1 entries / find").arg(entries), scan / findTime, 1.2,
                           QStringLiteral("scan %1 ms, find %2 ms")
                               .arg(scan * 1e3, 0, 'f', 3)
                               .arg(findTime * 1e3, 0, 'f', 3));
    }
    BenchReport::line(QStringLiteral("scan growth: ") + growth.join(QStringLiteral(", ")));
    return 0;
}

// Fills nothing and has no warm-up scan, so the time printed isn't comparable with the benchmark's
// medians.
int scanOnce(const QString& folder) {
    Setup setup;
    auto watcher = setup.watcherFor(folder);
    // Nothing else here touches the folder: this is what strace counts.
    const double seconds = timedScan(*watcher);
    BenchReport::line(QStringLiteral("scanned %1 in %2 ms").arg(folder).arg(seconds * 1e3, 0, 'f', 3));
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // Using value(0) gives an empty string when there are no arguments, where indexing would be
    // out of range. With the wrong number of operands, this mode falls through to the option loop,
    // which prints the usage and returns 2.
    if (arguments.value(0) == QLatin1String("--make") && arguments.size() == 3) {
        const FlightLogFolder::Contents contents =
            FlightLogFolder::fill(arguments[1], arguments[2].toInt(), true);
        BenchReport::line(QStringLiteral("made %1: %2 flight logs, %3 CSVs, %4 others")
                              .arg(arguments[1])
                              .arg(contents.flightLogs)
                              .arg(contents.csvs)
                              .arg(contents.others));
        return 0;
    }
    if (arguments.value(0) == QLatin1String("--scan-once") && arguments.size() == 2) {
        return scanOnce(arguments[1]);
    }
    QList<int> sizes{1000, 10000, 100000};
    bool quick = false;
    int repeat = 0;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--quick")) {
            quick = true;
        } else if (arguments[i] == QLatin1String("--sizes") && i + 1 < arguments.size()) {
            // The given sizes replace the defaults instead of adding to them.
            sizes.clear();
            for (const QString& size : arguments[++i].split(u',')) {
                sizes.append(size.toInt());
            }
        } else if (arguments[i] == QLatin1String("--repeat") && i + 1 < arguments.size()) {
            repeat = arguments[++i].toInt();
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-scan [--quick] [--sizes N,N,...] [--repeat N]"));
            return 2;
        }
    }
    // Zero stands for no count given. Choosing the default after the loop makes an explicit count
    // win in either order: "--repeat 5 --quick" runs 5 rounds, while --quick alone runs 7 over the
    // same sizes.
    if (repeat <= 0) {
        repeat = quick ? 7 : 31;
    }
    return runBenchmark(sizes, repeat);
}

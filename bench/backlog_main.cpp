// Backlog: 2,000 flight logs dropped in at once, a converter that takes
// 50 ms, a check every second. Samples the number of waiting operations and
// the resident memory over the run, to show both stay flat: a scan does not
// queue a flight log whose earlier operation is still waiting.
//
//   quorvik-bench-backlog [--quick] [--logs N] [--seconds N]
//
// The full run lasts until every flight log is converted; --quick (or
// --seconds) stops after that many seconds.

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <latch>
#include <limits>
#include <thread>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogFolder.h"
#include "ProcessStats.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "watcher/QVFolderWatcher.h"

namespace {

constexpr int kLogBytes = 4096;
constexpr double kSampleSeconds = 0.25;
constexpr double kPrintSeconds = 5.0;

QString mebibytes(qint64 kib) {
    return QString::number(static_cast<double>(kib) / 1024.0, 'f', 1);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    int logs = 2000;
    double limitSeconds = 0.0;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--quick")) {
            limitSeconds = 30.0;
        } else if (arguments[i] == QLatin1String("--logs") && i + 1 < arguments.size()) {
            logs = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--seconds") && i + 1 < arguments.size()) {
            limitSeconds = arguments[++i].toDouble();
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-backlog [--quick] [--logs N] [--seconds N]"));
            return 2;
        }
    }

    BenchHome home(QStringLiteral("backlog"));
    home.enter();
    home.installCompanion();
    const QString converter =
        home.writeScript(QStringLiteral("slow-converter"), "#!/bin/sh\nsleep 0.05\nexec cat \"$1\"\n");
    const QString folder = home.makeDir(QStringLiteral("flight logs"));
    FlightLogFolder::addFlightLogs(folder, logs, kLogBytes);
    WatcherSettings settings = BenchHome::watching(folder, converter);
    settings.folderPollingInterval = 1;
    // Verbose, so that every flight log each scan finds is counted.
    settings.verboseLogging = true;
    home.storeSettings(settings);

    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(QStringLiteral("backlog: %1 flight logs, a converter that takes 50 ms, a check every "
                                     "second; %2")
                          .arg(logs)
                          .arg(limitSeconds > 0 ? QStringLiteral("stopped after %1 s").arg(limitSeconds)
                                                : QStringLiteral("until every flight log is converted")));
    BenchReport::line(QStringLiteral("     time   checks  found  converted  waiting  resident MiB"));

    const qint64 residentBefore = ProcessStats::residentKiB();
    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false);  // the real clock and polling loop
    Stopwatch stopwatch;
    qint64 peakWaiting = 0;
    qint64 peakResident = 0;
    qint64 residentAfterFirstScan = 0;
    double nextPrint = 0.0;
    while (true) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kSampleSeconds));
        const double now = stopwatch.elapsedSeconds();
        const qint64 waiting = watcher.conversionQueue().waitingOperationCount();
        const qint64 resident = ProcessStats::residentKiB();
        const qint64 converted = watcher.itemsConverted();
        peakWaiting = std::max(peakWaiting, waiting);
        peakResident = std::max(peakResident, resident);
        if (residentAfterFirstScan == 0 && delegate.candidatesFound() >= logs) {
            residentAfterFirstScan = resident;
        }
        const bool done = converted >= logs && watcher.conversionQueue().operationCount() == 0;
        const bool outOfTime = limitSeconds > 0 && now >= limitSeconds;
        if (now >= nextPrint || done || outOfTime) {
            BenchReport::line(QStringLiteral("  %1 s %2 %3 %4 %5 %6")
                                  .arg(now, 6, 'f', 1)
                                  .arg(delegate.checks(), 8)
                                  .arg(delegate.candidatesFound(), 6)
                                  .arg(converted, 10)
                                  .arg(waiting, 8)
                                  .arg(mebibytes(resident), 13));
            nextPrint += kPrintSeconds;
        }
        if (done || outOfTime) {
            break;
        }
    }
    const qint64 found = delegate.candidatesFound();
    const qint64 checks = delegate.checks();
    const qint64 converted = watcher.itemsConverted();
    BenchReport::line(
        QStringLiteral("  %1 checks found a flight log %2 times; %3 converted; at most %4 operations "
                       "waiting; resident memory %5 MiB before the watcher, %6 MiB after its first "
                       "scan, %7 MiB at its peak")
            .arg(checks)
            .arg(found)
            .arg(converted)
            .arg(peakWaiting)
            .arg(mebibytes(residentBefore), mebibytes(residentAfterFirstScan), mebibytes(peakResident)));
    // What one scan costs while every flight log has an operation waiting:
    // the polling loop is held off, the queue is held by an operation that
    // waits, one scan fills it, and the scans after it are timed.
    watcher.setFolderPollingInterval(std::numeric_limits<qint32>::max());
    watcher.waitForScanToFinish();
    watcher.cancelAllOperations();
    std::latch holdQueue(1);
    watcher.conversionQueue().addOperation([&holdQueue] { holdQueue.wait(); });
    watcher.enumerateFolderContents();
    const qint64 waitingDuringScans = watcher.conversionQueue().waitingOperationCount();
    SampleSet scans;
    for (int i = 0; i < 7; ++i) {
        Stopwatch scanTime;
        watcher.enumerateFolderContents();
        scans.add(scanTime.elapsedSeconds());
    }
    BenchReport::line(QStringLiteral("  one scan of the %1 flight logs with %2 operations waiting (each one "
                                     "passed over): %3 ms; still %4 waiting after %5 more scans")
                          .arg(logs)
                          .arg(waitingDuringScans)
                          .arg(scans.median() * 1e3, 0, 'f', 2)
                          .arg(watcher.conversionQueue().waitingOperationCount())
                          .arg(scans.count()));
    watcher.conversionQueue().cancelAllOperations();
    holdQueue.count_down();

    BenchReport::ratio(QStringLiteral("backlog peak waiting operations / flight logs"),
                       static_cast<double>(peakWaiting) / logs, 1.0,
                       QStringLiteral("%1 waiting at most, %2 flight logs, queued again by %3 checks")
                           .arg(peakWaiting)
                           .arg(logs)
                           .arg(checks));
    if (residentAfterFirstScan > 0) {
        BenchReport::ratio(QStringLiteral("backlog peak resident memory / after the first scan"),
                           static_cast<double>(peakResident) / static_cast<double>(residentAfterFirstScan),
                           1.1,
                           QStringLiteral("%1 MiB at peak, %2 MiB after the first scan")
                               .arg(mebibytes(peakResident), mebibytes(residentAfterFirstScan)));
    }
    // Let the running operation end before the temporary home goes.
    watcher.setEnabled(false);
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    return 0;
}

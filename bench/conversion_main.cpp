// Conversion overhead: 1,000 flight logs and a trivial converter
// (exec cat "$1"), from the first check to the last CSV, against a plain
// shell loop that runs the same converter on the same flight logs, one
// /bin/sh -c per flight log.
//
// The two are interleaved in batches (100 flight logs each by default, in
// folders of their own): the program converts a batch from its check to its
// last CSV, the shell loop converts the same batch, and which of them goes
// first alternates. A machine whose load drifts then slows both alike. The
// ratio is the program's total over the loop's.
//
//   quorvik-bench-conversion [--quick] [--logs N] [--batches N] [--rounds N] [--trash]
//                            [--only program|loop]

#include <QCoreApplication>
#include <QStringList>
#include <memory>
#include <vector>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogFolder.h"
#include "ParkedClock.h"
#include "ProcessStats.h"
#include "Stopwatch.h"
#include "platform/core/ProcessRunner.h"
#include "watcher/QVFolderWatcher.h"

namespace {

constexpr int kLogBytes = 4096;

// For each flight log, what the conversion script does: the converter with the
// flight log as its one argument, its output sent to the CSV.
const char* const kShellLoop =
    "for f in \"$1\"/*.txt; do\n"
    "  /bin/sh -c '\"$0\" \"$1\" > \"$2\"' \"$2\" \"$f\" \"${f%.txt}_DPT.csv\"\n"
    "done\n";

struct Totals {
    double program = 0.0;
    double programCpu = 0.0;  // the program's own CPU time, its children left out
    double loop = 0.0;
};

// One check of the batch's folder, timed from the check to the last CSV.
double programRun(QVFolderWatcher& watcher, const QString& folder, int logs, bool trash, double* ownCpu) {
    watcher.setFolderURL(folder);
    const qint64 convertedBefore = watcher.itemsConverted();
    const double cpuBefore = ProcessStats::ownCpuSeconds();
    Stopwatch stopwatch;
    watcher.checkFolderForChanges();
    watcher.waitForScanToFinish();
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    const double seconds = stopwatch.elapsedSeconds();
    *ownCpu += ProcessStats::ownCpuSeconds() - cpuBefore;
    const int csvs = FlightLogFolder::countCsvs(folder, kLogBytes);
    const qint64 converted = watcher.itemsConverted() - convertedBefore;
    if (csvs != logs || converted != logs) {
        BenchReport::line(QStringLiteral("the program made %1 CSVs and counted %2, of %3 flight logs")
                              .arg(csvs)
                              .arg(converted)
                              .arg(logs));
    }
    if (trash) {
        FlightLogFolder::addFlightLogs(folder, logs, kLogBytes);  // back from the Trash, for the next run
    }
    return seconds;
}

double loopRun(const QString& folder, const QString& converter, int logs) {
    QString error;
    Stopwatch stopwatch;
    const auto termination = ProcessRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromLatin1(kShellLoop), QStringLiteral("loop"), folder, converter},
        {}, {}, {}, &error);
    const double seconds = stopwatch.elapsedSeconds();
    const int csvs = FlightLogFolder::countCsvs(folder, kLogBytes);
    if (!termination || !termination->succeeded() || csvs != logs) {
        BenchReport::line(QStringLiteral("the shell loop made %1 CSVs of %2 flight logs (%3)")
                              .arg(csvs)
                              .arg(logs)
                              .arg(error));
    }
    return seconds;
}

QString perLog(double seconds, int logs) {
    return QString::number(seconds * 1e3 / logs, 'f', 3);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool quick = false;
    bool trash = false;
    int logs = 1000;
    int batches = 10;
    int rounds = 0;
    QString only;  // "program" or "loop": run one side alone, for profiling
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QLatin1String("--quick")) {
            quick = true;
        } else if (argument == QLatin1String("--trash")) {
            trash = true;
        } else if (argument == QLatin1String("--logs") && hasValue) {
            logs = arguments[++i].toInt();
        } else if (argument == QLatin1String("--batches") && hasValue) {
            batches = arguments[++i].toInt();
        } else if (argument == QLatin1String("--rounds") && hasValue) {
            rounds = arguments[++i].toInt();
        } else if (argument == QLatin1String("--only") && hasValue) {
            only = arguments[++i];
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-conversion [--quick] [--logs N] [--batches N] "
                               "[--rounds N] [--trash] [--only program|loop]"));
            return 2;
        }
    }
    if (rounds <= 0) {
        rounds = quick ? 1 : 3;
    }
    batches = std::max(1, std::min(batches, logs));
    const int batchSize = logs / batches;
    logs = batchSize * batches;

    BenchHome home(QStringLiteral("conversion"));
    home.enter();
    home.installCompanion();
    const QString converter =
        home.writeScript(QStringLiteral("cat-converter"), "#!/bin/sh\nexec cat \"$1\"\n");
    std::vector<QString> folders;
    for (int b = 0; b < batches; ++b) {
        folders.push_back(home.makeDir(QStringLiteral("flight logs %1").arg(b)));
        FlightLogFolder::addFlightLogs(folders.back(), batchSize, kLogBytes);
    }
    WatcherSettings settings = BenchHome::watching(folders.front(), converter);
    settings.deleteFlightLogAfterConverting = trash;
    home.storeSettings(settings);

    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(
        QStringLiteral("conversion overhead: %1 flight logs of %2 bytes in %3 batches of %4, converter "
                       "exec cat \"$1\"%5; %6 round(s), program and shell loop interleaved batch by "
                       "batch, alternating which goes first")
            .arg(logs)
            .arg(kLogBytes)
            .arg(batches)
            .arg(batchSize)
            .arg(trash ? QStringLiteral(", flight logs moved to the Trash") : QString())
            .arg(rounds));

    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false, std::make_shared<ParkedClock>());
    Totals all;
    for (int round = 0; round < rounds; ++round) {
        Totals totals;
        for (int b = 0; b < batches; ++b) {
            const bool programFirst = (round + b) % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                FlightLogFolder::removeCsvs(folders[b]);
                const bool programTurn = (turn == 0) == programFirst;
                if (!only.isEmpty() &&
                    only != (programTurn ? QLatin1String("program") : QLatin1String("loop"))) {
                    continue;
                }
                if (programTurn) {
                    totals.program += programRun(watcher, folders[b], batchSize, trash, &totals.programCpu);
                } else {
                    totals.loop += loopRun(folders[b], converter, batchSize);
                }
            }
        }
        BenchReport::line(QStringLiteral("  round %1: program %2 s, shell loop %3 s")
                              .arg(round + 1)
                              .arg(totals.program, 0, 'f', 3)
                              .arg(totals.loop, 0, 'f', 3));
        all.program += totals.program;
        all.programCpu += totals.programCpu;
        all.loop += totals.loop;
    }
    const int converted = logs * rounds;
    BenchReport::line(
        QStringLiteral("  program: first check to last CSV %1 ms per flight log, of which %2 ms CPU "
                       "in the program itself")
            .arg(perLog(all.program, converted), perLog(all.programCpu, converted)));
    BenchReport::line(QStringLiteral("  shell loop: %1 ms per flight log").arg(perLog(all.loop, converted)));
    if (!only.isEmpty()) {
        return 0;
    }
    BenchReport::ratio(QStringLiteral("conversion %1 flight logs%2 / shell loop")
                           .arg(logs)
                           .arg(trash ? QStringLiteral(" with Trash") : QString()),
                       all.program / all.loop, 1.3,
                       QStringLiteral("program %1 s, loop %2 s over %3 round(s)")
                           .arg(all.program, 0, 'f', 3)
                           .arg(all.loop, 0, 'f', 3)
                           .arg(rounds));
    return 0;
}

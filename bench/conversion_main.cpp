// Conversion overhead: 1,000 flight logs and a trivial converter
// (exec cat "$1"), from the first check to the last CSV, against a plain
// shell loop that runs the same converter on the same flight logs, one
// /bin/sh -c per flight log.
//
//   quorvik-bench-conversion [--quick] [--logs N] [--repeat N] [--trash]

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogFolder.h"
#include "ParkedClock.h"
#include "ProcessStats.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "platform/ProcessRunner.h"
#include "watcher/QVFolderWatcher.h"

namespace {

constexpr int kLogBytes = 4096;

// For each flight log, what the conversion script does: the converter with the
// flight log as its one argument, its output sent to the CSV.
const char* const kShellLoop =
    "for f in \"$1\"/*.txt; do\n"
    "  /bin/sh -c '\"$0\" \"$1\" > \"$2\"' \"$2\" \"$f\" \"${f%.txt}_DPT.csv\"\n"
    "done\n";

struct Run {
    double seconds = 0.0;
    int csvs = 0;
    double ownCpuSeconds = 0.0;  // the program's own CPU time, its children left out
};

Run engineRun(const BenchHome& home, const QString& folder, int logs, bool trash) {
    BenchDelegate delegate;
    const auto clock = std::make_shared<ParkedClock>();
    QVFolderWatcher watcher(&delegate, false, clock);
    const double cpuBefore = ProcessStats::ownCpuSeconds();
    Stopwatch stopwatch;
    watcher.checkFolderForChanges();
    watcher.waitForScanToFinish();
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    Run run{stopwatch.elapsedSeconds(), FlightLogFolder::countCsvs(folder, kLogBytes),
            ProcessStats::ownCpuSeconds() - cpuBefore};
    if (run.csvs != logs || watcher.itemsConverted() != logs) {
        BenchReport::line(QStringLiteral("the program made %1 CSVs and counted %2, of %3 flight logs")
                              .arg(run.csvs)
                              .arg(watcher.itemsConverted())
                              .arg(logs));
    }
    if (trash) {
        // Put the flight logs back for the next run.
        FlightLogFolder::addFlightLogs(folder, logs, kLogBytes);
        Q_UNUSED(home);
    }
    return run;
}

Run loopRun(const QString& folder, const QString& converter, int logs) {
    QString error;
    Stopwatch stopwatch;
    const auto termination = ProcessRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromLatin1(kShellLoop), QStringLiteral("loop"), folder, converter},
        {}, {}, {}, &error);
    Run run{stopwatch.elapsedSeconds(), FlightLogFolder::countCsvs(folder, kLogBytes)};
    if (!termination || !termination->succeeded() || run.csvs != logs) {
        BenchReport::line(QStringLiteral("the shell loop made %1 CSVs of %2 flight logs (%3)")
                              .arg(run.csvs)
                              .arg(logs)
                              .arg(error));
    }
    return run;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    bool quick = false;
    bool trash = false;
    int logs = 1000;
    int repeat = 0;
    QString only;  // "program" or "loop": run one side alone, for profiling
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--quick")) {
            quick = true;
        } else if (arguments[i] == QLatin1String("--trash")) {
            trash = true;
        } else if (arguments[i] == QLatin1String("--logs") && i + 1 < arguments.size()) {
            logs = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--repeat") && i + 1 < arguments.size()) {
            repeat = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--only") && i + 1 < arguments.size()) {
            only = arguments[++i];
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-conversion [--quick] [--logs N] [--repeat N] [--trash] "
                               "[--only program|loop]"));
            return 2;
        }
    }
    if (repeat <= 0) {
        repeat = quick ? 1 : 5;
    }

    BenchHome home(QStringLiteral("conversion"));
    home.enter();
    home.installCompanion();
    const QString converter =
        home.writeScript(QStringLiteral("cat-converter"), "#!/bin/sh\nexec cat \"$1\"\n");
    const QString folder = home.makeDir(QStringLiteral("flight logs"));
    FlightLogFolder::addFlightLogs(folder, logs, kLogBytes);
    BenchHome::Settings settings{folder, converter};
    settings.deleteFlightLogAfterConverting = trash;
    home.storeSettings(settings);

    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(
        QStringLiteral("conversion overhead: %1 flight logs of %2 bytes, converter exec cat \"$1\"%3; "
                       "%4 rounds of one run each, "
                       "alternating which goes first; the ratio is the median of the rounds' ratios")
            .arg(logs)
            .arg(kLogBytes)
            .arg(trash ? QStringLiteral(", flight logs moved to the Trash") : QString())
            .arg(repeat));
    SampleSet engine;
    SampleSet engineCpu;
    SampleSet loop;
    SampleSet pairs;  // program / loop within one round, both runs side by side
    for (int i = 0; i < repeat; ++i) {
        const bool engineFirst = i % 2 == 0;
        double roundEngine = 0.0;
        double roundLoop = 0.0;
        for (int turn = 0; turn < 2; ++turn) {
            FlightLogFolder::removeCsvs(folder);
            const bool programTurn = (turn == 0) == engineFirst;
            if (!only.isEmpty() && only != (programTurn ? QLatin1String("program") : QLatin1String("loop"))) {
                continue;
            }
            if (programTurn) {
                const Run run = engineRun(home, folder, logs, trash);
                engine.add(run.seconds);
                engineCpu.add(run.ownCpuSeconds);
                roundEngine = run.seconds;
            } else {
                roundLoop = loopRun(folder, converter, logs).seconds;
                loop.add(roundLoop);
            }
        }
        if (roundEngine > 0 && roundLoop > 0) {
            pairs.add(roundEngine / roundLoop);
            BenchReport::line(QStringLiteral("  round %1: program %2 s, shell loop %3 s")
                                  .arg(i + 1)
                                  .arg(roundEngine, 0, 'f', 3)
                                  .arg(roundLoop, 0, 'f', 3));
        }
    }
    if (!only.isEmpty()) {
        const SampleSet& alone = only == QLatin1String("program") ? engine : loop;
        BenchReport::line(QStringLiteral("  %1 alone: %2 s").arg(only).arg(alone.median(), 0, 'f', 3));
        if (only == QLatin1String("program")) {
            BenchReport::line(QStringLiteral("  program's own CPU: %1 ms per flight log")
                                  .arg(engineCpu.median() * 1e3 / logs, 0, 'f', 3));
        }
        return 0;
    }
    const double engineTime = engine.median();
    const double loopTime = loop.median();
    BenchReport::line(QStringLiteral("  program: first check to last CSV %1 s (%2 ms per flight log, "
                                     "of which %3 ms CPU in the program itself)")
                          .arg(engineTime, 0, 'f', 3)
                          .arg(engineTime * 1e3 / logs, 0, 'f', 3)
                          .arg(engineCpu.median() * 1e3 / logs, 0, 'f', 3));
    BenchReport::line(QStringLiteral("  shell loop: %1 s (%2 ms per flight log)")
                          .arg(loopTime, 0, 'f', 3)
                          .arg(loopTime * 1e3 / logs, 0, 'f', 3));
    BenchReport::ratio(
        QStringLiteral("conversion %1 flight logs%2 / shell loop")
            .arg(logs)
            .arg(trash ? QStringLiteral(" with Trash") : QString()),
        pairs.median(), 1.3,
        QStringLiteral("median program %1 s, median loop %2 s; fastest runs %3 s and %4 s, ratio %5")
            .arg(engineTime, 0, 'f', 3)
            .arg(loopTime, 0, 'f', 3)
            .arg(engine.minimum(), 0, 'f', 3)
            .arg(loop.minimum(), 0, 'f', 3)
            .arg(engine.minimum() / loop.minimum(), 0, 'f', 2));
    return 0;
}

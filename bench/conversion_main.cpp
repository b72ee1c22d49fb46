// Conversion overhead: 1,000 flight logs and a trivial converter
// (exec cat "$1"), from the first check to the last CSV, against a plain
// shell loop that runs the same converter on the same flight logs, one
// /bin/sh -c per flight log; and the program with its converter confined (as
// by default) against the same program with the confinement off.
//
// The three are interleaved in batches (100 flight logs each by default, in
// folders of their own): the confined program converts a batch from its check
// to its last CSV, the unconfined one the same batch, and the shell loop the
// same batch, the one that goes first turning with every batch. A machine
// whose load drifts then slows all alike. The ratios are the totals of the
// program over the loop's and of the confined program over the unconfined
// one; the spread of the latter over the batches is printed too.
//
// Then the confinement's own cost, without a converter: the runner alone
// starting /bin/sh -c 'exit 0', confined (Landlock and the filter), confined
// as where the filter cannot be had (Landlock and a network namespace of its
// own), and not confined, in turn.
//
//   quorvik-bench-conversion [--quick] [--logs N] [--batches N] [--rounds N] [--trash]
//                            [--only program|unconfined|loop] [--runs N] [--spawned]
//
// --spawned starts every run's supervisor with posix_spawn, as where the
// system allows no PID namespace.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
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
#include "SampleSet.h"
#include "Stopwatch.h"
#include "platform/core/ChildProcess.h"
#include "platform/core/Confinement.h"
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
    double program = 0.0;     // the converter confined, as by default
    double programCpu = 0.0;  // the program's own CPU time, its children left out
    double unconfined = 0.0;  // the program with confineConverter off
    double loop = 0.0;
};

// The sides of one batch, in the order of the first batch.
enum class Side { Program, Unconfined, Loop };
const char* sideName(Side side) {
    switch (side) {
        case Side::Program:
            return "program";
        case Side::Unconfined:
            return "unconfined";
        case Side::Loop:
            return "loop";
    }
    return "";
}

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

QString spread(const SampleSet& samples, int decimals, double scale = 1.0) {
    return QStringLiteral("min %1, median %2, max %3")
        .arg(samples.minimum() * scale, 0, 'f', decimals)
        .arg(samples.median() * scale, 0, 'f', decimals)
        .arg(samples.maximum() * scale, 0, 'f', decimals);
}

// The runner alone, a shell that exits at once, in its working folder: the
// cost of the confinement by itself, in turn with the same run unconfined.
void runnerCost(const QString& folder, int runs) {
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    enum Variant { Confined, OwnNetwork, Unconfined, kVariants };
    const char* const names[kVariants] = {
        "confined", "confined with a network namespace instead of the filter", "not confined"};
    SampleSet samples[kVariants];
    for (int i = 0; i < runs; ++i) {
        for (int turn = 0; turn < kVariants; ++turn) {
            const auto variant = static_cast<Variant>((i + turn) % kVariants);
            ProcessRunner::Request request;
            request.program = QStringLiteral("/bin/sh");
            request.arguments = {QStringLiteral("-c"), QStringLiteral("exit 0")};
            request.workingFolder = folderFd;
            if (variant != Unconfined) {
                Confinement::Rules rules;
                rules.writableFolder = folderFd;
                request.confinement = rules;
            }
            Confinement::refuseForTesting(variant == OwnNetwork ? Confinement::Filter : 0);
            Stopwatch stopwatch;
            const auto result = ProcessRunner::run(request, {}, {}, {}, nullptr);
            samples[variant].add(stopwatch.elapsedSeconds());
            if (!result || !result->succeeded() || result->confinement.confined() != (variant == Confined)) {
                BenchReport::line(QStringLiteral("  a run (%1) did not go as planned").arg(names[variant]));
            }
        }
    }
    Confinement::refuseForTesting(0);
    ::close(folderFd);
    BenchReport::line(
        QStringLiteral("confinement alone: the runner starting /bin/sh -c 'exit 0', %1 runs each, "
                       "in turn")
            .arg(runs));
    for (int variant = 0; variant < kVariants; ++variant) {
        BenchReport::line(QStringLiteral("  %1: %2 ms per run")
                              .arg(QLatin1String(names[variant]), spread(samples[variant], 2, 1e3)));
    }
    BenchReport::line(
        QStringLiteral("  confinement adds %1 ms per run at the median (with a network namespace instead of "
                       "the filter: %2 ms)")
            .arg((samples[Confined].median() - samples[Unconfined].median()) * 1e3, 0, 'f', 2)
            .arg((samples[OwnNetwork].median() - samples[Unconfined].median()) * 1e3, 0, 'f', 2));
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
    QString only;  // "program", "unconfined" or "loop": run one side alone, for profiling
    int runs = 0;
    bool spawned = false;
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
        } else if (argument == QLatin1String("--runs") && hasValue) {
            runs = arguments[++i].toInt();
        } else if (argument == QLatin1String("--spawned")) {
            ChildProcess::refuseNamespacesForTesting(true);
            spawned = true;
        } else {
            BenchReport::line(QStringLiteral(
                "usage: quorvik-bench-conversion [--quick] [--logs N] [--batches N] "
                "[--rounds N] [--trash] [--only program|unconfined|loop] [--runs N] [--spawned]"));
            return 2;
        }
    }
    if (rounds <= 0) {
        rounds = quick ? 1 : 3;
    }
    if (runs <= 0) {
        runs = quick ? 100 : 300;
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
                       "exec cat \"$1\"%5; %6 round(s), the program (its converter confined), the same "
                       "unconfined and the shell loop interleaved batch by batch, turning which goes first; "
                       "each run's supervisor %7")
            .arg(logs)
            .arg(kLogBytes)
            .arg(batches)
            .arg(batchSize)
            .arg(trash ? QStringLiteral(", flight logs moved to the Trash") : QString())
            .arg(rounds)
            .arg(spawned ? QStringLiteral("spawned (as where no PID namespace may be made)")
                         : QStringLiteral("in a PID namespace of its own, where this system allows")));

    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false, std::make_shared<ParkedClock>());
    settings.confineConverter = false;
    home.storeSettings(settings);
    QVFolderWatcher unconfinedWatcher(&delegate, false, std::make_shared<ParkedClock>());
    Totals all;
    SampleSet batchRatios;  // confined over unconfined, batch by batch
    double unconfinedCpu = 0.0;
    for (int round = 0; round < rounds; ++round) {
        Totals totals;
        for (int b = 0; b < batches; ++b) {
            double confinedTime = 0.0;
            double unconfinedTime = 0.0;
            for (int turn = 0; turn < 3; ++turn) {
                const auto side = static_cast<Side>((round + b + turn) % 3);
                if (!only.isEmpty() && only != QLatin1String(sideName(side))) {
                    continue;
                }
                FlightLogFolder::removeCsvs(folders[b]);
                switch (side) {
                    case Side::Program:
                        confinedTime = programRun(watcher, folders[b], batchSize, trash, &totals.programCpu);
                        totals.program += confinedTime;
                        break;
                    case Side::Unconfined:
                        unconfinedTime =
                            programRun(unconfinedWatcher, folders[b], batchSize, trash, &unconfinedCpu);
                        totals.unconfined += unconfinedTime;
                        break;
                    case Side::Loop:
                        totals.loop += loopRun(folders[b], converter, batchSize);
                        break;
                }
            }
            if (confinedTime > 0.0 && unconfinedTime > 0.0) {
                batchRatios.add(confinedTime / unconfinedTime);
            }
        }
        BenchReport::line(QStringLiteral("  round %1: program %2 s, unconfined %3 s, shell loop %4 s")
                              .arg(round + 1)
                              .arg(totals.program, 0, 'f', 3)
                              .arg(totals.unconfined, 0, 'f', 3)
                              .arg(totals.loop, 0, 'f', 3));
        all.program += totals.program;
        all.programCpu += totals.programCpu;
        all.unconfined += totals.unconfined;
        all.loop += totals.loop;
    }
    const int converted = logs * rounds;
    BenchReport::line(
        QStringLiteral("  program: first check to last CSV %1 ms per flight log, of which %2 ms CPU "
                       "in the program itself")
            .arg(perLog(all.program, converted), perLog(all.programCpu, converted)));
    BenchReport::line(QStringLiteral("  unconfined: %1 ms per flight log, of which %2 ms CPU in the program")
                          .arg(perLog(all.unconfined, converted), perLog(unconfinedCpu, converted)));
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
    BenchReport::ratio(QStringLiteral("conversion confined / unconfined"), all.program / all.unconfined, 1.05,
                       QStringLiteral("confined %1 s, unconfined %2 s; per batch of %3: %4")
                           .arg(all.program, 0, 'f', 3)
                           .arg(all.unconfined, 0, 'f', 3)
                           .arg(batchSize)
                           .arg(spread(batchRatios, 3)));
    runnerCost(home.makeDir(QStringLiteral("runner")), runs);
    return 0;
}

// A large folder: 50,000 flight logs already converted (their CSVs beside
// them), as a folder looks after a few seasons of flying.
//
//   quorvik-bench-large [--quick] [--logs N] [--rounds N] [--drops N] [--memory-sizes N,N]
//   quorvik-bench-large --make FOLDER N        fill a folder with N converted logs and stop
//   quorvik-bench-large --check-once FOLDER    one check of the folder (for strace), then stop
//
// 1. One check of the folder (from the check to the last thing it queued
//    having run) against a shell loop that tests each flight log's CSV with
//    `[ -e ]`, alternating which goes first; each round's ratio.
// 2. Drop to CSV with the folder full, against the same drop into an empty
//    folder: two instances of the program (offscreen, the tray shell loaded)
//    side by side, a real DJI record dropped into each in turn, alternating
//    which goes first; each pair's ratio.
// 3. Memory: the resident size of the program (with the tray shell, and the
//    engine alone) watching a folder of 20,000 and of 50,000 converted logs,
//    sampled over a minute of checks every 5 s, and its start-up CPU time.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <memory>
#include <thread>
#include <vector>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogDrop.h"
#include "FlightLogFolder.h"
#include "ParkedClock.h"
#include "ProcessStats.h"
#include "RunningProgram.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "platform/core/ProcessRunner.h"
#include "watcher/QVFolderWatcher.h"

namespace {

using namespace std::chrono_literals;

// The first two targets are ratios: a check may take half as long as the shell loop, and a drop
// into the full folder 1.2 times as long as one into the empty folder.
constexpr double kCheckTarget = 0.5;
constexpr double kDropTarget = 1.2;
// Compared with the highest resident size sampled after start-up, not with the peak, which is only
// printed.
constexpr double kMemoryTargetMiB = 40.0;
// Longer than the 60 s polling interval that dropCost gives its programs, so a drop that is only
// found by the next poll still counts as converted.
constexpr double kDropDeadline = 75.0;
// dropCost waits for half of this, 0.6 s, between one drop and the next, whichever folder they go
// to.
constexpr double kProgramDropSpacing = 1.2;
constexpr double kStartDeadline = 600.0;
// The program has settled when its CPU time grew by less than this in a second.
constexpr double kQuietCpu = 0.01;

// For each flight log whose CSV is missing, its name: what a check must find.
const char* const kShellCheck =
    "for f in \"$1\"/DJIFlightRecord*.txt; do\n"
    "  [ -e \"${f%.txt}_DPT.csv\" ] || echo \"$f\"\n"
    "done\n";

// For example, 51200 KiB gives "50.0 MiB".
QString mebibytes(qint64 kib) {
    return QString::number(static_cast<double>(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

QString ms(double seconds) {
    return QString::number(seconds * 1e3, 'f', 1) + QStringLiteral(" ms");
}

QString spreadMs(const SampleSet& samples) {
    return QStringLiteral("median %1 (min %2, max %3)")
        .arg(ms(samples.median()), ms(samples.minimum()), ms(samples.maximum()));
}

// Writes the converter into the given home and returns its path. As it copies its input unchanged,
// a finished CSV has exactly the size of its flight log, and dropCost relies on that to tell when
// a CSV is complete.
QString converterIn(const BenchHome& home) {
    return home.writeScript(QStringLiteral("cat-converter"), "#!/bin/sh\nexec cat \"$1\"\n");
}

// One check, from its start until everything it queued has run.
double timedCheck(QVFolderWatcher& watcher, double* cpu = nullptr) {
    const double cpuBefore = ProcessStats::ownCpuSeconds();
    Stopwatch stopwatch;
    watcher.checkFolderForChanges();
    // The scan is waited for before the queue, because it is what fills the queue: asked too
    // early, the queue could be empty while operations were still to come.
    watcher.waitForScanToFinish();
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    // Taken before the CPU reading below, so that reading is not part of the measured time.
    const double seconds = stopwatch.elapsedSeconds();
    if (cpu) {
        *cpu = ProcessStats::ownCpuSeconds() - cpuBefore;
    }
    return seconds;
}

// Returns the wall time of the whole shell run, its start included. The word "check" in the
// arguments becomes $0 of the script, which makes the folder $1.
double timedShellCheck(const QString& folder) {
    QByteArray missing;
    QString error;
    Stopwatch stopwatch;
    const auto termination = ProcessRunner::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QString::fromLatin1(kShellCheck), QStringLiteral("check"), folder}, {},
        [&missing](const QByteArray& chunk) { missing += chunk; }, {}, &error);
    const double seconds = stopwatch.elapsedSeconds();
    // Each log in the folder has its CSV, so the loop should print nothing, and any output counts
    // as a failed run. That includes a folder without flight logs, where the pattern stays as it
    // is and gets echoed. The time is returned all the same; only a line is printed.
    if (!termination || !termination->succeeded() || !missing.isEmpty()) {
        BenchReport::line(QStringLiteral("the shell loop did not run as expected (%1)").arg(error));
    }
    return seconds;
}

// The watcher runs inside this process, so the home is entered and the settings are stored before
// it is created. With folder notifications off, the check that is timed is the one timedCheck
// starts itself.
int checkOnce(const QString& folder) {
    BenchHome home(QStringLiteral("large-check"));
    home.enter();
    home.installCompanion();
    home.storeSettings(BenchHome::watching(folder, converterIn(home)));
    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false, std::make_shared<ParkedClock>(),
                            QVFolderWatcher::FolderNotifications::Off);
    const double seconds = timedCheck(watcher);
    BenchReport::line(QStringLiteral("checked %1 in %2").arg(folder, ms(seconds)));
    return 0;
}

// A check against the shell loop.
void checkCost(BenchHome& home, const QString& folder, int logs, int rounds) {
    home.storeSettings(BenchHome::watching(folder, converterIn(home)));
    BenchDelegate delegate;
    // Read before the watcher exists, so the later figure shows what the watcher and its checks
    // have added.
    const qint64 residentBefore = ProcessStats::residentKiB();
    QVFolderWatcher watcher(&delegate, false, std::make_shared<ParkedClock>(),
                            QVFolderWatcher::FolderNotifications::Off);
    // Warm the caches the same way for both; the program's first check also
    // meets every flight log for the first time.
    double firstCpu = 0.0;
    // Reported on its own line and kept out of the samples, as are the results of the shell run
    // that follows.
    const double first = timedCheck(watcher, &firstCpu);
    timedShellCheck(folder);
    SampleSet checks;
    SampleSet checkCpu;
    SampleSet loops;
    SampleSet ratios;
    // Going second can profit from what the other has just brought into the caches, so the order
    // changes every round. With 7 rounds the watcher goes first in four and the shell loop in
    // three.
    for (int round = 0; round < rounds; ++round) {
        double check = 0.0;
        double cpu = 0.0;
        double loop = 0.0;
        if (round % 2 == 0) {
            check = timedCheck(watcher, &cpu);
            loop = timedShellCheck(folder);
        } else {
            loop = timedShellCheck(folder);
            check = timedCheck(watcher, &cpu);
        }
        checks.add(check);
        checkCpu.add(cpu);
        loops.add(loop);
        // Formed within a round, so both times come from nearly the same moment: 0.2 s against 0.5
        // s gives 0.4, which is under the target.
        ratios.add(check / loop);
    }
    BenchReport::line(QStringLiteral("  first check: %1, %2 CPU").arg(ms(first), ms(firstCpu)));
    BenchReport::line(QStringLiteral("  check of %1 converted flight logs: %2, CPU %3; shell loop %4")
                          .arg(logs)
                          .arg(spreadMs(checks), spreadMs(checkCpu), spreadMs(loops)));
    // One more than the number of rounds, because the first check ran too: 8 checks for 7 rounds.
    BenchReport::line(
        QStringLiteral("  resident memory of this process: %1 before the watcher, %2 after %3 checks")
            .arg(mebibytes(residentBefore), mebibytes(ProcessStats::residentKiB()))
            .arg(rounds + 1));
    BenchReport::spread(QStringLiteral("check of %1 converted flight logs / shell [ -e ] loop").arg(logs),
                        ratios, kCheckTarget,
                        QStringLiteral("%1 against %2").arg(ms(checks.median()), ms(loops.median())));
    watcher.setEnabled(false);
}

// A home of its own for one instance of the program, watching the folder.
std::unique_ptr<BenchHome> programHome(const QString& folder, qint64 interval) {
    // The interval is in seconds and stored as given. The caller keeps the returned home for as
    // long as the program runs, since its settings and the converter script live there.
    auto home = std::make_unique<BenchHome>(QStringLiteral("large-program"));
    home->installCompanion();
    WatcherSettings settings = BenchHome::watching(folder, converterIn(*home));
    settings.folderPollingInterval = interval;
    home->storeSettings(settings);
    return home;
}

// Drop to CSV, the folder full against an empty one.
bool dropCost(BenchHome& home, const QString& fullFolder, int logs, int drops) {
    // Sorted by name, so the records are used in the same order in every run. They are read into
    // memory here, which keeps reading the fixtures out of the drop times.
    const QDir fixtures(QStringLiteral(QUORVIK_FIXTURES_DIR));
    std::vector<QByteArray> contents;
    for (const QString& name : fixtures.entryList({"DJIFlightRecord*.txt"}, QDir::Files, QDir::Name)) {
        contents.push_back(FlightLogDrop::readAll(fixtures.filePath(name)));
    }
    // Besides reporting the problem, this protects the drop loop, which picks a record with a
    // remainder by contents.size() and would divide by zero.
    if (contents.empty()) {
        BenchReport::line(QStringLiteral("no DJI flight records in %1").arg(fixtures.path()));
        return false;
    }
    const QString emptyFolder = home.makeDir(QStringLiteral("empty"));
    const QString beside = home.makeDir(QStringLiteral("beside"));
    // Index 0 is the full folder and index 1 the empty one, here and in homes, programs, seconds
    // and times.
    const QString folders[2] = {fullFolder, emptyFolder};
    // Declared before the programs, so on every way out of the function the programs are destroyed
    // before the homes they use.
    std::unique_ptr<BenchHome> homes[2] = {programHome(fullFolder, 60), programHome(emptyFolder, 60)};
    std::unique_ptr<RunningProgram> programs[2];
    Stopwatch started;
    for (int side = 0; side < 2; ++side) {
        programs[side] = std::make_unique<RunningProgram>(
            QStringLiteral(QUORVIK_BUDDY_BINARY), RunningProgram::offscreen(homes[side]->environment()));
        if (!programs[side]->start()) {
            BenchReport::line(QStringLiteral("could not start %1").arg(QStringLiteral(QUORVIK_BUDDY_BINARY)));
            return false;
        }
    }
    // The first check comes a second after the start: the programs have
    // settled once it is over.
    std::this_thread::sleep_for(2s);
    // Dropping before the first check is over would mix its cost into the drop times. Here a
    // program that does not settle ends the step, as its times could not be compared.
    for (const auto& program : programs) {
        if (!program->waitUntilQuiet(1.0, kQuietCpu, kStartDeadline)) {
            BenchReport::line(QStringLiteral("the program did not settle within %1 s").arg(kStartDeadline));
            return false;
        }
    }
    // The time until both were quiet, counted from before the first launch. It includes the fixed
    // 2 s sleep, so it is an upper bound for the full folder and not its exact start-up time.
    const double settled = started.elapsedSeconds();
    BenchReport::line(
        QStringLiteral("  program (tray shell, offscreen) with %1 converted flight logs: settled "
                       "%2 s after its start, %3 CPU, resident %4 (peak %5); with an empty "
                       "folder %6 CPU, resident %7")
            .arg(logs)
            .arg(settled, 0, 'f', 1)
            .arg(ms(programs[0]->cpuSeconds()), mebibytes(programs[0]->residentKiB()),
                 mebibytes(programs[0]->peakResidentKiB()), ms(programs[1]->cpuSeconds()),
                 mebibytes(programs[1]->residentKiB())));

    SampleSet times[2];
    SampleSet ratios;
    Stopwatch sinceDrop;
    for (int i = 0; i < drops; ++i) {
        // The kind of drop and the record each cycle with i, but both folders get the same kind,
        // record and name, so a pair differs only in the folder.
        const auto kind = static_cast<FlightLogDrop::Kind>(i % FlightLogDrop::kKinds);
        const QByteArray& content = contents[static_cast<std::size_t>(i) % contents.size()];
        // The number is padded to three digits, so drop 7 is DJIFlightRecord_drop_007.txt. The
        // clean-up at the end builds the same names again, and the two have to stay alike.
        const QString name = QStringLiteral("DJIFlightRecord_drop_%1.txt").arg(i, 3, 10, QChar('0'));
        double seconds[2] = {0.0, 0.0};
        for (int turn = 0; turn < 2; ++turn) {
            // Drop 0 goes to the full folder first, drop 1 to the empty one first, and so on, so
            // neither always goes second.
            const int side = (turn + i) % 2;
            // Each program's drops come a user's pace apart.
            while (sinceDrop.elapsedSeconds() < kProgramDropSpacing / 2) {
                std::this_thread::sleep_for(5ms);
            }
            // Started before the drop, so the time to put the file in place counts as well. The
            // other stopwatch, sinceDrop, only keeps the pace.
            Stopwatch since;
            sinceDrop.restart();
            FlightLogDrop::drop(folders[side], beside, name, content, kind);
            // The CSV counts as finished at the size of the record, so one that is still being
            // written is not taken for a result. A negative time means that the deadline passed.
            seconds[side] = FlightLogDrop::waitFor(
                since, {{FlightLogDrop::csvOf(folders[side], name), content.size()}}, kDropDeadline);
            if (seconds[side] < 0) {
                BenchReport::line(QStringLiteral("  drop %1: no CSV within %2 s in the %3 folder")
                                      .arg(i)
                                      .arg(kDropDeadline)
                                      .arg(side == 0 ? QStringLiteral("full") : QStringLiteral("empty")));
                // Skips the clean-up below. main then returns 1 without the memory step, so the
                // folder with the leftover drops is not measured.
                return false;
            }
        }
        times[0].add(seconds[0]);
        times[1].add(seconds[1]);
        // One ratio per pair: 0.33 s in the full folder against 0.30 s in the empty one gives 1.1,
        // within the target.
        ratios.add(seconds[0] / seconds[1]);
    }
    BenchReport::line(
        QStringLiteral("  drop to CSV: with %1 converted flight logs %2; into an empty folder %3")
            .arg(logs)
            .arg(spreadMs(times[0]), spreadMs(times[1])));
    BenchReport::line(QStringLiteral("  program with %1 converted flight logs after the drops: resident %2 "
                                     "(peak %3), CPU %4 in all")
                          .arg(logs)
                          .arg(mebibytes(programs[0]->residentKiB()),
                               mebibytes(programs[0]->peakResidentKiB()), ms(programs[0]->cpuSeconds())));
    BenchReport::spread(
        QStringLiteral("drop to CSV with %1 converted flight logs / into an empty folder").arg(logs), ratios,
        kDropTarget,
        QStringLiteral("medians %1 against %2").arg(ms(times[0].median()), ms(times[1].median())));
    // The drops leave the folder as it was.
    for (int i = 0; i < drops; ++i) {
        const QString name = QStringLiteral("DJIFlightRecord_drop_%1.txt").arg(i, 3, 10, QChar('0'));
        QFile::remove(fullFolder + u'/' + name);
        QFile::remove(FlightLogDrop::csvOf(fullFolder, name));
    }
    return true;
}

// Resident memory over a minute of checks every 5 s.
void memory(const QString& folder, int logs, double seconds) {
    // One program with its readings. The program is declared after its home and is therefore
    // destroyed before it.
    struct Side {
        QString label;
        QString binary;
        std::unique_ptr<BenchHome> home;
        std::unique_ptr<RunningProgram> program;
        double startCpu = 0.0;
        double settledAfter = 0.0;
        qint64 settledKiB = 0;
        qint64 highestKiB = 0;
    };
    Side sides[2];
    sides[0].label = QStringLiteral("with the tray shell");
    sides[0].binary = QStringLiteral(QUORVIK_BUDDY_BINARY);
    sides[1].label = QStringLiteral("engine only");
    sides[1].binary = QStringLiteral(QUORVIK_ENGINE_HOST_BINARY);
    Stopwatch started;
    for (Side& side : sides) {
        // The interval of 5 s is also written out in the report text below, so the two have to
        // change together.
        side.home = programHome(folder, 5);
        side.program = std::make_unique<RunningProgram>(side.binary,
                                                        RunningProgram::offscreen(side.home->environment()));
        if (!side.program->start()) {
            BenchReport::line(QStringLiteral("could not start %1").arg(side.binary));
            return;
        }
    }
    std::this_thread::sleep_for(2s);
    // Unlike in dropCost, a program that does not settle in time is still measured. The sides are
    // waited for in turn, so the settling time of the second includes the wait for the first and
    // cannot be the smaller one.
    for (Side& side : sides) {
        side.program->waitUntilQuiet(1.0, kQuietCpu, kStartDeadline);
        side.settledAfter = started.elapsedSeconds();
        side.startCpu = side.program->cpuSeconds();
        side.settledKiB = side.program->residentKiB();
    }
    Stopwatch sampling;
    // Four samples a second, about 20 between two checks, catch memory that is held only while a
    // check runs. Both programs are sampled in the same pass, so they are compared under the same
    // conditions.
    while (sampling.elapsedSeconds() < seconds) {
        for (Side& side : sides) {
            side.highestKiB = std::max(side.highestKiB, side.program->residentKiB());
        }
        std::this_thread::sleep_for(250ms);
    }
    for (Side& side : sides) {
        // Read once more after the last sample; the larger of this and the highest sample is held
        // to the target. The peak also covers start-up, so it is printed but not compared.
        const qint64 now = side.program->residentKiB();
        const qint64 peak = side.program->peakResidentKiB();
        BenchReport::line(
            QStringLiteral("  %1 converted flight logs, %2: start-up %3 CPU (settled after %4 s), "
                           "resident %5 then; over %6 s of checks every 5 s: highest %7, at the "
                           "end %8, peak %9")
                .arg(logs)
                .arg(side.label, ms(side.startCpu))
                .arg(side.settledAfter, 0, 'f', 1)
                .arg(mebibytes(side.settledKiB))
                .arg(seconds, 0, 'f', 0)
                .arg(mebibytes(side.highestKiB), mebibytes(now), mebibytes(peak)));
        BenchReport::share(
            QStringLiteral("resident memory with %1 converted flight logs, %2").arg(logs).arg(side.label),
            static_cast<double>(std::max(side.highestKiB, now)) / 1024.0, kMemoryTargetMiB,
            QStringLiteral("MiB"));
        side.program->stop();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    // The two special modes are handled before the options and need their exact number of
    // arguments; with one missing, the option loop below prints the usage line. value(0) gives an
    // empty string when there are no arguments, so no separate test is needed.
    if (arguments.value(0) == QLatin1String("--make") && arguments.size() == 3) {
        FlightLogFolder::addConvertedFlightLogs(arguments[1], arguments[2].toInt());
        return 0;
    }
    if (arguments.value(0) == QLatin1String("--check-once") && arguments.size() == 2) {
        return checkOnce(arguments[1]);
    }
    int logs = 50000;
    int rounds = 7;
    int drops = 15;
    double memorySeconds = 60.0;
    QList<int> memorySizes{20000, 50000};
    // Options apply from left to right, so "--quick --rounds 5" runs 5 rounds, while the other
    // order ends with 3.
    for (int i = 0; i < arguments.size(); ++i) {
        // An option that needs a number but comes last matches no branch and leads to the usage
        // line, so ++i never runs past the end.
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == QLatin1String("--quick")) {
            rounds = 3;
            drops = 7;
            memorySeconds = 20.0;
            memorySizes = {50000};
        } else if (arguments[i] == QLatin1String("--logs") && hasValue) {
            logs = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--rounds") && hasValue) {
            rounds = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--drops") && hasValue) {
            drops = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--memory-sizes") && hasValue) {
            memorySizes.clear();
            // Empty parts are skipped, so "20000,,50000" gives two sizes.
            for (const QString& size : arguments[++i].split(u',', Qt::SkipEmptyParts)) {
                memorySizes.append(size.toInt());
            }
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-large [--quick] [--logs N] [--rounds N] "
                               "[--drops N] [--memory-sizes N,N]"));
            return 2;
        }
    }

    // Entered before anything is stored, because checkCost runs its watcher in this process and
    // that watcher has to find the settings of this home.
    BenchHome home(QStringLiteral("large"));
    home.enter();
    home.installCompanion();
    const QString folder = home.makeDir(QStringLiteral("flight logs"));
    Stopwatch making;
    FlightLogFolder::addConvertedFlightLogs(folder, logs);
    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(
        QStringLiteral("a large folder: %1 flight logs with their CSVs (made in %2 s); %3 rounds "
                       "of checks, %4 drops each side")
            .arg(logs)
            .arg(making.elapsedSeconds(), 0, 'f', 1)
            .arg(rounds)
            .arg(drops));

    checkCost(home, folder, logs, rounds);
    // A failed drop step ends the run here, because the memory step may use the same folder and
    // needs it without leftover drops.
    if (!dropCost(home, folder, logs, drops)) {
        return 1;
    }
    for (const int size : memorySizes) {
        // The folder from the earlier steps is used again when the size matches, which works
        // because dropCost has removed its drops. With the defaults, 20,000 logs get a folder of
        // their own and 50,000 reuse the first.
        const QString sized =
            size == logs ? folder : home.makeDir(QStringLiteral("flight logs %1").arg(size));
        if (size != logs) {
            FlightLogFolder::addConvertedFlightLogs(sized, size);
        }
        memory(sized, size, memorySeconds);
    }
    return 0;
}

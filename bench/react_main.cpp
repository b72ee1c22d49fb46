// Drop to CSV: how soon a flight log dropped into the watched folder becomes
// its CSV, at the default one-minute interval, side by side with an
// `inotifywait -m -e close_write,moved_to` loop that runs the same converter
// on each flight log it hears of. A second such loop starts the converter the
// way the program's script does, through a /bin/sh of its own that starts it
// and waits for it: the same processes per flight log as the program, which
// tells the program's own share from the cost of the shell. Then 1,000 flight
// logs copied in at once, in rounds that alternate which side goes first: how
// many checks the program made and how long it and the first loop took.
//
//   quorvik-bench-react [--quick] [--drops N] [--batch N] [--batch-rounds N]
//
// Drops are made as copiers make them, in turn: copied beside the folder and
// moved in, written under a temporary name in the folder and renamed, and
// copied in place. The records are the real DJI flight records of the
// fixtures folder (QUORVIK_FIXTURES_DIR).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "BenchDelegate.h"
#include "BenchHome.h"
#include "BenchMachine.h"
#include "BenchReport.h"
#include "FlightLogDrop.h"
#include "InotifyLoop.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "watcher/QVFolderWatcher.h"

namespace {

using namespace std::chrono_literals;

constexpr double kDropDeadline = 75.0;       // past the interval: the safety net would have come
constexpr double kProgramDropSpacing = 1.2;  // a user's drops, not a burst

// The sides of the drop runs, in the order of their folders.
enum Side { Program, Loop, ShellLoop, kSides };

const char* sideName(int side) {
    switch (side) {
        case Program:
            return "program";
        case Loop:
            return "inotifywait loop";
        case ShellLoop:
            return "inotifywait loop through /bin/sh";
    }
    return "";
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size()))) - 1;
    return values.at(std::min(index, values.size() - 1));
}

QString ms(double seconds) {
    return QString::number(seconds * 1e3, 'f', 1) + QStringLiteral(" ms");
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    int drops = 50;
    int batch = 1000;
    int batchRounds = 3;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--quick")) {
            drops = 21;
            batchRounds = 1;
        } else if (arguments[i] == QLatin1String("--drops") && i + 1 < arguments.size()) {
            drops = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--batch") && i + 1 < arguments.size()) {
            batch = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--batch-rounds") && i + 1 < arguments.size()) {
            batchRounds = arguments[++i].toInt();
        } else {
            BenchReport::line(QStringLiteral(
                "usage: quorvik-bench-react [--quick] [--drops N] [--batch N] [--batch-rounds N]"));
            return 2;
        }
    }

    QStringList records;
    const QDir fixtures(QStringLiteral(QUORVIK_FIXTURES_DIR));
    for (const QString& name : fixtures.entryList({"DJIFlightRecord*.txt"}, QDir::Files, QDir::Name)) {
        records.append(FlightLogDrop::readAll(fixtures.filePath(name)).isEmpty() ? QString()
                                                                                 : fixtures.filePath(name));
    }
    records.removeAll(QString());
    if (records.isEmpty()) {
        BenchReport::line(QStringLiteral("no DJI flight records in %1").arg(fixtures.path()));
        return 1;
    }
    std::vector<QByteArray> contents;
    for (const QString& record : records) {
        contents.push_back(FlightLogDrop::readAll(record));
    }

    BenchHome home(QStringLiteral("react"));
    home.enter();
    home.installCompanion();
    const QString converter = home.writeScript(QStringLiteral("converter"), "#!/bin/sh\nexec cat \"$1\"\n");
    // What the program's conversion script does: a shell of its own that
    // starts the converter and waits for it.
    const QString shellStep = home.writeScript(QStringLiteral("shell-step"), "#!/bin/sh\n\"$1\" \"$2\"\n");
    const QString programFolder = home.makeDir(QStringLiteral("program"));
    const QString loopFolder = home.makeDir(QStringLiteral("loop"));
    const QString shellLoopFolder = home.makeDir(QStringLiteral("shell-loop"));
    const QString folders[kSides] = {programFolder, loopFolder, shellLoopFolder};
    const QString beside = home.makeDir(QStringLiteral("beside"));
    WatcherSettings settings = BenchHome::watching(programFolder, converter);
    settings.folderPollingInterval = 60;
    home.storeSettings(settings);

    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(QStringLiteral("drop to CSV: %1 drops of %2 real DJI flight records each side, a check "
                                     "interval of 60 s, converter `exec cat \"$1\"`")
                          .arg(drops)
                          .arg(records.size()));

    // The references: what a user would set up instead, and the same with
    // the converter started through a shell as the program's script does.
    InotifyLoop loop(loopFolder, QStringLiteral("\"$2\" \"$1/$f\""), {converter});
    InotifyLoop shellLoop(shellLoopFolder, QStringLiteral("/bin/sh \"$3\" \"$2\" \"$1/$f\""),
                          {converter, shellStep});
    if (!loop.start(home.environment()) || !shellLoop.start(home.environment())) {
        BenchReport::line(QStringLiteral("inotifywait did not start watching: is inotify-tools installed?"));
        return 1;
    }

    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false);  // the real clock, polling loop and notifications
    while (delegate.checks() < 1) {
        std::this_thread::sleep_for(10ms);
    }
    watcher.waitForScanToFinish();

    std::vector<double> times[kSides];
    std::vector<std::vector<double>> programByKind(3);
    std::vector<double> toCheck;  // drop to the check it made due, on the program's side
    const qint64 checksBefore = delegate.checks();
    // The check at start counts as a drop: the first drop, too, comes as
    // long after it as a user's drops come after each other.
    Stopwatch sinceProgramDrop;
    for (int i = 0; i < drops; ++i) {
        const auto how = static_cast<FlightLogDrop::Kind>(i % FlightLogDrop::kKinds);
        const QByteArray& content = contents[static_cast<std::size_t>(i) % contents.size()];
        const QString name = QStringLiteral("DJIFlightRecord_drop_%1.txt").arg(i, 3, 10, QChar('0'));
        while (sinceProgramDrop.elapsedSeconds() < kProgramDropSpacing) {
            std::this_thread::sleep_for(5ms);
        }
        // Which side goes first turns with every drop, and differs between
        // drops of the same kind.
        for (int turn = 0; turn < kSides; ++turn) {
            const int side = (i + i / 3 + turn) % kSides;
            const bool isProgram = side == Program;
            const QString& folder = folders[side];
            Stopwatch since;
            if (isProgram) {
                sinceProgramDrop.restart();
            }
            const qint64 checks = delegate.checks();
            double checkedAfter = -1.0;
            FlightLogDrop::drop(folder, beside, name, content, how);
            const double seconds = FlightLogDrop::waitFor(
                since, {{FlightLogDrop::csvOf(folder, name), content.size()}}, kDropDeadline, [&] {
                    if (checkedAfter < 0 && delegate.checks() > checks) {
                        checkedAfter = since.elapsedSeconds();
                    }
                });
            if (isProgram && checkedAfter >= 0) {
                toCheck.push_back(checkedAfter);
            }
            if (seconds < 0) {
                BenchReport::line(QStringLiteral("  drop %1 (%2): no CSV within %3 s on the side of the %4")
                                      .arg(i)
                                      .arg(QString::fromLatin1(FlightLogDrop::kindName(how)))
                                      .arg(kDropDeadline)
                                      .arg(QString::fromLatin1(sideName(side))));
                return 1;
            }
            times[side].push_back(seconds);
            if (isProgram) {
                programByKind[static_cast<std::size_t>(how)].push_back(seconds);
            }
        }
    }
    const qint64 dropChecks = delegate.checks() - checksBefore;
    const double programMedian = percentile(times[Program], 0.5);
    const double referenceMedian = percentile(times[Loop], 0.5);
    const double shellReferenceMedian = percentile(times[ShellLoop], 0.5);
    const double programP95 = percentile(times[Program], 0.95);
    for (int side = 0; side < kSides; ++side) {
        BenchReport::line(QStringLiteral("  %1: median %2, 95th percentile %3, slowest %4")
                              .arg(QString::fromLatin1(sideName(side)))
                              .arg(ms(percentile(times[side], 0.5)), ms(percentile(times[side], 0.95)),
                                   ms(percentile(times[side], 1.0))));
    }
    BenchReport::line(QStringLiteral("  program: %1 checks for %2 drops").arg(dropChecks).arg(drops));
    if (!toCheck.empty()) {
        BenchReport::line(QStringLiteral("  program, drop to its check: median %1, 95th percentile %2")
                              .arg(ms(percentile(toCheck, 0.5)), ms(percentile(toCheck, 0.95))));
    }
    for (std::size_t kind = 0; kind < programByKind.size(); ++kind) {
        if (!programByKind[kind].empty()) {
            BenchReport::line(
                QStringLiteral("  program, %1: median %2 of %3")
                    .arg(QString::fromLatin1(FlightLogDrop::kindName(static_cast<FlightLogDrop::Kind>(kind))))
                    .arg(ms(percentile(programByKind[kind], 0.5)))
                    .arg(programByKind[kind].size()));
        }
    }

    // A card's worth at once: every flight log copied in place, one after
    // the other, into each folder in turn, the side that goes first turning
    // with every round.
    SampleSet batchSeconds[2];
    SampleSet batchRatios;
    SampleSet batchChecks;
    for (int round = 0; round < batchRounds; ++round) {
        double seconds[2] = {0.0, 0.0};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (turn + round) % 2;  // Program or Loop
            const bool isProgram = side == Program;
            const QString& folder = folders[side];
            while (isProgram && sinceProgramDrop.elapsedSeconds() < kProgramDropSpacing) {
                std::this_thread::sleep_for(5ms);
            }
            std::vector<std::pair<QString, qint64>> csvs;
            const qint64 checks = delegate.checks();
            Stopwatch since;
            for (int i = 0; i < batch; ++i) {
                const QByteArray& content = contents[static_cast<std::size_t>(i) % contents.size()];
                const QString name =
                    QStringLiteral("DJIFlightRecord_batch_%1_%2.txt").arg(round).arg(i, 4, 10, QChar('0'));
                FlightLogDrop::drop(folder, beside, name, content, FlightLogDrop::Kind::CopiedInPlace);
                csvs.emplace_back(FlightLogDrop::csvOf(folder, name), content.size());
            }
            seconds[side] = FlightLogDrop::waitFor(since, csvs, 1200.0);
            if (isProgram) {
                watcher.waitForScanToFinish();
                batchChecks.add(static_cast<double>(delegate.checks() - checks));
                sinceProgramDrop.restart();
            }
        }
        batchSeconds[0].add(seconds[0]);
        batchSeconds[1].add(seconds[1]);
        batchRatios.add(seconds[0] / seconds[1]);
    }
    BenchReport::line(
        QStringLiteral("  %1 flight logs copied in at once, %2 round(s): program median %3 s (min "
                       "%4, max %5) in %6 checks (median), inotifywait loop median %7 s")
            .arg(batch)
            .arg(batchRounds)
            .arg(batchSeconds[0].median(), 0, 'f', 2)
            .arg(batchSeconds[0].minimum(), 0, 'f', 2)
            .arg(batchSeconds[0].maximum(), 0, 'f', 2)
            .arg(batchChecks.median())
            .arg(batchSeconds[1].median(), 0, 'f', 2));

    BenchReport::ratio(QStringLiteral("drop to CSV, median, program / inotifywait loop"),
                       programMedian / referenceMedian, 1.2,
                       QStringLiteral("%1 against %2").arg(ms(programMedian), ms(referenceMedian)));
    BenchReport::line(
        QStringLiteral("  program / inotifywait loop through /bin/sh, medians: %1 (%2 against %3)")
            .arg(programMedian / shellReferenceMedian, 0, 'f', 2)
            .arg(ms(programMedian), ms(shellReferenceMedian)));
    BenchReport::share(QStringLiteral("drop to CSV, median"), programMedian, 1.0, QStringLiteral("s"));
    BenchReport::share(QStringLiteral("drop to CSV, 95th percentile"), programP95, 2.0, QStringLiteral("s"));
    BenchReport::spread(QStringLiteral("%1 flight logs at once, program / inotifywait loop").arg(batch),
                        batchRatios, 1.1, QStringLiteral("%1 checks (median)").arg(batchChecks.median()));

    watcher.setEnabled(false);
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    return 0;
}

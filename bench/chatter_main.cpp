// Converter chatter: what a converter that writes about 80,000 short lines to
// its standard error (as DJIParseTxt does on a real record, each line a write
// of its own) costs the program.
//
//   quorvik-bench-chatter [--quick] [--rounds N] [--drops N] [--batch N] [--record NAME]
//
// 1. The program's own CPU time per conversion (getrusage of its own threads,
//    its children left out) with the chatter captured, against the same
//    conversion with the converter's standard error thrown away (/dev/null)
//    before it reaches the program. The two alternate, round by round, over
//    the real DJI records of the fixtures folder; the ratio of each round
//    gives the minimum, median and maximum.
// 2. Drop to CSV of the chattiest record (DJIFlightRecord.txt by default) into
//    the watched folder, side by side with two `inotifywait` loops that run the
//    same converter, its standard error going to /dev/null in one and appended
//    to a file in the other, turning which side goes first.
// 3. A card's worth at once (200 flight logs, the real records in turn)
//    copied into each folder, one side after the other, with the same three.
//
// The converter is a copy of tests/converters/chatter.sh (QUORVIK_CONVERTERS_DIR).

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include "InotifyLoop.h"
#include "ParkedClock.h"
#include "ProcessStats.h"
#include "SampleSet.h"
#include "Stopwatch.h"
#include "watcher/QVFolderWatcher.h"

namespace {

using namespace std::chrono_literals;

constexpr double kCpuTarget = 1.5;
constexpr double kDropTarget = 1.1;
constexpr double kDropDeadline = 75.0;       // past the interval: the safety net would have come
constexpr double kProgramDropSpacing = 1.2;  // a user's drops, not a burst

// The voluntary context switches of this process so far, all its threads:
// each is a sleep, so each is a wake-up.
qint64 ownWakeUps() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

struct Conversion {
    double cpu = 0.0;
    double seconds = 0.0;
    qint64 wakeUps = 0;
};

// One check of a folder holding one flight log whose CSV is not there, with
// the converter given, on the calling thread's watcher.
Conversion convertOnce(QVFolderWatcher& watcher, const QString& folder, const QString& converter,
                       const QString& name, qint64 size) {
    const QString csv = FlightLogDrop::csvOf(folder, name);
    QFile::remove(csv);
    watcher.setFolderURL(folder);
    watcher.setConversionUtilityURL(converter);
    Conversion result;
    const qint64 wakeUpsBefore = ownWakeUps();
    const double cpuBefore = ProcessStats::ownCpuSeconds();
    Stopwatch stopwatch;
    watcher.checkFolderForChanges();
    watcher.waitForScanToFinish();
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    result.seconds = stopwatch.elapsedSeconds();
    result.cpu = ProcessStats::ownCpuSeconds() - cpuBefore;
    result.wakeUps = ownWakeUps() - wakeUpsBefore;
    if (!FlightLogDrop::complete(csv, size)) {
        qFatal("no CSV for %s with %s", qPrintable(name), qPrintable(converter));
    }
    return result;
}

QString ms(double seconds) {
    return QString::number(seconds * 1e3, 'f', 1) + QStringLiteral(" ms");
}

QString spreadMs(const SampleSet& samples) {
    return QStringLiteral("median %1 (min %2, max %3)")
        .arg(ms(samples.median()), ms(samples.minimum()), ms(samples.maximum()));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    int rounds = 30;
    int drops = 30;
    int batch = 200;
    QString chattiest = QStringLiteral("DJIFlightRecord.txt");
    for (int i = 0; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == QLatin1String("--quick")) {
            rounds = 10;
            drops = 11;
            batch = 50;
        } else if (arguments[i] == QLatin1String("--rounds") && hasValue) {
            rounds = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--drops") && hasValue) {
            drops = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--batch") && hasValue) {
            batch = arguments[++i].toInt();
        } else if (arguments[i] == QLatin1String("--record") && hasValue) {
            chattiest = arguments[++i];
        } else {
            BenchReport::line(
                QStringLiteral("usage: quorvik-bench-chatter [--quick] [--rounds N] [--drops N] [--batch N] "
                               "[--record NAME]"));
            return 2;
        }
    }

    const QDir fixtures(QStringLiteral(QUORVIK_FIXTURES_DIR));
    const QStringList records = fixtures.entryList({"DJIFlightRecord*.txt"}, QDir::Files, QDir::Name);
    const QString source = QStringLiteral(QUORVIK_CONVERTERS_DIR "/chatter.sh");
    QFile sourceFile(source);
    if (records.isEmpty() || !records.contains(chattiest) || !sourceFile.open(QIODevice::ReadOnly)) {
        BenchReport::line(QStringLiteral("no DJI flight records in %1, no %2 among them, or no %3")
                              .arg(fixtures.path(), chattiest, source));
        return 1;
    }

    BenchHome home(QStringLiteral("chatter"));
    home.enter();
    home.installCompanion();
    // A confined converter may run what lies in its own folder, so the
    // chattering converter and the one that throws its chatter away sit side
    // by side.
    const QString chatter = home.writeScript(QStringLiteral("chatter.sh"), sourceFile.readAll());
    // The same converter, its standard error thrown away before it reaches
    // the program.
    const QString quiet =
        home.writeScript(QStringLiteral("quiet-chatter"),
                         "#!/bin/sh\nexec \"" + QFile::encodeName(chatter) + "\" \"$@\" 2>/dev/null\n");
    const QString capturedFolder = home.makeDir(QStringLiteral("captured"));
    const QString quietFolder = home.makeDir(QStringLiteral("thrown away"));
    home.storeSettings(BenchHome::watching(capturedFolder, chatter));

    BenchReport::line(BenchMachine::describe(home.root()));
    BenchReport::line(QStringLiteral("converter chatter: %1 (80,000 lines on standard error, a write each, "
                                     "then the flight log as its CSV); %2 rounds over %3 real DJI records, "
                                     "%4 drops of %5 each side")
                          .arg(chatter)
                          .arg(rounds)
                          .arg(records.size())
                          .arg(drops)
                          .arg(chattiest));

    // 1. The program's own CPU per conversion.
    {
        BenchDelegate delegate;
        QVFolderWatcher watcher(&delegate, false, std::make_shared<ParkedClock>(),
                                QVFolderWatcher::FolderNotifications::Off);
        for (const QString& record : records) {
            for (const QString& folder : {capturedFolder, quietFolder}) {
                QFile::copy(fixtures.filePath(record), folder + u'/' + record);
                FlightLogFolder::age(folder + u'/' + record);  // no longer being written
            }
        }
        for (const QString& record : records) {
            // Every flight log but one has its CSV: the check converts that one.
            QFile(capturedFolder + u'/' + record).copy(FlightLogDrop::csvOf(capturedFolder, record));
            QFile(quietFolder + u'/' + record).copy(FlightLogDrop::csvOf(quietFolder, record));
        }
        // One warm-up of each side.
        const qint64 firstSize = QFileInfo(fixtures.filePath(records.first())).size();
        convertOnce(watcher, capturedFolder, chatter, records.first(), firstSize);
        convertOnce(watcher, quietFolder, quiet, records.first(), firstSize);
        SampleSet capturedCpu;
        SampleSet quietCpu;
        SampleSet cpuRatios;
        SampleSet capturedSeconds;
        SampleSet quietSeconds;
        SampleSet capturedWakeUps;
        SampleSet quietWakeUps;
        for (int round = 0; round < rounds; ++round) {
            const QString& record = records[round % records.size()];
            const qint64 size = QFileInfo(fixtures.filePath(record)).size();
            Conversion captured;
            Conversion thrownAway;
            if (round % 2 == 0) {
                captured = convertOnce(watcher, capturedFolder, chatter, record, size);
                thrownAway = convertOnce(watcher, quietFolder, quiet, record, size);
            } else {
                thrownAway = convertOnce(watcher, quietFolder, quiet, record, size);
                captured = convertOnce(watcher, capturedFolder, chatter, record, size);
            }
            capturedCpu.add(captured.cpu);
            quietCpu.add(thrownAway.cpu);
            cpuRatios.add(captured.cpu / thrownAway.cpu);
            capturedSeconds.add(captured.seconds);
            quietSeconds.add(thrownAway.seconds);
            capturedWakeUps.add(static_cast<double>(captured.wakeUps));
            quietWakeUps.add(static_cast<double>(thrownAway.wakeUps));
        }
        BenchReport::line(
            QStringLiteral("  program's own CPU per conversion: chatter captured %1, thrown away %2")
                .arg(spreadMs(capturedCpu), spreadMs(quietCpu)));
        BenchReport::line(QStringLiteral("  check to CSV: chatter captured %1, thrown away %2")
                              .arg(spreadMs(capturedSeconds), spreadMs(quietSeconds)));
        BenchReport::line(QStringLiteral("  program's wake-ups (voluntary context switches) per conversion: "
                                         "captured median %1 (min %2, max %3), thrown away median %4")
                              .arg(capturedWakeUps.median())
                              .arg(capturedWakeUps.minimum())
                              .arg(capturedWakeUps.maximum())
                              .arg(quietWakeUps.median()));
        BenchReport::spread(
            QStringLiteral("program's own CPU per conversion, chatter captured / thrown away"), cpuRatios,
            kCpuTarget, QStringLiteral("%1 against %2").arg(ms(capturedCpu.median()), ms(quietCpu.median())));
        watcher.setEnabled(false);
    }

    // 2. Drop to CSV of the chattiest record against the inotifywait loop:
    // one whose converter's standard error goes to /dev/null, and one that
    // keeps it, appended to a file, as a loop must that is to tell why a
    // conversion failed (the program keeps its last lines for that).
    enum Side { Program, QuietLoop, KeepingLoop, kSides };
    const char* const sideNames[kSides] = {"program", "inotifywait loop, standard error to /dev/null",
                                           "inotifywait loop, standard error to a file"};
    QString folders[kSides];
    for (int side = 0; side < kSides; ++side) {
        folders[side] = home.makeDir(QStringLiteral("drops/side %1").arg(side));
    }
    const QString beside = home.makeDir(QStringLiteral("drops/beside"));
    const QString loopLog = home.root() + QStringLiteral("/drops/loop.log");
    WatcherSettings settings = BenchHome::watching(folders[Program], chatter);
    settings.folderPollingInterval = 60;
    home.storeSettings(settings);
    InotifyLoop quietLoop(folders[QuietLoop], QStringLiteral("\"$2\" \"$1/$f\" 2>/dev/null"), {chatter});
    InotifyLoop keepingLoop(folders[KeepingLoop], QStringLiteral("\"$2\" \"$1/$f\" 2>>\"$3\""),
                            {chatter, loopLog});
    if (!quietLoop.start(home.environment()) || !keepingLoop.start(home.environment())) {
        BenchReport::line(QStringLiteral("inotifywait did not start watching: is inotify-tools installed?"));
        return 1;
    }
    BenchDelegate delegate;
    QVFolderWatcher watcher(&delegate, false);  // the real clock, polling loop and notifications
    while (delegate.checks() < 1) {
        std::this_thread::sleep_for(10ms);
    }
    watcher.waitForScanToFinish();
    const QByteArray content = FlightLogDrop::readAll(fixtures.filePath(chattiest));
    SampleSet times[kSides];
    SampleSet ratios[kSides];
    Stopwatch sinceProgramDrop;
    for (int i = 0; i < drops; ++i) {
        const auto kind = static_cast<FlightLogDrop::Kind>(i % FlightLogDrop::kKinds);
        const QString name = QStringLiteral("DJIFlightRecord_drop_%1.txt").arg(i, 3, 10, QChar('0'));
        while (sinceProgramDrop.elapsedSeconds() < kProgramDropSpacing) {
            std::this_thread::sleep_for(5ms);
        }
        double seconds[kSides] = {};
        for (int turn = 0; turn < kSides; ++turn) {
            // Which side goes first turns with every drop.
            const int side = (i + turn) % kSides;
            const QString& folder = folders[side];
            Stopwatch since;
            if (side == Program) {
                sinceProgramDrop.restart();
            }
            FlightLogDrop::drop(folder, beside, name, content, kind);
            seconds[side] = FlightLogDrop::waitFor(
                since, {{FlightLogDrop::csvOf(folder, name), content.size()}}, kDropDeadline);
            if (seconds[side] < 0) {
                BenchReport::line(QStringLiteral("  drop %1: no CSV within %2 s on the side of the %3")
                                      .arg(i)
                                      .arg(kDropDeadline)
                                      .arg(QString::fromLatin1(sideNames[side])));
                return 1;
            }
        }
        for (int side = 0; side < kSides; ++side) {
            times[side].add(seconds[side]);
            ratios[side].add(seconds[Program] / seconds[side]);
        }
    }
    for (int side = 0; side < kSides; ++side) {
        BenchReport::line(QStringLiteral("  drop to CSV of %1, %2: %3")
                              .arg(chattiest, QString::fromLatin1(sideNames[side]), spreadMs(times[side])));
    }
    for (const int side : {QuietLoop, KeepingLoop}) {
        BenchReport::spread(QStringLiteral("drop to CSV of %1, program / %2")
                                .arg(chattiest, QString::fromLatin1(sideNames[side])),
                            ratios[side], kDropTarget,
                            QStringLiteral("medians %1 against %2, ratio of the medians %3")
                                .arg(ms(times[Program].median()), ms(times[side].median()))
                                .arg(times[Program].median() / times[side].median(), 0, 'f', 2));
    }

    // 3. A card's worth at once: every flight log copied in place, one after
    // the other, into each folder in turn.
    std::vector<QByteArray> contents;
    for (const QString& record : records) {
        contents.push_back(FlightLogDrop::readAll(fixtures.filePath(record)));
    }
    double batchSeconds[kSides] = {};
    for (int turn = 0; turn < kSides && batch > 0; ++turn) {
        const int side = turn;
        while (side == Program && sinceProgramDrop.elapsedSeconds() < kProgramDropSpacing) {
            std::this_thread::sleep_for(5ms);
        }
        std::vector<std::pair<QString, qint64>> csvs;
        Stopwatch since;
        for (int i = 0; i < batch; ++i) {
            const QByteArray& log = contents[static_cast<std::size_t>(i) % contents.size()];
            const QString name = QStringLiteral("DJIFlightRecord_batch_%1.txt").arg(i, 4, 10, QChar('0'));
            FlightLogDrop::drop(folders[side], beside, name, log, FlightLogDrop::Kind::CopiedInPlace);
            csvs.emplace_back(FlightLogDrop::csvOf(folders[side], name), log.size());
        }
        batchSeconds[side] = FlightLogDrop::waitFor(since, csvs, 3600.0);
        if (side == Program) {
            sinceProgramDrop.restart();
        }
    }
    if (batch > 0) {
        BenchReport::line(QStringLiteral("  %1 flight logs at once: program %2 s, %3 %4 s, %5 %6 s")
                              .arg(batch)
                              .arg(batchSeconds[Program], 0, 'f', 2)
                              .arg(QString::fromLatin1(sideNames[QuietLoop]))
                              .arg(batchSeconds[QuietLoop], 0, 'f', 2)
                              .arg(QString::fromLatin1(sideNames[KeepingLoop]))
                              .arg(batchSeconds[KeepingLoop], 0, 'f', 2));
        for (const int side : {QuietLoop, KeepingLoop}) {
            BenchReport::ratio(QStringLiteral("%1 flight logs at once, chatter, program / %2")
                                   .arg(batch)
                                   .arg(QString::fromLatin1(sideNames[side])),
                               batchSeconds[Program] / batchSeconds[side], kDropTarget);
        }
    }
    watcher.setEnabled(false);
    watcher.conversionQueue().waitUntilAllOperationsAreFinished();
    return 0;
}

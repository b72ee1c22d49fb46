#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>

#include "ConversionFixture.h"
#include "Eventually.h"
#include "HungConverter.h"
#include "LogCapture.h"
#include "PidsLimit.h"
#include "TmpfsMount.h"
#include "conversion/ConversionScript.h"
#include "util/DoubleQuotes.h"

// Faults from every side a conversion has: the converter, the disk, the
// scripts folder, the Trash and the settings. Whatever happens, a flight log
// stays in its folder or goes to the Trash beside its complete CSV, a good CSV
// is never replaced by a bad one, nothing half-written is published and the
// watcher goes on working.

namespace {

class FaultInjection : public ConversionFixture {
protected:
    void SetUp() override { qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls)); }
    void TearDown() override {
        ConversionFixture::TearDown();
        qunsetenv("QUORVIK_TEST_CALLS");
    }

    // How many times echo-size.sh was run.
    int converterRuns() const { return static_cast<int>(readFile(calls).count('\n')); }

    QStringList scripts() const { return QDir(scriptsFolder()).entryList(QDir::Files | QDir::Hidden); }

    // Whether every flight log is either in the folder without a CSV or, when
    // converted, beside exactly the CSV expected.
    void expectKeptWithoutCsv(const QString& logName) const {
        EXPECT_TRUE(QFile::exists(folder + "/" + logName))
            << "the flight log stays: " << logName.toStdString();
        EXPECT_FALSE(QFileInfo::exists(csvPath(logName))) << "no CSV: " << logName.toStdString();
        EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(", ").toStdString();
    }

    const QString calls = xdg.root() + "/calls";
};

QByteArray echoSizeCsv(const QString& logPath) {
    return "input," + QFileInfo(logPath).fileName().toUtf8() + "\nsize," +
           QByteArray::number(QFileInfo(logPath).size()) + "\n";
}

}  // namespace

TEST_F(FaultInjection, ConvertersThatFailInAnyWayKeepTheLogAndAnyGoodCsv) {
    const QString notExecutable = xdg.root() + "/not-executable";
    const QString aFolder = xdg.root() + "/a-folder";
    const QString removed = xdg.root() + "/removed-since-the-check";
    // The last three break between the watcher's judgement of the setup and
    // the run: the run's own failure is told, and the log then waits for
    // the converter to be mended.
    const auto program = [](const QString& path) {
        QDir(path).removeRecursively();
        writeFile(path, "#!/bin/sh\nprintf 'never runs'\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    struct Case {
        QString converter;
        QString detail;
        std::function<void()> breakIt;
    };
    const Case cases[] = {
        // The log holds no flight record header, so the converter's failure
        // says the file is none.
        {converter("exit-3.sh"), "not a flight record, or unreadable", [] {}},
        {converter("kill-shell.sh"), "the converter was ended by signal 9", [] {}},
        {converter("killed-by-signal.sh"), "the converter was ended by signal 11",
         [] {}},  // the shell's 128 + SIGSEGV
        {notExecutable, "the converter could not be started: " + notExecutable + ": Permission denied",
         [&] { QFile::setPermissions(notExecutable, QFile::ReadOwner | QFile::WriteOwner); }},
        {aFolder, "the converter could not be started: " + aFolder + ": Permission denied",
         [&] {
             QFile::remove(aFolder);
             QDir().mkpath(aFolder);
         }},
        {removed, "the converter could not be started: " + removed + ": not found",
         [&] { QFile::remove(removed); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (const bool csvAlreadyThere : {false, true}) {
            SCOPED_TRACE(c.converter.toStdString() + (csvAlreadyThere ? ", over a good CSV" : ""));
            // A log of its own each time: what a failure leaves is kept across
            // watchers, as across restarts.
            const QString logName = QStringLiteral("DJIFlightRecord_fail%1.txt").arg(index++);
            if (!c.converter.startsWith(QStringLiteral(QUORVIK_TEST_CONVERTERS))) {
                program(c.converter);
            }
            setUpWatcher(c.converter, /*trash=*/true, /*overwrite=*/true);
            c.breakIt();
            delegate.clear();
            const QString log = addFlightLog(logName);
            QFile::remove(csvPath(logName));
            if (csvAlreadyThere) {
                writeFile(csvPath(logName), "good,csv\n");
            }
            scanAndConvert();

            EXPECT_EQ(messages().mid(messages().size() - 3),
                      QStringList({"convertItem: " + c.detail + ": " + log, "convertItem: failed",
                                   "convertItem: finished"}));
            EXPECT_EQ(watcher->itemsConverted(), 0);
            EXPECT_TRUE(delegate.statusLines().isEmpty());
            EXPECT_TRUE(QFile::exists(log)) << "a failed conversion never trashes the flight log";
            if (csvAlreadyThere) {
                EXPECT_EQ(readFile(csvPath(logName)), "good,csv\n") << "a good CSV is never destroyed";
            } else {
                EXPECT_FALSE(QFile::exists(csvPath(logName))) << "no partial or empty CSV is left";
            }
            EXPECT_TRUE(hiddenLeftovers().isEmpty());
            watcher.reset();
            QFile::remove(log);
            QFile::remove(csvPath(logName));
        }
    }
}

TEST_F(FaultInjection, LargeOrStrangeOutputDoesNotDisturbTheRun) {
    LogCapture systemLog;

    // Eight megabytes of CSV arrive whole, through the temporary file.
    setUpWatcher(converter("big-stdout.sh"));
    const QString big = addFlightLog("DJIFlightRecord_big.txt");
    scanAndConvert();
    const QByteArray csv = readFile(csvPath("DJIFlightRecord_big.txt"));
    EXPECT_EQ(csv.size(), QByteArray("header," + QFileInfo(big).fileName().toUtf8() + "\n").size() + 8000000 +
                              QByteArray("end,of,output\n").size());
    EXPECT_TRUE(csv.endsWith("\nend,of,output\n"));
    EXPECT_EQ(watcher->itemsConverted(), 1);

    // Megabytes that are not UTF-8 on the shell's own standard output are read
    // and dropped; the conversion goes on.
    watcher->setConversionUtilityURL(converter("shell-stdout.sh"));
    const QString talk = addFlightLog("DJIFlightRecord_talk.txt");
    scanAndConvert();
    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_talk.txt")),
              "input," + QFileInfo(talk).fileName().toUtf8() + "\n");
    EXPECT_EQ(watcher->itemsConverted(), 2);
    for (const QString& line : systemLog.lines()) {
        EXPECT_FALSE(line.contains(QChar::ReplacementCharacter))
            << "bytes that are not text are never logged";
    }
    EXPECT_TRUE(hiddenLeftovers().isEmpty());
}

TEST_F(FaultInjection, AHungConverterHoldsOnlyItsOwnRunAndDoesNotHoldTheEnd) {
    HungConverter hung(xdg.root() + "/hung.pid");
    setUpWatcher(converter("hang.sh"), /*trash=*/true, /*overwrite=*/true);
    const QString log = addFlightLog("DJIFlightRecord_hung.txt");
    watcher->enumerateFolderContents();
    ASSERT_TRUE(hung.waitUntilStarted());
    addFlightLog("DJIFlightRecord_next.txt");
    watcher->enumerateFolderContents();
    EXPECT_TRUE(watcher->isBusy());
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 2)
        << "the running one and the next waiting (the running one is not queued again)";

    // A forced quit drops the waiting conversions and waits its bounded time
    // for the running one, which goes on.
    watcher->cancelAllOperations();
    EXPECT_EQ(clock->shortPauseCount(), 101);
    EXPECT_TRUE(watcher->isBusy());
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 1);

    // The program then ends: the watcher stops the converter, and with it all
    // it started, without waiting for it to finish.
    auto ending = std::async(std::launch::async, [this] { watcher.reset(); });
    ASSERT_EQ(ending.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "ending the watcher must not wait for a hung converter";
    EXPECT_TRUE(messages().contains("convertItem: stopped the conversion, the program is quitting: " + log));
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_FALSE(QFileInfo::exists(csvPath("DJIFlightRecord_hung.txt")));
    EXPECT_TRUE(hung.waitUntilGone()) << "the converter ends with the program";

    // What the abandoned run left behind does not stand in the way of the next
    // run, and is cleared by it.
    ::unlink(QFile::encodeName(calls).constData());
    setUpWatcher(converter("echo-size.sh"), /*trash=*/false, /*overwrite=*/true);
    scanAndConvert();
    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_hung.txt")), echoSizeCsv(log));
    EXPECT_EQ(watcher->itemsConverted(), 2);
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(", ").toStdString();
}

TEST_F(FaultInjection, AConverterThatForksWithoutEndIsEndedWithItsRunAndTheProgramGoesOn) {
    WatcherSettings settings = watchingSettings(folder, converter("fork-bomb.sh"));
    settings.conversionTimeout = 2;
    preferences().save(settings);
    makeWatcher();
    const QString log = addFlightLog("DJIFlightRecord_bomb.txt");
    addFlightLog("DJIFlightRecord_next.txt");
    // The program, its converter and all the converter starts share the
    // user's task limit, as they do on a desktop.
    PidsLimit limit(64);
    if (!limit.held()) {
        GTEST_SKIP() << limit.reason().toStdString();
    }
    const int tasksBefore = limit.tasks();
    auto converting = std::async(std::launch::async, [this] { scanAndConvert(); });
    // While it forks, checks come due: none may take the program down, though
    // no thread may be had for their scans.
    while (converting.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        watcher->checkFolderForChanges();
    }
    converting.get();
    watcher->waitForScanToFinish();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    const auto record = watcher->flightLogs().record(log);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->cause, ConversionOutcome::Cause::TimedOut) << record->reason.toStdString();
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_FALSE(QFile::exists(csvPath("DJIFlightRecord_bomb.txt")));
    // Every process it made went with its run.
    EXPECT_TRUE(eventually([&] { return limit.tasks() <= tasksBefore + 2; }))
        << limit.tasks() << " tasks, " << tasksBefore << " before";

    setUpWatcher(converter("echo-size.sh"), /*trash=*/false, /*overwrite=*/false);
    scanAndConvert();
    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_next.txt")),
              echoSizeCsv(folder + "/DJIFlightRecord_next.txt"));
}

TEST_F(FaultInjection, AFullDiskNeverPublishesAPartialCsv) {
    TmpfsMount disk(folder, 2 * 1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    struct Case {
        const char* converter;
        const char* why;
    };
    const Case cases[] = {
        {"big-stdout.sh", "a converter that notices the full disk and fails"},
        {"careless.sh", "a converter that ignores its write errors and exits 0"},
    };
    // A log of its own each time: what a failure leaves is kept across
    // watchers, as across restarts.
    QString logName;
    int index = 0;
    for (const Case& c : cases) {
        for (const bool csvAlreadyThere : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (csvAlreadyThere ? ", over a good CSV" : ""));
            logName = QStringLiteral("DJIFlightRecord_full%1.txt").arg(index++);
            setUpWatcher(converter(c.converter), /*trash=*/true, /*overwrite=*/true);
            delegate.clear();
            const QString log = addFlightLog(logName, QByteArray(10000, 'L'));
            QFile::remove(csvPath(logName));
            if (csvAlreadyThere) {
                writeFile(csvPath(logName), "good,csv\n");
            }
            scanAndConvert();

            EXPECT_EQ(watcher->itemsConverted(), 0);
            EXPECT_EQ(messages().filter("convertItem: failed").size(), 1)
                << messages().join("\n").toStdString();
            EXPECT_TRUE(readFile(log) == QByteArray(10000, 'L')) << "the flight log stays";
            if (csvAlreadyThere) {
                EXPECT_TRUE(readFile(csvPath(logName)) == "good,csv\n") << "a good CSV is never destroyed";
            } else {
                EXPECT_FALSE(QFile::exists(csvPath(logName))) << "no partial CSV";
            }
            EXPECT_TRUE(hiddenLeftovers().isEmpty()) << "no temporary file is left to fill the disk";
            watcher.reset();
            if (index < 4) {
                QFile::remove(log);
            }
        }
    }

    // Once there is room again, the next check converts the last of them,
    // which failed once (after a restart too).
    QFile::remove(csvPath(logName));
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    const QString log = folder + "/" + logName;
    const QByteArray expected = echoSizeCsv(log);
    scanAndConvert();
    EXPECT_EQ(readFile(csvPath(logName)), expected);
    EXPECT_FALSE(QFile::exists(log)) << "converted, so it went to the Trash";
}

TEST_F(FaultInjection, AConverterThatFillsTheDiskWritesFreesItAndExitsZeroPublishesNothing) {
    // The race as it happens with the real DJIParseTxt, made certain: the disk
    // is full while the program writes the CSV, and has room again when the
    // converter exits 0.
    TmpfsMount disk(folder, 2 * 1024 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    const QString filler = folder + "/filler";
    qputenv("QUORVIK_TEST_FILL", QFile::encodeName(filler));
    const QString logName = "DJIFlightRecord_race.txt";
    for (const bool csvAlreadyThere : {false, true}) {
        SCOPED_TRACE(csvAlreadyThere ? "over a good CSV" : "with no CSV yet");
        setUpWatcher(converter("fill-write-free.sh"), /*trash=*/true, /*overwrite=*/true);
        const QString log = addFlightLog(logName, QByteArray(10000, 'L'));
        QFile::remove(csvPath(logName));
        if (csvAlreadyThere) {
            writeFile(csvPath(logName), "good,csv\n");
        }
        scanAndConvert();
        QFile::remove(filler);  // the converter was ended before it could free it

        EXPECT_EQ(watcher->itemsConverted(), 0);
        const auto record = watcher->flightLogs().record(log);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->reason, "the disk is full");
        EXPECT_TRUE(messages().contains(
            "convertItem: the disk is full, the converted file could not be written: " + csvPath(logName)))
            << messages().join("\n").toStdString();
        EXPECT_TRUE(readFile(log) == QByteArray(10000, 'L')) << "the flight log stays";
        if (csvAlreadyThere) {
            EXPECT_EQ(readFile(csvPath(logName)), "good,csv\n") << "a good CSV is never destroyed";
        } else {
            EXPECT_FALSE(QFileInfo::exists(csvPath(logName))) << "no partial CSV";
        }
        EXPECT_TRUE(hiddenLeftovers().isEmpty());
        watcher.reset();
    }
    qunsetenv("QUORVIK_TEST_FILL");
}

TEST_F(FaultInjection, ACsvThatFillsTheDiskToTheLastPageIsStillPublished) {
    // Room for the flight log (one page) and the eight-megabyte CSV (1954
    // pages), and one page more.
    TmpfsMount disk(folder, 1956 * 4096);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    setUpWatcher(converter("big-stdout.sh"), /*trash=*/true);
    const QString log = addFlightLog("DJIFlightRecord_tight.txt");
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 1) << messages().join("\n").toStdString();
    EXPECT_TRUE(readFile(csvPath("DJIFlightRecord_tight.txt")).endsWith("\nend,of,output\n"));
    EXPECT_FALSE(QFile::exists(log)) << "converted, so it went to the Trash";
}

TEST_F(FaultInjection, AFullDiskUnderTheScriptsFolderRunsNothing) {
    QDir().mkpath(scriptsFolder());
    TmpfsMount disk(scriptsFolder(), 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.reason().toStdString();
    }
    disk.fill("filler");
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    addFlightLog("DJIFlightRecord_noscript.txt");
    scanAndConvert();
    EXPECT_TRUE(
        messages().last().startsWith("Failed to write script file to disk at path: " + scriptsFolder()))
        << messages().join("\n").toStdString();
    EXPECT_EQ(converterRuns(), 0);
    expectKeptWithoutCsv("DJIFlightRecord_noscript.txt");
    EXPECT_EQ(QDir(scriptsFolder()).entryList(QDir::Files | QDir::Hidden), QStringList{"filler"})
        << "no half-written script is left";

    QFile::remove(scriptsFolder() + "/filler");
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 1) << "converted once there is room again";
}

TEST_F(FaultInjection, AnUnusableScriptsFolderRunsNothingUntilItIsMended) {
    struct Case {
        const char* what;
        std::function<bool()> breakIt;  // false: the case cannot be set up here
        std::function<void()> mendIt;
    };
    const QString scripts = scriptsFolder();
    const Case cases[] = {
        {"a plain file in its place",
         [&] {
             writeFile(scripts, "not a folder");
             return true;
         },
         [&] { QFile::remove(scripts); }},
        {"a link to nowhere in its place",
         [&] {
             QDir().mkpath(QFileInfo(scripts).path());
             return QFile::link(xdg.root() + "/nowhere", scripts);
         },
         [&] { QFile::remove(scripts); }},
        {"a folder the user may not write to",
         [&] {
             // Root writes anywhere, so this case needs an ordinary user.
             QDir().mkpath(scripts);
             return ::geteuid() != 0 && ::chmod(QFile::encodeName(scripts).constData(), 0500) == 0;
         },
         [&] { ::chmod(QFile::encodeName(scripts).constData(), 0700); }},
    };
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    int converted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("DJIFlightRecord_%1.txt").arg(converted);
        addFlightLog(name);
        QDir(scripts).removeRecursively();  // made by the case before
        if (!c.breakIt()) {
            std::printf("[ skipped  ] %s: not possible for this user\n", c.what);
            c.mendIt();
            QFile::remove(folder + "/" + name);
            continue;
        }
        delegate.clear();
        scanAndConvert();
        EXPECT_EQ(converterRuns(), converted) << "the converter never ran";
        EXPECT_TRUE(messages().filter("convertItem:").isEmpty()) << messages().join("\n").toStdString();
        expectKeptWithoutCsv(name);

        c.mendIt();
        scanAndConvert();
        ++converted;
        EXPECT_EQ(watcher->itemsConverted(), converted) << "converted once the folder is usable again";
        EXPECT_FALSE(QFile::exists(folder + "/" + name));
        EXPECT_TRUE(QFile::exists(csvPath(name)));
    }
}

TEST_F(FaultInjection, AnUnusableTrashStillCountsTheConversionAndKeepsTheLog) {
    const QString trash = xdg.dataHome() + "/Trash";
    const QString elsewhere = xdg.makeDir("elsewhere");
    struct Case {
        const char* what;
        std::function<bool()> breakIt;  // false: the case cannot be set up here
    };
    const Case cases[] = {
        {"a plain file in its place",
         [&] {
             writeFile(trash, "x");
             return true;
         }},
        {"a plain file in place of its files folder",
         [&] { return QDir().mkpath(trash + "/info") && (writeFile(trash + "/files", "x"), true); }},
        {"its info folder a link to another folder",
         [&] { return QDir().mkpath(trash + "/files") && QFile::link(elsewhere, trash + "/info"); }},
        {"a Trash of another user",
         [&] {
             // Only root can give a folder away.
             return QDir().mkpath(trash + "/files") && QDir().mkpath(trash + "/info") && ::geteuid() == 0 &&
                    ::chown(QFile::encodeName(trash).constData(), 65534, 65534) == 0;
         }},
        {"a data folder the user may not write to",
         [&] {
             return ::geteuid() != 0 && ::chmod(QFile::encodeName(xdg.dataHome()).constData(), 0500) == 0;
         }},
    };
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    QDir().mkpath(scriptsFolder());
    const QString previous = QDir::currentPath();
    QDir::setCurrent(xdg.makeDir("working folder"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = QStringLiteral("DJIFlightRecord_%1.txt").arg(index++);
        const QString log = addFlightLog(name);
        const QByteArray expected = echoSizeCsv(log);
        if (!c.breakIt()) {
            std::printf("[ skipped  ] %s: not possible for this user\n", c.what);
            QFile::remove(log);
        } else {
            const qint64 before = watcher->itemsConverted();
            scanAndConvert();
            EXPECT_EQ(watcher->itemsConverted(), before + 1) << "the conversion counts";
            EXPECT_EQ(readFile(csvPath(name)), expected);
            EXPECT_TRUE(QFile::exists(log)) << "the flight log stays";
            EXPECT_TRUE(
                messages().contains("convertItem: error removing input file after conversion: " + log));
            EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing is written through a link";
            EXPECT_TRUE(QDir(".").isEmpty()) << "nothing lands in the working folder";
            QFile::remove(log);
        }
        ::chmod(QFile::encodeName(xdg.dataHome()).constData(), 0700);
        QFile::remove(trash);
        QDir(trash).removeRecursively();
    }
    QDir::setCurrent(previous);
}

TEST_F(FaultInjection, TheWatchedFolderGoingAwayMidConversionLosesNothing) {
    const QString release = xdg.root() + "/release";
    const QString started = xdg.root() + "/started";
    qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
    qputenv("QUORVIK_TEST_STARTED", QFile::encodeName(started));
    setUpWatcher(converter("slow.sh"), /*trash=*/true);
    const QString logName = "DJIFlightRecord_moved.txt";
    const QString log = addFlightLog(logName);
    const QString movedAway = xdg.root() + "/moved away";

    struct Case {
        const char* what;
        std::function<void()> replaceWith;  // what takes the folder's place
        QByteArray fileLeftInPlace;         // when a file took its place, its content
        // Whether the log waits for the folder (no failure counted): when no
        // usable folder is in its place, the fault is the folder's.
        bool held;
    };
    const Case cases[] = {
        {"moved away", [] {}, {}, true},
        {"moved away and replaced by a file", [&] { writeFile(folder, "a file now"); }, "a file now", true},
        {"moved away and replaced by an empty folder", [&] { QDir().mkpath(folder); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.clear();
        watcher->enumerateFolderContents();
        QDeadlineTimer deadline(std::chrono::seconds(60));
        while (!QFile::exists(started) && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        ASSERT_TRUE(QFile::exists(started));
        ASSERT_TRUE(QDir().rename(folder, movedAway));
        c.replaceWith();
        writeFile(release, "");
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();

        EXPECT_EQ(watcher->itemsConverted(), 0);
        EXPECT_TRUE(messages().contains("convertItem: failed")) << messages().join("\n").toStdString();
        EXPECT_TRUE(QFile::exists(movedAway + "/" + logName)) << "the flight log is kept";
        EXPECT_FALSE(QFileInfo::exists(movedAway + "/DJIFlightRecord_moved_DPT.csv"));
        if (c.fileLeftInPlace.isEmpty()) {
            EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing is made where the folder was";
        } else {
            EXPECT_EQ(readFile(folder), c.fileLeftInPlace) << "the file in its place is not touched";
        }
        const auto record = watcher->flightLogs().record(log);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, c.held ? FlightLogRecord::State::Held : FlightLogRecord::State::Failed);
        EXPECT_EQ(record->attempts, c.held ? 0 : 1) << "a held log uses up none of its tries";

        // Put things back for the next case.
        QFile::remove(release);
        QFile::remove(started);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().rename(movedAway, folder));
        // A failed log would wait for a later check (and be parked after the
        // third failure): asked for, it runs at the next one. A held one
        // runs at the next check anyway.
        EXPECT_EQ(watcher->retry(log), !c.held);
    }

    // Back in place, the flight log converts, and what the interrupted runs
    // left in the folder is cleared.
    writeFile(release, "");
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 1);
    EXPECT_EQ(readFile(csvPath(logName)), "slow," + QFileInfo(log).fileName().toUtf8() + "\n");
    EXPECT_TRUE(hiddenLeftovers().isEmpty()) << hiddenLeftovers().join(", ").toStdString();
    qunsetenv("QUORVIK_TEST_RELEASE");
    qunsetenv("QUORVIK_TEST_STARTED");
}

TEST_F(FaultInjection, SettingsReadAgainMidScanApplyFromTheNextEntryOn) {
    // The first converter is slow.sh, already released: it writes "slow,...".
    const QString release = xdg.root() + "/release";
    writeFile(release, "");
    qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
    setUpWatcher(converter("slow.sh"));
    for (int i = 0; i < 10; ++i) {
        addFlightLog(QStringLiteral("DJIFlightRecord_a%1.txt").arg(i));
    }
    const QString other = xdg.makeDir("other logs");
    writeFile(other + "/DJIFlightRecord_b.txt", "b");
    ageFile(other + "/DJIFlightRecord_b.txt", 30);

    // On the third flight log found, the settings are saved and read again, as
    // the settings form does: the watcher disabled, another converter, the
    // Trash on.
    std::latch hold(1);
    watcher->conversionQueue().addOperation([&] { hold.wait(); });
    struct SavingDelegate : RecordingDelegateBase {
        std::function<void()> onThirdFound;
        std::atomic<int> found{0};
        void folderWatcherLog(const QString& line) override {
            recordLog(line);
            if (line.contains("Found candidate item") && ++found == 3) {
                onThirdFound();
            }
        }
    } saving;
    saving.onThirdFound = [&] {
        auto prefs = preferences();
        WatcherSettings settings = prefs.load();
        settings.enabled = false;
        settings.deleteFlightLogAfterConverting = true;
        settings.conversionUtilityURL = LocationRecord{converter("echo-size.sh"), std::nullopt};
        prefs.save(settings);
        watcher->readUserDefaults();
    };
    watcher->setDelegate(&saving);
    watcher->enumerateFolderContents();
    EXPECT_EQ(saving.found, 3) << "the scan ends before the next entry";
    hold.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(watcher->itemsConverted(), 3) << "what was queued is converted";
    const QStringList csvs = QDir(folder).entryList({"*_DPT.csv"}, QDir::Files);
    ASSERT_EQ(csvs.size(), 3);
    for (const QString& csv : csvs) {
        EXPECT_TRUE(readFile(folder + "/" + csv).startsWith("input,")) << "by the converter now chosen";
    }
    EXPECT_EQ(QDir(folder).entryList({"*.txt"}, QDir::Files).size(), 7)
        << "the converted ones went to the Trash";
    EXPECT_EQ(QDir(xdg.trashFiles()).entryList(QDir::Files).size(), 3);

    // Enabled again, on another folder: the first folder is left as it is.
    auto prefs = preferences();
    WatcherSettings settings = prefs.load();
    settings.enabled = true;
    settings.folderURL = LocationRecord{other, std::nullopt};
    prefs.save(settings);
    watcher->readUserDefaults();
    watcher->setDelegate(&delegate);
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 4);
    EXPECT_TRUE(QFile::exists(other + "/DJIFlightRecord_b_DPT.csv"));
    EXPECT_EQ(QDir(folder).entryList({"*.txt"}, QDir::Files).size(), 7);
    qunsetenv("QUORVIK_TEST_RELEASE");
}

TEST_F(FaultInjection, SettingsReadAgainMidConversionLeaveTheRunningOneAsItStarted) {
    const QString release = xdg.root() + "/release";
    const QString started = xdg.root() + "/started";
    qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
    qputenv("QUORVIK_TEST_STARTED", QFile::encodeName(started));
    setUpWatcher(converter("slow.sh"));
    const QString first = addFlightLog("DJIFlightRecord_first.txt");
    watcher->enumerateFolderContents();
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (!QFile::exists(started) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    ASSERT_TRUE(QFile::exists(started));
    const QString second = addFlightLog("DJIFlightRecord_second.txt");
    watcher->enumerateFolderContents();
    EXPECT_EQ(watcher->conversionQueue().waitingOperationCount(), 1) << "the second; the first runs";

    // While the converter runs: another folder, another converter, the Trash
    // and overwriting on.
    const QString other = xdg.makeDir("other logs");
    writeFile(other + "/DJIFlightRecord_first.txt", "a different log of the same name");
    auto prefs = preferences();
    WatcherSettings settings = prefs.load();
    settings.folderURL = LocationRecord{other, std::nullopt};
    settings.conversionUtilityURL = LocationRecord{converter("echo-size.sh"), std::nullopt};
    settings.deleteFlightLogAfterConverting = true;
    settings.overwriteExistingCSV = true;
    prefs.save(settings);
    watcher->readUserDefaults();
    writeFile(release, "");
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();

    // The running conversion ends as it began, in its own folder; the Trash
    // option read as it ends sends its flight log beside its CSV.
    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_first.txt")),
              "slow," + QFileInfo(first).fileName().toUtf8() + "\n");
    EXPECT_TRUE(QFile::exists(xdg.trashFiles() + "/DJIFlightRecord_first.txt"));
    // The waiting one now looks in the new folder: nothing there is of that
    // name, so nothing more runs, and the old folder is not touched.
    EXPECT_EQ(watcher->itemsConverted(), 1);
    EXPECT_TRUE(QFile::exists(second));
    EXPECT_FALSE(QFileInfo::exists(csvPath("DJIFlightRecord_second.txt")));
    EXPECT_EQ(readFile(other + "/DJIFlightRecord_first.txt"), "a different log of the same name");
    EXPECT_TRUE(hiddenLeftovers().isEmpty());

    // The next scan works in the new folder with the new converter.
    ageFile(other + "/DJIFlightRecord_first.txt", 30);
    const QByteArray fromTheNewFolder = echoSizeCsv(other + "/DJIFlightRecord_first.txt");  // its size tells
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 2);
    EXPECT_EQ(readFile(other + "/DJIFlightRecord_first_DPT.csv"), fromTheNewFolder);
    qunsetenv("QUORVIK_TEST_RELEASE");
    qunsetenv("QUORVIK_TEST_STARTED");
}

TEST_F(FaultInjection, ALinkPlantedAtTheTemporaryOrCsvPathIsNeverWrittenThrough) {
    setUpWatcher(converter("echo-size.sh"));
    const QString victim = xdg.root() + "/victim";
    writeFile(victim, "precious\n");
    const QString log = addFlightLog("DJIFlightRecord_planted.txt");
    const QString csv = csvPath("DJIFlightRecord_planted.txt");

    // Links planted before the run, by whoever else can write to the folder,
    // at every name an older version of the program would have used: none is
    // opened, followed or removed.
    const QByteArray digest =
        QCryptographicHash::hash("DJIFlightRecord_planted.txt", QCryptographicHash::Md5).toHex();
    const QString guessed = folder + "/.quorvik-" + QString::fromLatin1(digest) + ".part";
    ASSERT_TRUE(QFile::link(victim, guessed));
    scanAndConvert();
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_EQ(readFile(csv), echoSizeCsv(log));
    EXPECT_FALSE(QFileInfo(csv).isSymLink());
    EXPECT_TRUE(QFileInfo(guessed).isSymLink()) << "what others planted is not the program's to remove";
    ASSERT_TRUE(QFile::remove(guessed));

    // A link in the CSV's place, with overwriting on: the CSV is not put
    // there, what the link points to is not touched, the run fails clearly.
    ASSERT_TRUE(QFile::remove(csv));
    ASSERT_TRUE(QFile::link(victim, csv));
    watcher->setOverwriteExistingCSV(true);
    delegate.clear();
    scanAndConvert();
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_TRUE(QFileInfo(csv).isSymLink());
    EXPECT_TRUE(messages().contains("convertItem: could not put the converted file in place: " + csv +
                                    " (something other than a file is in its place)"))
        << messages().join("\n").toStdString();
    EXPECT_TRUE(messages().contains("convertItem: failed"));
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_TRUE(hiddenLeftovers().isEmpty());
}

TEST_F(FaultInjection, OnlyAPlainFileIsHandedToTheConverter) {
    setUpWatcher(converter("echo-size.sh"));
    const QString secret = xdg.root() + "/secret";
    writeFile(secret, "not for the converter\n");

    // A flight log swapped, after the scan, for a link whose target text is
    // exactly as long as the flight log and that has the flight log's time:
    // it looks the same to every check that follows nothing.
    const QString swapped = addFlightLog("DJIFlightRecord_swapped.txt", QByteArray(200, 'L'));
    QByteArray target = QFile::encodeName(secret);
    target.prepend(QByteArray(200 - target.size(), '/'));
    struct stat original {};
    ASSERT_EQ(::lstat(QFile::encodeName(swapped).constData(), &original), 0);
    // A pipe named like a flight log: reading it would wait for ever.
    const QString pipe = folder + "/DJIFlightRecord_pipe.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ageFile(pipe, 30);

    std::latch hold(1);
    watcher->conversionQueue().addOperation([&] { hold.wait(); });
    watcher->enumerateFolderContents();
    QFile::remove(swapped);
    ASSERT_EQ(::symlink(target.constData(), QFile::encodeName(swapped).constData()), 0);
    const struct timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(swapped).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    hold.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();

    EXPECT_EQ(converterRuns(), 0) << "the converter never ran";
    for (const QString& path : {swapped, pipe}) {
        EXPECT_TRUE(messages().contains("convertItem: flight log is not a plain file, skipped: " + path))
            << messages().join("\n").toStdString();
        EXPECT_TRUE(QFileInfo::exists(path) || QFileInfo(path).isSymLink()) << "it is left where it is";
    }
    EXPECT_TRUE(QDir(folder).entryList({"*.csv"}, QDir::Files).isEmpty());
}

TEST_F(FaultInjection, AScriptsFolderOthersCouldWriteToIsMadePrivateBeforeUse) {
    setUpWatcher(converter("echo-size.sh"));
    QDir().mkpath(scriptsFolder());
    ASSERT_EQ(::chmod(QFile::encodeName(scriptsFolder()).constData(), 0777), 0);
    addFlightLog("DJIFlightRecord_private.txt");
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(scriptsFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(messages().contains("Made the script dir private: " + scriptsFolder()));

    // One that belongs to another user is not used at all.
    if (::geteuid() != 0) {
        std::printf("[ skipped  ] a scripts folder of another user: needs root\n");
        return;
    }
    ASSERT_EQ(::chown(QFile::encodeName(scriptsFolder()).constData(), 65534, 65534), 0);
    delegate.clear();
    addFlightLog("DJIFlightRecord_other.txt");
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), 1);
    EXPECT_EQ(converterRuns(), 1);
    EXPECT_TRUE(messages().contains("Error: script dir is not private: " + scriptsFolder() +
                                    " (it belongs to another user)"))
        << messages().join("\n").toStdString();
    EXPECT_TRUE(messages().contains("Error opening script folder: " + scriptsFolder()));
    expectKeptWithoutCsv("DJIFlightRecord_other.txt");
}

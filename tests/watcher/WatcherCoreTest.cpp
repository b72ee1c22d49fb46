/*
 * Tests the watcher by calling it directly, with no step of the clock: how it judges the chosen
 * folder and converter, where its messages go, what its status line says and how it cancels work.
 * The validity tests set both paths, ask for the verdict and compare it with the lines the
 * fixture's delegate received, which needs verbose logging switched on first. The refusal test
 * runs whole checks and looks at the system log and the disk. The cancelling tests put plain
 * functions in the conversion queue and count the short pauses on the fixture's clock.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <latch>

#include "LogCapture.h"
#include "WatcherFixture.h"

namespace {

class WatcherCore : public WatcherFixture {};

}  // namespace

// The list of lines is compared whole, so a second message after the first refusal fails a case.
// The missing utility shows it: it could not be run either, yet "not found" is all that is told.
TEST_F(WatcherCore, ValidityTestsRunInOrderWithTheirMessages) {
    const QString folder = xdg.makeDir("logs");
    const QString plainFile = xdg.root() + "/plain.txt";
    writeFile(plainFile, "x");
    const QString program = xdg.root() + "/program";
    writeFile(program, "#!/bin/sh\n");
    // The execute permission is what sets this file apart from plainFile, which serves below as
    // the file nobody may run.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString linkToFolder = xdg.root() + "/link-to-logs";
    ASSERT_TRUE(QFile::link(folder, linkToFolder));
    const QString missing = xdg.root() + "/missing";

    struct Case {
        const char* what;
        std::optional<QString> folder;
        std::optional<QString> utility;
        QString message;  // empty: valid
    };
    const QString cannotRun =
        "Conversion utility specified cannot be run, nothing is converted until it can: ";
    const Case cases[] = {
        {"no folder", std::nullopt, program, "No folder specified"},
        {"missing folder", missing, program,
         "Unable to read specified folder, it either doesnt exist or is not a directory"},
        {"folder is a plain file", plainFile, program,
         "Unable to read specified folder, it either doesnt exist or is not a directory"},
        {"no utility", folder, std::nullopt, "No conversion utility specified"},
        {"missing utility", folder, missing, "Conversion utility specified not found"},
        {"symlink to a folder, utility a program", linkToFolder, program, ""},
        // Every flight log would fail on these: they wait instead.
        {"utility is a folder", folder, folder, cannotRun + folder},
        {"utility is a file nobody may run", folder, plainFile, cannotRun + plainFile},
    };

    makeWatcher().setVerboseLogging(true);
    for (const Case& c : cases) {
        // One watcher and one delegate serve all the cases, so lines left from the case before
        // would spoil the comparison.
        delegate.clear();
        watcher->setFolderURL(c.folder);
        watcher->setConversionUtilityURL(c.utility);
        EXPECT_EQ(watcher->folderDataIsValid(), c.message.isEmpty()) << c.what;
        const QStringList expected =
            c.message.isEmpty() ? QStringList{} : QStringList{"FolderWatcher: " + c.message};
        EXPECT_EQ(delegate.logLines(), expected) << c.what;
    }
}

// The message repeats the folder as it was set, not as resolved: the link is named by its own
// path, and "/../files/" keeps its dots and its last slash. A judgement that compared only the
// text of the path would let both through.
TEST_F(WatcherCore, ATrashFolderOrAConverterThatIsNotAFullPathIsRefused) {
    const QString folder = xdg.makeDir("logs");
    const QString converter = xdg.root() + "/myconv";
    writeFile(converter, "#!/bin/sh\n");
    QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(xdg.trashFiles() + "/trashed folder");
    QDir().mkpath(xdg.trashInfo());
    const QString linkToTrash = xdg.root() + "/link-to-trash";
    ASSERT_TRUE(QFile::link(xdg.trashFiles(), linkToTrash));
    // Trash folders outside this home: one with the user's number in its name, one shared with the
    // number a level below, and one under another home.
    const QString mountTrash = xdg.makeDir("mnt/.Trash-1000/files");
    const QString sharedTrash = xdg.makeDir("mnt/.Trash/1000/files");
    const QString otherHomeTrash = xdg.makeDir("other/.local/share/Trash/files");
    // Folders that only look a little like a trash.
    const QString trashTop = xdg.makeDir("mnt/.Trash-1000/other");
    const QString filesFolder = xdg.makeDir("mnt/files");
    // Differs from mountTrash only in having x where the number 1000 stands, and that is enough
    // for it to be accepted.
    const QString lookalike = xdg.makeDir("mnt/.Trash-x/files");

    const QString inTrash = "Specified folder is a Trash folder, nothing is converted there: ";
    const QString notFull =
        "Conversion utility specified is not a full path (starting with /), nothing is converted: ";
    struct Case {
        QString folder;
        QString utility;
        QString message;  // empty: valid
    } const cases[] = {
        {xdg.trashFiles(), converter, inTrash + xdg.trashFiles()},
        {xdg.trashInfo(), converter, inTrash + xdg.trashInfo()},
        {xdg.trashFiles() + "/trashed folder", converter, inTrash + xdg.trashFiles() + "/trashed folder"},
        {linkToTrash, converter, inTrash + linkToTrash},
        {xdg.trashFiles() + "/../files/", converter, inTrash + xdg.trashFiles() + "/../files/"},
        {mountTrash, converter, inTrash + mountTrash},
        {sharedTrash, converter, inTrash + sharedTrash},
        {otherHomeTrash, converter, inTrash + otherHomeTrash},
        {trashTop, converter, ""},
        {filesFolder, converter, ""},
        {lookalike, converter, ""},
        {folder, "myconv", notFull + "myconv"},
        {folder, "./myconv", notFull + "./myconv"},
        {folder, "bin/myconv", notFull + "bin/myconv"},
        {folder, "~/myconv", notFull + "~/myconv"},
        {folder, converter, ""},
        // The Trash is told before the converter.
        {xdg.trashFiles(), "myconv", inTrash + xdg.trashFiles()},
    };
    // The working folder holds a "myconv": a bare name is refused all the same.
    const QString workingFolder = QDir::currentPath();
    // From here "myconv" and "./myconv" both lead to a file that exists and may be run, so their
    // refusal can come only from the way the path is written.
    ASSERT_TRUE(QDir::setCurrent(xdg.root()));
    makeWatcher().setVerboseLogging(true);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.folder + " with " + c.utility).toStdString());
        delegate.clear();
        watcher->setFolderURL(c.folder);
        watcher->setConversionUtilityURL(c.utility);
        EXPECT_EQ(watcher->folderDataIsValid(), c.message.isEmpty());
        const QStringList expected =
            c.message.isEmpty() ? QStringList{} : QStringList{"FolderWatcher: " + c.message};
        EXPECT_EQ(delegate.logLines(), expected);
    }
    // The working folder belongs to the whole process, so it is put back for the tests that run
    // after this one.
    QDir::setCurrent(workingFolder);
}

TEST_F(WatcherCore, ARefusalIsToldOnceOutsideVerboseModeAndNothingIsConverted) {
    const QString calls = xdg.root() + "/calls";
    // Set before any check, because the absence of this file is what later stands for a converter
    // that did not run.
    qputenv("QUORVIK_TEST_CALLS", calls.toUtf8());
    const QString converter = QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh");
    QDir().mkpath(xdg.trashFiles());
    const QString trashed = xdg.trashFiles() + "/DJIFlightRecord_trashed.txt";
    writeFile(trashed, "flight record\n");
    ageFile(trashed, 30);
    const QString folder = xdg.makeDir("logs");
    const QString log = folder + "/DJIFlightRecord_kept.txt";
    writeFile(log, "flight record\n");
    // Old enough to be taken at once, as the last check shows, so a log left unconverted before
    // that is held back by the refusal and not by its age.
    ageFile(log, 30);

    LogCapture systemLog;
    makeWatcher().setEnabled(true);
    const QString inTrash =
        "FolderWatcher: Specified folder is a Trash folder, nothing is converted there: " + xdg.trashFiles();
    const QString notFull =
        "FolderWatcher: Conversion utility specified is not a full path (starting with /), nothing is "
        "converted: echo-size.sh";
    const struct {
        QString folder;
        QString utility;
        QString line;
    } steps[] = {
        {xdg.trashFiles(), converter, inTrash},
        {xdg.trashFiles(), converter, inTrash},  // the same reason again: not told again
        {folder, "echo-size.sh", notFull},
        {folder, "echo-size.sh", notFull},
        {xdg.trashFiles(), converter, inTrash},  // another reason in between: told again
    };
    for (const auto& step : steps) {
        watcher->setFolderURL(step.folder);
        watcher->setConversionUtilityURL(step.utility);
        watcher->checkFolderForChanges();
        // The scan is waited for before the queue, since the scan is what fills it: the other way
        // round, the queue could be found empty while a log was still to be added.
        watcher->waitForScanToFinish();
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }
    // Traced through the steps: the first tells of the Trash, the second is silent, the third
    // tells of the converter, the fourth is silent, and the fifth tells of the Trash again. That
    // makes two and one.
    EXPECT_EQ(systemLog.count(inTrash), 2) << systemLog.lines().join('\n').toStdString();
    EXPECT_EQ(systemLog.count(notFull), 1) << systemLog.lines().join('\n').toStdString();
    EXPECT_TRUE(delegate.logLines().isEmpty()) << "verbose mode is off";
    EXPECT_FALSE(QFile::exists(calls)) << "the converter never ran";
    EXPECT_EQ(readFile(trashed), "flight record\n");
    // The exact listing also rules out a CSV or any other visible file written beside the log.
    EXPECT_EQ(QDir(xdg.trashFiles()).entryList(QDir::Files), QStringList{"DJIFlightRecord_trashed.txt"});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"DJIFlightRecord_kept.txt"});

    // Mended: the same log converts.
    watcher->setFolderURL(folder);
    watcher->setConversionUtilityURL(converter);
    watcher->checkFolderForChanges();
    watcher->waitForScanToFinish();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(QFile::exists(folder + "/DJIFlightRecord_kept_DPT.csv"));
    qunsetenv("QUORVIK_TEST_CALLS");
}

TEST_F(WatcherCore, StatusLineCarriesCountWordAndLastCheck) {
    makeWatcher();
    // Before any check: no conversions, and no claim of a check in 1970.
    EXPECT_EQ(watcher->statusString(), "0 files converted, not checked yet");

    watcher->setItemsConverted(1);
    watcher->setDateOfLastCheck(QDateTime(QDate(2026, 12, 17), QTime(15, 4, 5), Qt::UTC));
    // The sample date leaves no doubt about the format: 17 cannot be a month, so the month comes
    // first, and 15 hours must turn into 3 PM.
    EXPECT_EQ(watcher->statusString(), "1 file converted, last checked 12/17/26 3:04:05 PM");
    watcher->setItemsConverted(2);
    EXPECT_TRUE(watcher->statusString().startsWith("2 files converted"));
}

TEST_F(WatcherCore, LogLinesReachOnlyAVerboseDelegateThatTakesThem) {
    makeWatcher();
    watcher->log("quiet");
    EXPECT_TRUE(delegate.logLines().isEmpty());
    watcher->setVerboseLogging(true);
    // The percent sign must arrive unchanged, which it might not if the text were used as a
    // format.
    watcher->log("100% done");
    EXPECT_EQ(delegate.logLines(), QStringList{"FolderWatcher: 100% done"});

    SilentDelegate silent;  // no log operation: nothing delivered, nothing fails
    watcher->setDelegate(&silent);
    watcher->log("dropped");
    // The silent delegate is a local of this test and ends before the fixture's watcher does, so
    // the fixture's own delegate takes its place again.
    watcher->setDelegate(&delegate);
    // Still just the "100% done" line: what was logged meanwhile is not delivered late.
    EXPECT_EQ(delegate.logLines().size(), 1);
}

TEST_F(WatcherCore, CancelOnAnEmptyQueueReturnsWithoutPausing) {
    makeWatcher();
    EXPECT_FALSE(watcher->isBusy());
    watcher->cancelAllOperations();
    EXPECT_EQ(clock->shortPauseCount(), 0);
}

TEST_F(WatcherCore, CancelDropsWaitingWorkAndBoundsTheWaitForTheRunningOne) {
    makeWatcher();
    // One latch tells the test that the first operation is running, the other keeps it running
    // until the test lets go, so the cancel meets one running and one waiting operation without
    // relying on timing.
    std::latch started(1);
    std::latch release(1);
    std::atomic<int> ran{0};
    watcher->conversionQueue().addOperation([&] {
        started.count_down();
        release.wait();
        ++ran;
    });
    watcher->conversionQueue().addOperation([&] { ++ran; });
    // Without this wait the cancel could come before the first operation had begun, and the counts
    // below would no longer be certain.
    started.wait();
    EXPECT_TRUE(watcher->isBusy());
    // The running operation counts as well as the waiting one.
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 2);

    // The running operation cannot end during this call, as its latch is released further down, so
    // the call returns only because its wait has a limit.
    watcher->cancelAllOperations();
    // Sums of 0.1 stay just below 10.0 after 100 steps, so the wait ends after 101 pauses.
    EXPECT_EQ(clock->shortPauseCount(), 101);
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 1) << "the running operation is not interrupted";

    // The operation must be released before the queue is waited for, or the two would wait for
    // each other. Nothing above may leave the test early, which is why the checks are EXPECT and
    // not ASSERT: the operation uses the latches and the counter by reference, and they must
    // outlive it.
    release.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 1) << "the waiting operation never ran";
    EXPECT_FALSE(watcher->isBusy());
}

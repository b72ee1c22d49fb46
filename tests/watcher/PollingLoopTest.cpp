#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "FuseMount.h"
#include "LogCapture.h"
#include "WatcherFixture.h"

namespace {

const QString kNoFolder = QStringLiteral("FolderWatcher: No folder specified");
const QString kInstall = QStringLiteral("Install Quorvik to use Quorvik Buddy");

class PollingLoop : public WatcherFixture {
protected:
    void enable(qint64 interval, bool verbose = true) {
        auto prefs = preferences();
        WatcherSettings settings = prefs.load();
        settings.enabled = true;
        settings.verboseLogging = verbose;
        settings.folderPollingInterval = interval;
        prefs.save(settings);
    }

    // Steps the loop the given number of passes; returns how many of them
    // ran a check (asked whether the companion is installed).
    int passes(int count) {
        const int before = delegate.installedQueries;
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(clock->step());
        }
        return delegate.installedQueries - before;
    }
};

}  // namespace

TEST_F(PollingLoop, FirstCheckComesOnTheFirstPassAfterTheOpeningPause) {
    enable(60);
    makeWatcher();
    ASSERT_TRUE(clock->waitForSteppedPause());
    EXPECT_EQ(delegate.installedQueries, 0) << "the thread starts with a pause";

    EXPECT_EQ(passes(1), 1);
    EXPECT_EQ(watcher->dateOfLastCheck(), clock->now());
    EXPECT_EQ(delegate.logLines(), QStringList{kNoFolder});
    ASSERT_EQ(delegate.statusLines().size(), 1) << "the status line is sent whatever the check did";
}

TEST_F(PollingLoop, ElapsedEqualToTheIntervalIsNotEnough) {
    enable(5);
    makeWatcher();
    EXPECT_EQ(passes(1), 1);
    EXPECT_EQ(passes(5), 0) << "1 to 5 seconds after the check: not due (5 is not more than 5)";
    EXPECT_EQ(passes(1), 1) << "6 seconds after: due";
    EXPECT_EQ(delegate.statusLines().size(), 2);
}

TEST_F(PollingLoop, TheLoopsOwnMicrosecondsCountTowardsTheInterval) {
    enable(1);
    makeWatcher();
    EXPECT_EQ(passes(1), 1);
    // A pass that comes a second and a few microseconds after the check is
    // more than the interval later: it checks, every second.
    for (int i = 0; i < 3; ++i) {
        clock->advanceMicroseconds(300);
        EXPECT_EQ(passes(1), 1);
    }
}

TEST_F(PollingLoop, NegativeIntervalChecksOnEveryPass) {
    enable(-10);
    makeWatcher();
    EXPECT_EQ(watcher->folderPollingInterval(), -10);
    EXPECT_EQ(passes(4), 4);
}

TEST_F(PollingLoop, ClockSetBackWaitsUntilTheStampIsPassedByMoreThanTheInterval) {
    enable(3);
    makeWatcher();
    EXPECT_EQ(passes(1), 1);
    const QDateTime stamp = watcher->dateOfLastCheck();
    clock->setNow(stamp.addSecs(-10));
    // The next passes land at stamp-9 ... stamp+3: elapsed negative, then not above 3.
    EXPECT_EQ(passes(13), 0);
    EXPECT_EQ(passes(1), 1) << "stamp+4 is more than 3 s after the stamp";
}

TEST_F(PollingLoop, CompanionMissingLogsOncePerIntervalAndSendsNoStatus) {
    LogCapture systemLog;
    enable(2, /*verbose=*/false);
    delegate.installed = false;
    makeWatcher();
    EXPECT_EQ(passes(1), 1);
    const QDateTime firstStamp = watcher->dateOfLastCheck();
    EXPECT_EQ(firstStamp, clock->now()) << "the time moves on also when the companion is missing";
    passes(3);
    EXPECT_EQ(systemLog.count(kInstall), 2) << "passes at +1 and +4: once per interval of 2 s";
    EXPECT_GT(watcher->dateOfLastCheck(), firstStamp);
    EXPECT_TRUE(delegate.statusLines().isEmpty());
    EXPECT_TRUE(delegate.logLines().isEmpty());
}

TEST_F(PollingLoop, WithoutADelegateTheCompanionCountsAsMissing) {
    LogCapture systemLog;
    enable(60);
    watcher = std::make_unique<QVFolderWatcher>(clock);
    ASSERT_TRUE(clock->step());
    EXPECT_EQ(systemLog.count(kInstall), 1);
}

TEST_F(PollingLoop, DisabledLogsIsDisabledEachPassOnlyInVerboseMode) {
    makeWatcher();
    passes(3);
    EXPECT_TRUE(delegate.logLines().isEmpty()) << "verbose off: nothing at all";

    watcher->setVerboseLogging(true);
    EXPECT_EQ(passes(3), 0);
    EXPECT_EQ(delegate.logLines(), QStringList(3, "FolderWatcher: isDisabled"));
    EXPECT_TRUE(delegate.statusLines().isEmpty());

    // Enabling takes effect on the next pass.
    watcher->setEnabled(true);
    EXPECT_EQ(passes(1), 1);
}

TEST_F(PollingLoop, ACheckWhileAScanRunsStartsNoSecondScanButStillReports) {
    enable(-1);
    const QString folder = xdg.makeDir("logs");
    auto prefs = preferences();
    WatcherSettings settings = prefs.load();
    settings.folderURL = LocationRecord{folder, std::nullopt};
    settings.conversionUtilityURL =
        LocationRecord{QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"), std::nullopt};
    prefs.save(settings);
    makeWatcher();
    watcher->setEnumerating(true);
    EXPECT_EQ(passes(1), 1);
    EXPECT_EQ(delegate.logLines(),
              QStringList{"FolderWatcher: Previous check is still running, not starting another"});
    EXPECT_EQ(delegate.statusLines().size(), 1);
}

TEST_F(PollingLoop, ANotificationJustBeforeDisablingLeavesThePausesAtASecond) {
    // A flight log finished in the folder while the converter cannot run
    // makes a check of the folder due (the check tells why nothing is
    // converted); the watcher is disabled before that check comes. Nothing
    // is checked while disabled, so the due check must not shorten the
    // pauses: the loop would otherwise spin without pausing at all.
    using namespace std::chrono_literals;
    enable(3600);
    const QString folder = xdg.makeDir("logs");
    const QString notRunnable = xdg.root() + "/notes.txt";
    writeFile(notRunnable, "not a program\n");
    auto prefs = preferences();
    WatcherSettings settings = prefs.load();
    settings.folderURL = LocationRecord{folder, std::nullopt};
    settings.conversionUtilityURL = LocationRecord{notRunnable, std::nullopt};
    prefs.save(settings);
    notifications = QVFolderWatcher::FolderNotifications::On;
    makeWatcher();
    ASSERT_EQ(passes(1), 1);
    watcher->waitForScanToFinish();
    const auto watchDeadline = std::chrono::steady_clock::now() + 60s;
    while (watcher->notifiedFolder() != folder && std::chrono::steady_clock::now() < watchDeadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(watcher->notifiedFolder(), folder);

    // The notification cuts the pause short; not a second after the check,
    // the loop pauses again without checking.
    const long pausesBefore = clock->steppedPauseCount();
    writeFile(folder + "/DJIFlightRecord_dropped.TXT", "not converted here");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (clock->steppedPauseCount() == pausesBefore && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(clock->steppedPauseCount(), pausesBefore) << "the notification never reached the loop";
    EXPECT_EQ(delegate.installedQueries, 1);

    watcher->setEnabled(false);
    const int shortPausesBefore = clock->shortPauseCount();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(clock->step()) << "the disabled loop no longer pauses for a second";
    }
    EXPECT_EQ(clock->shortPauseCount(), shortPausesBefore);
    EXPECT_EQ(delegate.installedQueries, 1);
}

TEST_F(PollingLoop, AWatchedFolderThatStopsAnsweringIsToldAndTheLoopGoesOn) {
    const QString source = xdg.makeDir("remote");
    const QString mountPoint = xdg.makeDir("mount");
    FuseMount remote(source, mountPoint);
    if (!remote.mounted()) {
        GTEST_SKIP() << remote.reason().toStdString();
    }
    LogCapture systemLog;
    enable(3600, /*verbose=*/false);
    auto prefs = preferences();
    WatcherSettings settings = prefs.load();
    settings.folderURL = LocationRecord{mountPoint, std::nullopt};
    settings.conversionUtilityURL =
        LocationRecord{QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"), std::nullopt};
    prefs.save(settings);
    remote.stop();
    makeWatcher();
    const QString notAnswering =
        "FolderWatcher: The watched folder does not answer, its check has waited 5 seconds: " + mountPoint;

    // The first check waits in the kernel; every pass still comes, and five
    // seconds on (real ones: the check's steps take real time, whatever the
    // watcher's clock says) the user is told, in the system log, the status
    // line and the setup.
    EXPECT_EQ(passes(1), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (systemLog.count(notAnswering) == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(clock->step()) << "the polling loop stopped";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(systemLog.count(notAnswering), 1) << systemLog.lines().join('\n').toStdString();
    EXPECT_FALSE(watcher->folderAnswers());
    EXPECT_TRUE(watcher->setupState().has(SetupState::Problem::FolderNotAnswering));
    ASSERT_FALSE(delegate.statusLines().isEmpty());
    EXPECT_TRUE(delegate.statusLines().last().contains(", the folder does not answer, last checked"))
        << delegate.statusLines().last().toStdString();
    passes(3);
    EXPECT_EQ(systemLog.count(notAnswering), 1) << "told once";

    // It answers again: the check ends, and the next pass says so.
    remote.resume();
    watcher->waitForScanToFinish();
    passes(1);
    EXPECT_TRUE(watcher->folderAnswers());
    EXPECT_EQ(systemLog.count("FolderWatcher: The watched folder answers again: " + mountPoint), 1);
    EXPECT_FALSE(delegate.statusLines().last().contains("does not answer"));
}

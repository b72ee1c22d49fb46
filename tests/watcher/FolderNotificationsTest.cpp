#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <functional>
#include <thread>

#include "Eventually.h"
#include "FlightRecords.h"
#include "RecordingDelegate.h"
#include "TempXdg.h"
#include "TmpfsMount.h"
#include "WatchingSettings.h"
#include "preferences/Preferences.h"
#include "watcher/QVFolderWatcher.h"

// The watcher on the real clock, with the kernel's folder notifications: a
// flight log dropped into the folder is converted at once, looked at alone,
// long before the interval (an hour here) would have brought a check of the
// folder.
namespace {

using namespace std::chrono_literals;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    ASSERT_EQ(file.write(content), content.size());
}

class FolderNotifications : public ::testing::Test {
protected:
    static constexpr qint64 kHour = 3600;

    void TearDown() override { watcher.reset(); }

    QString makeWatcher(qint64 interval, QVFolderWatcher::FolderNotifications notifications =
                                             QVFolderWatcher::FolderNotifications::On) {
        WatcherSettings settings =
            watchingSettings(folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"));
        settings.folderPollingInterval = interval;
        Preferences(xdg.settings()).save(settings);
        watcher = std::make_unique<QVFolderWatcher>(&delegate, false, nullptr, notifications);
        return folder;
    }

    // Waits for the check that comes right after start and for its scan. The
    // status line follows the start of the scan (the companion question comes
    // before it): only then is there a scan to wait for.
    void waitForFirstCheck() {
        ASSERT_TRUE(eventually([&] { return !delegate.statusLines().isEmpty(); }));
        watcher->waitForScanToFinish();
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    }

    bool watching(const QString& path) {
        return eventually([&] { return watcher->notifiedFolder() == path; });
    }

    static QString csvOf(const QString& logPath) { return logPath.left(logPath.size() - 4) + "_DPT.csv"; }

    // A real flight record, put in the folder as a copier would: written under
    // a temporary name and renamed in, or written in place (plain cp).
    enum class Drop { RenamedIn, WrittenInPlace };
    QString drop(const QString& into, const QString& name, Drop how, int record = 0) {
        const QStringList records = realFlightRecords(1);
        const QByteArray content =
            records.isEmpty() ? QByteArray() : readAll(records.at(record % records.size()));
        const QString path = into + u'/' + name;
        if (how == Drop::RenamedIn) {
            const QString temporary = into + u'/' + QStringLiteral(".copy-") + name + QStringLiteral(".part");
            writeAll(temporary, content);
            EXPECT_TRUE(QFile::rename(temporary, path));
        } else {
            writeAll(path, content);
        }
        return path;
    }

    TempXdg xdg;
    RecordingDelegate delegate;
    const QString folder = xdg.makeDir(QStringLiteral("flight logs"));
    std::unique_ptr<QVFolderWatcher> watcher;
};

}  // namespace

TEST_F(FolderNotifications, ADroppedFlightLogIsConvertedAloneWithoutACheckOfTheFolder) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    int checks = delegate.installedQueries;
    int index = 0;
    for (const Drop how : {Drop::RenamedIn, Drop::WrittenInPlace}) {
        SCOPED_TRACE(how == Drop::RenamedIn ? "renamed in" : "written in place");
        const QString log = drop(folder, QStringLiteral("DJIFlightRecord_drop_%1.txt").arg(++index), how);
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
        EXPECT_TRUE(readAll(csvOf(log)).startsWith("input," + QFileInfo(log).fileName().toUtf8()));
        // The notification brought the log alone to the conversion: the
        // folder was not checked (the hour is far from up), and the CSV it
        // wrote brought nothing either.
        EXPECT_EQ(delegate.installedQueries, checks);
        checks = delegate.installedQueries;
    }
    EXPECT_TRUE(eventually([&] { return watcher->itemsConverted() == 2; }));
    // Once nothing waits any more, the round of work they made is told as
    // over, as a check's is (the notifications of its outcomes wait for it).
    EXPECT_TRUE(eventually([&] {
        return delegate.checkResults().contains(CheckResult{CheckResult::Kind::Arrivals, 0, true, {}});
    }));
}

TEST_F(FolderNotifications, ALogWithNoHeaderIsConvertedAsSoonAsItIsClosed) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    // Closed after writing: a header could only have said it is still short,
    // so with none the log is converted at once, by the look its arrival
    // brings, with no check of the folder.
    const int checks = delegate.installedQueries;
    const QString log = folder + QStringLiteral("/DJIFlightRecord_no_header.txt");
    writeAll(log, QByteArray("a flight log of a kind no header describes\n"));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }))
        << "checks since the drop: " << delegate.installedQueries - checks;
    EXPECT_EQ(delegate.installedQueries, checks);
    // Counted once the CSV is in place, a moment after it appears.
    EXPECT_TRUE(eventually([&] { return watcher->itemsConverted() == 1; }));
}

TEST_F(FolderNotifications, OtherFilesAreLeftForTheInterval) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));
    const int checks = delegate.installedQueries;

    writeAll(folder + "/notes.txt", "not a flight log\n");
    writeAll(folder + "/DJIFlightRecord_old_DPT.csv", "a,b\n");
    // A flight log dropped after them is converted; neither it nor the files
    // before it made a check of the folder due.
    const QString log = drop(folder, QStringLiteral("DJIFlightRecord_after.txt"), Drop::RenamedIn);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
    EXPECT_EQ(delegate.installedQueries, checks);
}

TEST_F(FolderNotifications, ManyFlightLogsAtOnceAreEachTakenAloneAsTheyArrive) {
    constexpr int kLogs = 200;
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));
    const int checks = delegate.installedQueries;

    // Written aside, then renamed in one after the other, as a copy of a
    // whole card does.
    const QString aside = xdg.makeDir(QStringLiteral("aside"));
    QStringList logs;
    for (int i = 0; i < kLogs; ++i) {
        logs.append(drop(aside, QStringLiteral("DJIFlightRecord_batch_%1.txt").arg(i, 3, 10, QChar('0')),
                         Drop::WrittenInPlace, i));
    }
    for (const QString& log : logs) {
        ASSERT_TRUE(QFile::rename(log, folder + u'/' + QFileInfo(log).fileName()));
    }
    ASSERT_TRUE(eventually([&] { return watcher->itemsConverted() == kLogs; }, 300s));
    // Each was looked at alone as its notification came: no check of the
    // folder, which would list every flight log again.
    EXPECT_EQ(delegate.installedQueries, checks);
}

TEST_F(FolderNotifications, TheFolderIsWatchedAgainAfterItWasRemovedOrMovedAndMadeAgain) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    int index = 0;
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved away" : "removed");
        if (moved) {
            ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(" (old)")));
        } else {
            ASSERT_TRUE(QDir(folder).removeRecursively());
        }
        ASSERT_TRUE(watching(QString())) << "the watch ends with the folder";
        ASSERT_TRUE(
            eventually([&] { return watcher->setupState().has(SetupState::Problem::FolderMissing); }));
        const qsizetype statusLines = delegate.statusLines().size();
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(watching(folder)) << "and is made again on a pass once the folder is back";
        // The folder back is a mend: it brings a check of its own at once.
        // Its status line follows the start of its scan.
        ASSERT_TRUE(eventually([&] { return delegate.statusLines().size() > statusLines; }));
        watcher->waitForScanToFinish();

        const int checks = delegate.installedQueries;
        const QString log =
            drop(folder, QStringLiteral("DJIFlightRecord_again_%1.txt").arg(++index), Drop::RenamedIn);
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
        EXPECT_EQ(delegate.installedQueries, checks) << "heard, and taken alone";
    }
}

TEST_F(FolderNotifications, AFileSystemMountedOverTheFolderIsWatchedAtOnce) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    // A card mounted over the watched folder: the flight logs copied onto it
    // convert at once, not at the next interval (an hour away).
    TmpfsMount card(folder, 16 * 1024 * 1024);
    if (!card.mounted()) {
        GTEST_SKIP() << card.reason().toStdString();
    }
    // The mount makes a check of what is there now due; a drop onto the card
    // is heard once it is done.
    ASSERT_TRUE(eventually([&] { return delegate.installedQueries > 1; }));
    watcher->waitForScanToFinish();
    const QString log = drop(folder, QStringLiteral("DJIFlightRecord_card.txt"), Drop::RenamedIn);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }))
        << "the drop on the card was heard";
    watcher.reset();  // before the card goes
}

TEST_F(FolderNotifications, OfTwoLogsThatMakeOneCsvTheListingDecidesAlsoWhenTheyArriveOneByOne) {
    // Converting again whenever the CSV exists: only the twin rule can keep
    // the second by name from its own run.
    WatcherSettings settings =
        watchingSettings(folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"));
    settings.folderPollingInterval = kHour;
    settings.overwriteExistingCSV = true;
    Preferences(xdg.settings()).save(settings);
    watcher = std::make_unique<QVFolderWatcher>(&delegate, false);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    // The first by name arrives first, then its twin: each is heard alone,
    // and each, its name or a twin found beside it, is taken by a check of
    // the folder, whose listing decides.
    const QString upper = drop(folder, QStringLiteral("DJIFlightRecord_twin.TXT"), Drop::RenamedIn);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(upper)); }));
    const QString lower = drop(folder, QStringLiteral("DJIFlightRecord_twin.txt"), Drop::RenamedIn);
    ASSERT_TRUE(eventually([&] {
        return watcher->flightLogs().record(lower).value_or(FlightLogRecord{}).reason ==
               "shares its CSV with DJIFlightRecord_twin.TXT";
    }));
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(readAll(csvOf(upper)).startsWith("input,DJIFlightRecord_twin.TXT"))
        << readAll(csvOf(upper)).toStdString();
    for (const auto& change : delegate.changes()) {
        EXPECT_FALSE(change.record.flightLogPath == lower &&
                     change.record.state == FlightLogRecord::State::Converting)
            << "the second by name never runs";
    }
}

// Flight logs copied in while watching was off are looked for as soon as it
// is on again, not an interval later (an hour here).
TEST_F(FolderNotifications, SwitchingWatchingBackOnLooksAtTheFolderAtOnce) {
    makeWatcher(kHour);
    waitForFirstCheck();
    watcher->setEnabled(false);
    ASSERT_TRUE(watching(QString()));
    const QString log = drop(folder, QStringLiteral("DJIFlightRecord_while_off.txt"), Drop::RenamedIn);
    watcher->setEnabled(true);
    EXPECT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
    EXPECT_EQ(watcher->counts().converted, 1);
}

// Flight logs that arrived one by one and wait for their turn behind a
// conversion count as waiting, as those a check found do.
TEST_F(FolderNotifications, ArrivalsWaitingForTheirTurnCountAsWaiting) {
    const QString release = xdg.root() + QStringLiteral("/release");
    qputenv("QUORVIK_TEST_RELEASE", release.toUtf8());
    WatcherSettings settings = watchingSettings(folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/slow.sh"));
    settings.folderPollingInterval = kHour;
    Preferences(xdg.settings()).save(settings);
    watcher = std::make_unique<QVFolderWatcher>(&delegate, false);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    constexpr int kLogs = 5;
    for (int i = 0; i < kLogs; ++i) {
        drop(folder, QStringLiteral("DJIFlightRecord_turn_%1.txt").arg(i), Drop::RenamedIn);
    }
    EXPECT_TRUE(eventually([&] {
        const FlightLogCounts counts = watcher->counts();
        return counts.converting == 1 && counts.waiting == kLogs - 1;
    })) << "converting "
        << watcher->counts().converting << ", waiting " << watcher->counts().waiting;
    writeAll(release, "go");
    EXPECT_TRUE(eventually([&] { return watcher->counts().converted == kLogs; }));
    EXPECT_EQ(watcher->counts().waiting, 0);
    qunsetenv("QUORVIK_TEST_RELEASE");
}

TEST_F(FolderNotifications, ChangingTheFolderInTheSettingsMovesTheWatch) {
    makeWatcher(kHour);
    waitForFirstCheck();
    ASSERT_TRUE(watching(folder));

    const QString other = xdg.makeDir(QStringLiteral("other logs"));
    watcher->setFolderURL(other);
    ASSERT_TRUE(watching(other));
    const int checks = delegate.installedQueries;
    const QString log = drop(other, QStringLiteral("DJIFlightRecord_other.txt"), Drop::RenamedIn);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
    EXPECT_EQ(delegate.installedQueries, checks);

    watcher->setEnabled(false);
    EXPECT_TRUE(watching(QString())) << "a disabled watcher watches nothing";
    watcher->setEnabled(true);
    EXPECT_TRUE(watching(other));
}

TEST_F(FolderNotifications, WithoutNotificationsTheIntervalStillConverts) {
    struct Case {
        const char* what;
        QVFolderWatcher::FolderNotifications notifications;
        const char* environment;
    };
    const Case cases[] = {
        {"turned off by the caller", QVFolderWatcher::FolderNotifications::Off, nullptr},
        {"turned off for the program", QVFolderWatcher::FolderNotifications::On, "off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.environment) {
            qputenv("QUORVIK_FOLDER_EVENTS", c.environment);
        }
        makeWatcher(1, c.notifications);
        waitForFirstCheck();
        const int checks = delegate.installedQueries;
        const QString log = drop(folder, QStringLiteral("DJIFlightRecord_%1.txt").arg(c.environment ? 2 : 1),
                                 Drop::RenamedIn);
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(csvOf(log)); }));
        EXPECT_GT(delegate.installedQueries, checks);
        EXPECT_EQ(watcher->notifiedFolder(), QString());
        watcher.reset();
        qunsetenv("QUORVIK_FOLDER_EVENTS");
    }
}

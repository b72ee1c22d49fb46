#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <functional>
#include <thread>

#include "Eventually.h"
#include "FuseMount.h"
#include "WatcherFixture.h"
#include "WatchingSettings.h"
#include "platform/core/CompanionLookup.h"

// The setup's state as the engine judges it: what stands in the way of the
// work as a whole, told to the delegate once per change; the flight logs wait
// while it does, and a mend brings a check at once, not at the next interval.
namespace {

using namespace std::chrono_literals;
using Problem = SetupState::Problem;

void makeRunnable(const QString& path, bool runnable) {
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), runnable ? 0755 : 0644), 0);
}

// Writes a copy of the stand-in converter that writes a small CSV.
void writeConverter(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"), path));
    makeRunnable(path, true);
}

class Setup : public WatcherFixture {
protected:
    // Flight logs old enough to be taken at once.
    QStringList addFlightLogs(const QString& folder, int count) {
        QStringList logs;
        for (int i = 0; i < count; ++i) {
            const QString log = folder + QStringLiteral("/DJIFlightRecord_%1.txt").arg(i);
            writeFile(log, "flight " + QByteArray::number(i) + "\n");
            ageFile(log, 60);
            logs << log;
        }
        return logs;
    }

    static QString csvOf(const QString& log) { return log.left(log.size() - 4) + "_DPT.csv"; }

    void save(const QString& folder, const QString& converter, qint64 interval = 60, bool confined = true) {
        WatcherSettings settings = watchingSettings(folder, converter);
        settings.folderPollingInterval = interval;
        settings.confineConverter = settings.confineConverter && confined;
        preferences().save(settings);
    }

    // No record of any flight log ever failed.
    bool nothingFailed() const {
        for (const auto& change : delegate.changes()) {
            if (change.record.state == FlightLogRecord::State::Failed ||
                change.record.state == FlightLogRecord::State::Parked || change.record.attempts != 0) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

TEST_F(Setup, EachCauseIsJudgedFromWhatIsOnTheDisk) {
    const QString folder = xdg.makeDir("flights");
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    writeConverter(converter);
    const QString notRunnable = xdg.root() + "/bin/not-runnable";
    writeFile(notRunnable, "#!/bin/sh\n");
    const QString plainFile = xdg.root() + "/plain";
    writeFile(plainFile, "x");
    const QString linkToConverter = xdg.root() + "/bin/link";
    ASSERT_TRUE(QFile::link(converter, linkToConverter));
    const QString danglingLink = xdg.root() + "/bin/dangling";
    ASSERT_TRUE(QFile::link(xdg.root() + "/nowhere", danglingLink));
    const QString missing = xdg.root() + "/missing";
    QDir().mkpath(xdg.trashFiles());

    struct Case {
        const char* what;
        std::optional<QString> folder;
        std::optional<QString> converter;
        bool companion;
        QString problems;  // the problem line; empty: all is well
    };
    // The companion's absence names the entry looked for, and where.
    const QString noCompanion = "Quorvik is not installed: no com.wendral.quorvik.desktop in " +
                                CompanionLookup::searchFolders().join(", ");
    const Case cases[] = {
        {"all is well", folder, converter, true, ""},
        {"a converter reached through a link", folder, linkToConverter, true, ""},
        {"nothing chosen", std::nullopt, std::nullopt, true,
         "no folder is chosen to watch; no converter is chosen"},
        {"the companion missing", folder, converter, false, noCompanion},
        {"the folder missing", missing, converter, true, "the watched folder is missing: " + missing},
        {"the folder a plain file", plainFile, converter, true,
         "the watched folder cannot be read: " + plainFile},
        {"the folder the Trash", xdg.trashFiles(), converter, true,
         "the watched folder is a Trash folder: " + xdg.trashFiles()},
        {"the converter missing", folder, missing, true, "the converter is missing: " + missing},
        {"the converter a dangling link", folder, danglingLink, true,
         "the converter is missing: " + danglingLink},
        {"the converter a bare name", folder, "DJIParseTxt", true,
         "the converter is not a full path: DJIParseTxt"},
        {"the converter a folder", folder, folder, true, "the converter cannot be run: " + folder},
        {"the converter not runnable", folder, notRunnable, true,
         "the converter cannot be run: " + notRunnable},
        {"everything at once, in the order of mending", missing, notRunnable, false,
         noCompanion + "; the watched folder is missing: " + missing +
             "; the converter cannot be run: " + notRunnable},
    };
    save(folder, converter, 3600);
    makeWatcher();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        delegate.installed = c.companion;
        watcher->setFolderURL(c.folder);
        watcher->setConversionUtilityURL(c.converter);
        // A check asks for the companion first, as the polling loop does.
        watcher->requestCheck();
        ASSERT_TRUE(clock->step());
        const SetupState state = watcher->setupState();
        EXPECT_TRUE(state.isJudged());
        EXPECT_EQ(state.problemLine(), c.problems);
        EXPECT_EQ(state.isFine(), c.problems.isEmpty());
        EXPECT_EQ(state.holdsConversions(),
                  c.problems.contains("folder") || c.problems.contains("converter"));
    }
}

TEST_F(Setup, TheDelegateHearsOfEachChangeOnce) {
    const QString folder = xdg.makeDir("flights");
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    writeConverter(converter);
    save(folder, converter);
    makeWatcher();
    EXPECT_TRUE(watcher->setupState().isFine()) << "judged at once, before the first pass";
    ASSERT_TRUE(clock->step());  // the first pass: a check
    makeRunnable(converter, false);
    for (int i = 0; i < 3; ++i) {
        watcher->requestCheck();
        ASSERT_TRUE(clock->step());
    }
    makeRunnable(converter, true);
    ASSERT_TRUE(clock->step());
    ASSERT_TRUE(clock->step());

    QStringList told;
    for (const SetupState& state : delegate.setupStates()) {
        told << (state.isFine() ? QStringLiteral("fine") : state.problemLine());
    }
    EXPECT_EQ(told, (QStringList{"the converter cannot be run: " + converter, "fine"}));
}

// A setup problem and flight logs that wait for it; then the mend, with no
// step of the clock: the loop sees it through the kernel's notifications and
// checks at once, while the interval (a minute) is nowhere near.
TEST_F(Setup, EachMendConvertsTheWaitingLogsAtOnce) {
    struct Case {
        const char* what;
        QString folder;     // relative to the case's own folder
        QString converter;  // likewise
        std::function<void(const QString& folder, const QString& converter)> breakIt;
        std::function<void(const QString& folder, const QString& converter)> mend;
    };
    const auto rename = [](const QString& from, const QString& to) { ASSERT_TRUE(QDir().rename(from, to)); };
    const Case cases[] = {
        {"the converter made runnable", "flights", "bin/DJIParseTxt",
         [](const QString&, const QString& c) { makeRunnable(c, false); },
         [](const QString&, const QString& c) { makeRunnable(c, true); }},
        {"the converter put back", "flights", "bin/DJIParseTxt",
         [&](const QString&, const QString& c) { rename(c, c + ".away"); },
         [&](const QString&, const QString& c) { rename(c + ".away", c); }},
        {"the converter's folder put back", "flights", "tools/bin/DJIParseTxt",
         [&](const QString&, const QString& c) {
             rename(QFileInfo(c).path(), QFileInfo(c).path() + ".away");
         },
         [&](const QString&, const QString& c) {
             rename(QFileInfo(c).path() + ".away", QFileInfo(c).path());
         }},
        {"the folder put back", "flights", "bin/DJIParseTxt",
         [&](const QString& f, const QString&) { rename(f, f + ".away"); },
         [&](const QString& f, const QString&) { rename(f + ".away", f); }},
        {"the folder's parent put back", "card/DCIM/flights", "bin/DJIParseTxt",
         [&](const QString& f, const QString&) {
             rename(QFileInfo(f).path(), QFileInfo(f).path() + ".away");
         },
         [&](const QString& f, const QString&) {
             rename(QFileInfo(f).path() + ".away", QFileInfo(f).path());
         }},
    };
    notifications = QVFolderWatcher::FolderNotifications::On;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = xdg.makeDir(QStringLiteral("case%1").arg(index++));
        const QString folder = root + u'/' + c.folder;
        const QString converter = root + u'/' + c.converter;
        QDir().mkpath(folder);
        writeConverter(converter);
        const QStringList logs = addFlightLogs(folder, 3);
        c.breakIt(folder, converter);
        save(folder, converter);
        delegate.clearChanges();
        makeWatcher();
        ASSERT_TRUE(clock->step());  // the first pass: a check, refused
        ASSERT_FALSE(watcher->setupState().isFine());
        ASSERT_TRUE(clock->waitForSteppedPause());
        const QDateTime stillNow = clock->now();

        c.mend(folder, converter);
        EXPECT_TRUE(eventually([&] { return watcher->itemsConverted() == 3; }))
            << "converted: " << watcher->itemsConverted();
        for (const QString& log : logs) {
            EXPECT_TRUE(QFile::exists(csvOf(log))) << qPrintable(log);
        }
        EXPECT_EQ(clock->now(), stillNow) << "no step of the clock was needed";
        EXPECT_TRUE(watcher->setupState().isFine());
        EXPECT_TRUE(nothingFailed());
        watcher.reset();
    }
}

TEST_F(Setup, WithoutNotificationsTheNextPassSeesTheMend) {
    const QString folder = xdg.makeDir("flights");
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    writeConverter(converter);
    const QStringList logs = addFlightLogs(folder, 2);
    makeRunnable(converter, false);
    save(folder, converter);
    makeWatcher();
    ASSERT_TRUE(clock->step());
    EXPECT_TRUE(watcher->setupState().has(Problem::ConverterNotRunnable));
    EXPECT_TRUE(delegate.changes().isEmpty()) << "nothing was queued, nothing failed";

    makeRunnable(converter, true);
    ASSERT_TRUE(clock->step());  // one pass, long before the interval
    watcher->waitForScanToFinish();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(watcher->itemsConverted(), 2);
    EXPECT_TRUE(nothingFailed());
}

// The converter breaks while logs wait in the queue: the log whose run failed
// because of it, and those behind it, wait without a failure counted.
TEST_F(Setup, LogsHeldUpByTheSetupWaitWithoutUsingUpTheirTries) {
    const QString folder = xdg.makeDir("flights");
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    const QString mended = xdg.root() + "/mended";
    // Until it is mended, the converter makes itself unrunnable and fails.
    writeFile(converter, "#!/bin/sh\nif [ ! -e '" + QFile::encodeName(mended) +
                             "' ]; then chmod a-x \"$0\"; echo 'cannot run' >&2; exit 126; fi\n"
                             "printf 'input,%s\\n' \"$1\"\n");
    makeRunnable(converter, true);
    const QStringList logs = addFlightLogs(folder, 3);
    // A confined converter may not change its own file's permissions.
    save(folder, converter, 3600, /*confined=*/false);
    makeWatcher();
    ASSERT_TRUE(clock->step());
    watcher->waitForScanToFinish();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();

    EXPECT_TRUE(watcher->setupState().has(Problem::ConverterNotRunnable));
    const FlightLogCounts counts = watcher->counts();
    EXPECT_EQ(counts.held, 3);
    EXPECT_EQ(counts.failed + counts.parked + counts.waiting + counts.converting, 0);
    for (const QString& log : logs) {
        const auto record = watcher->flightLogs().record(log);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->state, FlightLogRecord::State::Held);
        EXPECT_EQ(record->attempts, 0);
        EXPECT_EQ(record->reason, "waits until this is mended: the converter cannot be run: " + converter);
    }
    EXPECT_TRUE(nothingFailed());

    writeFile(mended, "");
    makeRunnable(converter, true);
    ASSERT_TRUE(clock->step());  // the mend is seen, and a check comes with it
    watcher->waitForScanToFinish();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(watcher->itemsConverted(), 3);
    EXPECT_EQ(watcher->counts().held, 0);
}

// The folder's file system stops answering: the check that waits on it is
// seen to move on no more, and the setup says so (the loop goes on, and the
// judgements, whose questions would wait too, hold nothing); once it answers,
// the setup is fine again and the flight log that waited converts.
TEST_F(Setup, AFolderWhoseFileSystemStopsAnsweringIsJudgedSoAndNothingWaitsOnIt) {
    const QString source = xdg.makeDir("source");
    const QString mountPoint = xdg.makeDir("card");
    FuseMount fuse(source, mountPoint);
    if (!fuse.mounted()) {
        GTEST_SKIP() << fuse.reason().toStdString();
    }
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    writeConverter(converter);
    save(mountPoint, converter, 3600);
    makeWatcher();
    ASSERT_TRUE(clock->step());
    watcher->waitForScanToFinish();
    ASSERT_TRUE(watcher->setupState().isFine());

    fuse.stop();
    const QStringList logs = addFlightLogs(source, 1);
    watcher->requestCheck();
    // Five seconds on (real ones, as the check's steps take).
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!watcher->setupState().has(Problem::FolderNotAnswering) &&
           std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(clock->step()) << "the loop is held by the folder";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(watcher->setupState().problemLine(), "the watched folder does not answer: " + mountPoint);
    EXPECT_FALSE(watcher->folderAnswers());
    for (int pass = 0; pass < 3; ++pass) {
        watcher->requestCheck();
        ASSERT_TRUE(clock->step()) << "nor on later passes, while the check still waits";
    }
    EXPECT_TRUE(watcher->setupState().has(Problem::FolderNotAnswering));
    int toldNotAnswering = 0;
    for (const SetupState& state : delegate.setupStates()) {
        toldNotAnswering += state.has(Problem::FolderNotAnswering) ? 1 : 0;
    }
    EXPECT_EQ(toldNotAnswering, 1) << "told once";

    fuse.resume();
    EXPECT_TRUE(eventually([&] {
        EXPECT_TRUE(clock->step());
        watcher->conversionQueue().waitUntilAllOperationsAreFinished();
        return watcher->setupState().isFine() && QFileInfo::exists(csvOf(logs.first()));
    }));
    EXPECT_TRUE(watcher->folderAnswers());
    EXPECT_TRUE(nothingFailed());
}

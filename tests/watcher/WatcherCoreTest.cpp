#include <gtest/gtest.h>

#include <QFile>
#include <latch>

#include "WatcherFixture.h"

namespace {

class WatcherCore : public WatcherFixture {};

}  // namespace

TEST_F(WatcherCore, ValidityTestsRunInOrderWithTheirMessages) {
    const QString folder = xdg.makeDir("logs");
    const QString plainFile = xdg.root() + "/plain.txt";
    writeFile(plainFile, "x");
    const QString linkToFolder = xdg.root() + "/link-to-logs";
    ASSERT_TRUE(QFile::link(folder, linkToFolder));
    const QString missing = xdg.root() + "/missing";

    struct Case {
        const char* what;
        std::optional<QString> folder;
        std::optional<QString> utility;
        QString message;  // empty: valid
    };
    const Case cases[] = {
        {"no folder", std::nullopt, plainFile, "No folder specified"},
        {"missing folder", missing, plainFile,
         "Unable to read specified folder, it either doesnt exist or is not a directory"},
        {"folder is a plain file", plainFile, plainFile,
         "Unable to read specified folder, it either doesnt exist or is not a directory"},
        {"no utility", folder, std::nullopt, "No conversion utility specified"},
        {"missing utility", folder, missing, "Conversion utility specified not found"},
        {"symlink to a folder, utility a file", linkToFolder, plainFile, ""},
        {"utility is a folder", folder, folder, ""},
    };

    makeWatcher().setVerboseLogging(true);
    for (const Case& c : cases) {
        delegate.clear();
        watcher->setFolderURL(c.folder);
        watcher->setConversionUtilityURL(c.utility);
        EXPECT_EQ(watcher->folderDataIsValid(), c.message.isEmpty()) << c.what;
        const QStringList expected =
            c.message.isEmpty() ? QStringList{} : QStringList{"FolderWatcher: " + c.message};
        EXPECT_EQ(delegate.logLines(), expected) << c.what;
    }
}

TEST_F(WatcherCore, StatusLineCarriesCountWordAndLastCheck) {
    makeWatcher();
    // Before any check: no conversions and the epoch, shown in local time (UTC here).
    EXPECT_EQ(watcher->statusString(), "0 files converted, last checked 1/1/70 12:00:00 AM");

    watcher->setItemsConverted(1);
    watcher->setDateOfLastCheck(QDateTime(QDate(2026, 12, 17), QTime(15, 4, 5), Qt::UTC));
    EXPECT_EQ(watcher->statusString(), "1 file converted, last checked 12/17/26 3:04:05 PM");
    watcher->setItemsConverted(2);
    EXPECT_TRUE(watcher->statusString().startsWith("2 files converted"));
}

TEST_F(WatcherCore, LogLinesReachOnlyAVerboseDelegateThatTakesThem) {
    makeWatcher();
    watcher->log("quiet");
    EXPECT_TRUE(delegate.logLines().isEmpty());
    watcher->setVerboseLogging(true);
    watcher->log("100% done");
    EXPECT_EQ(delegate.logLines(), QStringList{"FolderWatcher: 100% done"});

    SilentDelegate silent;  // no log operation: nothing delivered, nothing fails
    watcher->setDelegate(&silent);
    watcher->log("dropped");
    watcher->setDelegate(&delegate);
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
    std::latch started(1);
    std::latch release(1);
    std::atomic<int> ran{0};
    watcher->conversionQueue().addOperation([&] {
        started.count_down();
        release.wait();
        ++ran;
    });
    watcher->conversionQueue().addOperation([&] { ++ran; });
    started.wait();
    EXPECT_TRUE(watcher->isBusy());
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 2);

    watcher->cancelAllOperations();
    // Sums of 0.1 stay just below 10.0 after 100 steps, so the wait ends after 101 pauses.
    EXPECT_EQ(clock->shortPauseCount(), 101);
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 1) << "the running operation is not interrupted";

    release.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 1) << "the waiting operation never ran";
    EXPECT_FALSE(watcher->isBusy());
}

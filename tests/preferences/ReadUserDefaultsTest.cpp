#include <gtest/gtest.h>

#include <QDir>

#include "WatcherFixture.h"
#include "platform/core/Bookmark.h"

namespace {

class ReadUserDefaults : public WatcherFixture {
protected:
    // A record whose bookmark is of another, replaced folder: stale.
    LocationRecord staleRecord(const QString& path) {
        QDir().mkpath(path);
        const auto bookmark = Bookmark::create(path, nullptr);
        // The old folder is kept elsewhere, so its identity cannot be reused.
        QDir().rename(path, path + "-old");
        QDir().mkpath(path);
        return {path, bookmark};
    }
};

}  // namespace

TEST_F(ReadUserDefaults, EmptyStoreGivesTheDefaults) {
    makeWatcher();
    EXPECT_FALSE(watcher->enabled());
    EXPECT_FALSE(watcher->overwriteExistingCSV());
    EXPECT_FALSE(watcher->deleteFlightLogAfterConverting());
    EXPECT_FALSE(watcher->verboseLogging());
    EXPECT_EQ(watcher->folderPollingInterval(), 60);
    EXPECT_FALSE(watcher->folderURL());
    EXPECT_FALSE(watcher->conversionUtilityURL());
}

TEST_F(ReadUserDefaults, EverySettingIsCopiedAndRereadWhole) {
    auto prefs = preferences();
    WatcherSettings settings;
    settings.enabled = true;
    settings.overwriteExistingCSV = true;
    settings.deleteFlightLogAfterConverting = true;
    settings.verboseLogging = true;
    settings.folderPollingInterval = 15;
    settings.folderURL = LocationRecord{"/srv/logs", std::nullopt};
    settings.conversionUtilityURL = LocationRecord{"/opt/DJIParseTxt", QByteArray("unresolvable")};
    prefs.save(settings);
    makeWatcher();
    EXPECT_TRUE(watcher->enabled());
    EXPECT_TRUE(watcher->overwriteExistingCSV());
    EXPECT_TRUE(watcher->deleteFlightLogAfterConverting());
    EXPECT_TRUE(watcher->verboseLogging());
    EXPECT_EQ(watcher->folderPollingInterval(), 15);
    EXPECT_EQ(watcher->folderURL(), "/srv/logs");
    // Not sandboxed: the bookmark is never looked at, nothing is logged.
    EXPECT_EQ(watcher->conversionUtilityURL(), "/opt/DJIParseTxt");
    EXPECT_TRUE(delegate.logLines().isEmpty());

    // Stored 0 means 60; negatives are kept; every field follows the store.
    settings.folderPollingInterval = 0;
    settings.enabled = false;
    prefs.save(settings);
    watcher->readUserDefaults();
    EXPECT_EQ(watcher->folderPollingInterval(), 60);
    EXPECT_FALSE(watcher->enabled());
    settings.folderPollingInterval = -3;
    prefs.save(settings);
    watcher->readUserDefaults();
    EXPECT_EQ(watcher->folderPollingInterval(), -3);
}

TEST_F(ReadUserDefaults, SandboxedReaderUsesTheBookmark) {
    auto prefs = preferences();
    WatcherSettings settings;
    settings.verboseLogging = true;
    prefs.save(settings);
    const QString good = xdg.makeDir("good");
    makeWatcher(/*sandboxed=*/true);
    ASSERT_TRUE(watcher->isSandboxed());

    // Without bookmark data: the path, no message.
    prefs.setLocationRecord("folderURLDict", {good, std::nullopt});
    EXPECT_EQ(watcher->readUserDefaultsURLFromDictWithKey("folderURLDict"), good);
    EXPECT_TRUE(delegate.logLines().isEmpty());

    // A good bookmark: one access line, and the record's path as the result.
    prefs.setLocationRecord("folderURLDict", {good, Bookmark::create(good, nullptr)});
    EXPECT_EQ(watcher->readUserDefaultsURLFromDictWithKey("folderURLDict"), good);
    EXPECT_EQ(delegate.logLines(), QStringList{"FolderWatcher: Start Accessing SS URL: " + good});

    // Stale: the stale line, and no location.
    delegate.clear();
    const QString replaced = xdg.root() + "/replaced";
    prefs.setLocationRecord("folderURLDict", staleRecord(replaced));
    EXPECT_FALSE(watcher->readUserDefaultsURLFromDictWithKey("folderURLDict"));
    EXPECT_EQ(
        delegate.logLines(),
        QStringList{"FolderWatcher: Error: Sandbox Security Bookmark is stale or does not exist for path: " +
                    replaced});

    // Gone: the error first, then the stale line.
    delegate.clear();
    QDir(replaced).removeRecursively();
    EXPECT_FALSE(watcher->readUserDefaultsURLFromDictWithKey("folderURLDict"));
    const QStringList lines = delegate.logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("FolderWatcher: Error: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("is stale or does not exist for path: " + replaced));

    // readUserDefaults clears the field when the record fails.
    watcher->readUserDefaults();
    EXPECT_FALSE(watcher->folderURL());
}

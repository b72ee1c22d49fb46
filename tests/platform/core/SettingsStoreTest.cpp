/*
 * Checks that settings written through one SettingsStore are read back by another on the same INI
 * file, and that absent or foreign data reads as no value. TempXdg comes before the store in each
 * test, because the store's path is expected below the temporary config home.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "TempXdg.h"
#include "platform/core/SettingsStore.h"

TEST(SettingsStore, AbsentKeysReadAsFalseZeroAndNoRecord) {
    TempXdg xdg;
    const SettingsStore store;
    EXPECT_EQ(store.filePath(), xdg.configHome() + "/wendral/quorvikbuddy.conf");
    EXPECT_FALSE(store.boolForKey("folderWatcherEnabled"));
    EXPECT_EQ(store.integerForKey("folderWatcherPollingInterval"), 0);
    EXPECT_FALSE(store.locationRecordForKey("folderURLDict"));
}

TEST(SettingsStore, ValuesPersistInTheIniFileQtWouldUse) {
    TempXdg xdg;
    SettingsStore store;
    store.setBool("verboseLogging", true);
    store.setInteger("folderWatcherPollingInterval", -5);
    // The path holds characters an INI file gives a meaning to: comma, semicolon, quotes, a real
    // newline, an equals sign and a percent sign.
    const QString oddPath = QStringLiteral("/tmp/a, b; \"c\"\n=%d @x");
    // The length of 4 is needed: the data starts with a zero byte, where a plain C string would
    // end.
    store.setLocationRecord("folderURLDict", {oddPath, QByteArray("\x00\x01bm", 4)});

    // Another store on the same file, as in the next run.
    const SettingsStore later;
    EXPECT_TRUE(later.boolForKey("verboseLogging"));
    EXPECT_EQ(later.integerForKey("folderWatcherPollingInterval"), -5);
    const auto record = later.locationRecordForKey("folderURLDict");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, oddPath);
    EXPECT_EQ(record->bookmarkData, QByteArray("\x00\x01bm", 4));

    // The record is an INI group named after its key.
    const QSettings raw(store.filePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("folderURLDict/path").toString(), oddPath);
}

TEST(SettingsStore, ARecordIsReplacedWhole) {
    TempXdg xdg;
    SettingsStore store;
    store.setLocationRecord("conversionUtilityURLDict", {"/old", QByteArray("bookmark")});
    store.setLocationRecord("conversionUtilityURLDict", {"/new", std::nullopt});
    const auto record = store.locationRecordForKey("conversionUtilityURLDict");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->path, "/new");
    EXPECT_FALSE(record->bookmarkData) << "the earlier bookmark must not survive";
}

TEST(SettingsStore, RecordsThisProgramDidNotWriteAreNoRecords) {
    TempXdg xdg;
    SettingsStore store;
    // The first key is a plain value where a group is expected, and the second is a group with a
    // bookmark but no path.
    writeFile(store.filePath(),
              "[General]\nfolderURLDict=just text\n\n[conversionUtilityURLDict]\nbookmarkData=x\n");
    EXPECT_FALSE(store.locationRecordForKey("folderURLDict"));
    EXPECT_FALSE(store.locationRecordForKey("conversionUtilityURLDict"));
}

#include <gtest/gtest.h>

#include <QSettings>

#include "TempXdg.h"
#include "preferences/Preferences.h"

// The settings file is read by earlier and later versions of the program:
// its keys and value types are fixed. These tests read it raw.

TEST(Preferences, AnEmptyStoreGivesTheDefaults) {
    TempXdg xdg;
    EXPECT_EQ(Preferences(xdg.settings()).load(), WatcherSettings{});
    EXPECT_EQ(WatcherSettings{}.folderPollingInterval, 60);
    EXPECT_TRUE(Preferences(xdg.settings()).load().notificationsEnabled)
        << "notifications are on until switched off";
}

TEST(Preferences, SavedSettingsLandUnderTheirKeysAndComeBackWhole) {
    TempXdg xdg;
    WatcherSettings settings;
    settings.enabled = true;
    settings.overwriteExistingCSV = true;
    settings.deleteFlightLogAfterConverting = false;
    settings.verboseLogging = true;
    settings.notificationsEnabled = false;
    settings.folderURL = LocationRecord{"/srv/flight logs", std::nullopt};
    settings.conversionUtilityURL = LocationRecord{"/opt/DJIParseTxt", QByteArray("\x00\x01mark", 6)};
    settings.folderPollingInterval = 300;
    Preferences preferences(xdg.settings());
    preferences.save(settings);
    EXPECT_EQ(preferences.load(), settings);

    const QSettings raw(xdg.settings().filePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("folderWatcherEnabled").toBool(), true);
    EXPECT_EQ(raw.value("overwriteExistingCSV").toBool(), true);
    EXPECT_EQ(raw.value("deleteFlightLogAfterConverting").toBool(), false);
    EXPECT_EQ(raw.value("verboseLogging").toBool(), true);
    EXPECT_EQ(raw.value("notificationsEnabled").toBool(), false);
    EXPECT_EQ(raw.value("folderWatcherPollingInterval").toLongLong(), 300);
    EXPECT_EQ(raw.value("folderURLDict/path").toString(), "/srv/flight logs");
    EXPECT_FALSE(raw.contains("folderURLDict/bookmarkData"));
    EXPECT_EQ(raw.value("conversionUtilityURLDict/path").toString(), "/opt/DJIParseTxt");
    EXPECT_EQ(raw.value("conversionUtilityURLDict/bookmarkData").toByteArray(),
              QByteArray("\x00\x01mark", 6));
    EXPECT_EQ(raw.allKeys().size(), 9);
}

TEST(Preferences, AFileWrittenByHandIsReadWithTheIntervalRule) {
    const struct {
        const char* stored;  // nullptr: no interval key
        qint64 read;
    } cases[] = {{nullptr, 60}, {"0", 60}, {"15", 15}, {"-3", -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        TempXdg xdg;
        QByteArray text = "[General]\nfolderWatcherEnabled=true\nverboseLogging=false\n";
        if (c.stored) {
            text += QByteArray("folderWatcherPollingInterval=") + c.stored + "\n";
        }
        text += "\n[folderURLDict]\npath=/home/pilot/logs\n";
        writeFile(xdg.settings().filePath(), text);
        const WatcherSettings settings = Preferences(xdg.settings()).load();
        EXPECT_TRUE(settings.enabled);
        EXPECT_FALSE(settings.verboseLogging);
        EXPECT_FALSE(settings.overwriteExistingCSV);
        EXPECT_EQ(settings.folderPollingInterval, c.read);
        ASSERT_TRUE(settings.folderURL);
        EXPECT_EQ(settings.folderURL->path, "/home/pilot/logs");
        EXPECT_FALSE(settings.conversionUtilityURL);
    }
}

TEST(Preferences, SavingNeverRemovesOrRewritesALocation) {
    TempXdg xdg;
    Preferences preferences(xdg.settings());
    const LocationRecord folder{"/srv/logs", QByteArray("bookmark")};
    preferences.setLocationRecord(Preferences::keyName(Preferences::Key::FolderURLDict), folder);

    // A save without locations leaves the stored one alone.
    WatcherSettings settings;
    settings.enabled = true;
    preferences.save(settings);
    EXPECT_EQ(preferences.load().folderURL, folder);
    EXPECT_FALSE(preferences.load().conversionUtilityURL) << "no record is made up";

    // A save with a new location replaces the record whole.
    settings.folderURL = LocationRecord{"/srv/other", std::nullopt};
    preferences.save(settings);
    EXPECT_EQ(preferences.load().folderURL, settings.folderURL);
}

#include <gtest/gtest.h>

#include <QSettings>

#include "LogCapture.h"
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
    settings.conversionTimeout = 0;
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
    EXPECT_EQ(raw.value("conversionTimeout").toLongLong(), 0);
    EXPECT_EQ(raw.allKeys().size(), 10);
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

TEST(Preferences, TheConversionTimeoutIsAWholeNumberOfSecondsOrTheDefault) {
    const struct {
        const char* stored;  // nullptr: no key
        qint64 read;
    } cases[] = {{nullptr, 600}, {"0", 0},     {"45", 45}, {"-1", 600},
                 {"ten", 600},   {"1.5", 600}, {"", 600},  {"90, 30", 600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        TempXdg xdg;
        QByteArray text = "[General]\nfolderWatcherEnabled=true\n";
        if (c.stored) {
            text += QByteArray("conversionTimeout=") + c.stored + "\n";
        }
        writeFile(xdg.settings().filePath(), text);
        EXPECT_EQ(Preferences(xdg.settings()).load().conversionTimeout, c.read);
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

TEST(Preferences, SwitchesWrittenByHandAreReadStrictly) {
    // Each switch stored as one text: what every switch reads as, and whether
    // a log line names the key. Qt alone reads "no", "off" and "maybe" as yes.
    const struct {
        const char* stored;
        bool read;
        bool logged;
    } cases[] = {
        {"true", true, false},    {"TRUE", true, false},  {"Yes", true, false},    {"on", true, false},
        {"1", true, false},       {" 1 ", true, false},   {"false", false, false}, {"no", false, false},
        {"NO", false, false},     {"off", false, false},  {"Off", false, false},   {"0", false, false},
        {" 0", false, false},     {"maybe", false, true}, {"", false, true},       {"2", false, true},
        {"yes, no", false, true}, {"nope", false, true},
    };
    const Preferences::Key keys[] = {
        Preferences::Key::FolderWatcherEnabled, Preferences::Key::OverwriteExistingCSV,
        Preferences::Key::DeleteFlightLogAfterConverting, Preferences::Key::VerboseLogging};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored: '") + c.stored + "'");
        TempXdg xdg;
        QByteArray text = "[General]\n";
        for (const Preferences::Key key : keys) {
            text += Preferences::keyName(key).toUtf8() + "=" + c.stored + "\n";
        }
        writeFile(xdg.settings().filePath(), text);
        LogCapture systemLog;
        const WatcherSettings settings = Preferences(xdg.settings()).load();
        EXPECT_EQ(settings.enabled, c.read);
        EXPECT_EQ(settings.overwriteExistingCSV, c.read);
        EXPECT_EQ(settings.deleteFlightLogAfterConverting, c.read);
        EXPECT_EQ(settings.verboseLogging, c.read);
        for (const Preferences::Key key : keys) {
            const QString shown = *c.stored ? QString::fromUtf8(c.stored) : QStringLiteral("(empty)");
            const QString line = "Settings: the value of " + Preferences::keyName(key) +
                                 " is not a yes or no: " + shown + "; using the default (off)";
            EXPECT_EQ(systemLog.count(line), c.logged ? 1 : 0) << systemLog.lines().join('\n').toStdString();
        }
        if (!c.logged) {
            EXPECT_TRUE(systemLog.lines().isEmpty()) << systemLog.lines().join('\n').toStdString();
        }
    }
}

TEST(Preferences, ABadSwitchIsMendedByTheNextSave) {
    TempXdg xdg;
    writeFile(xdg.settings().filePath(), "[General]\noverwriteExistingCSV=maybe\nfolderWatcherEnabled=on\n");
    Preferences preferences(xdg.settings());
    WatcherSettings settings = preferences.load();
    EXPECT_TRUE(settings.enabled);
    EXPECT_FALSE(settings.overwriteExistingCSV);
    preferences.save(settings);
    LogCapture systemLog;
    EXPECT_EQ(preferences.load(), settings);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "the saved file holds plain yes-or-no values";
    const QSettings raw(xdg.settings().filePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("overwriteExistingCSV").toString(), "false");
}

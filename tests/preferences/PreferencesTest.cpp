/*
 * Checks how WatcherSettings go into the settings file through Preferences::save() and come back
 * through load(), in temporary XDG folders made anew for each test or case. Some tests save and
 * then look at the file with a plain QSettings; others write the INI text by hand and check what
 * load() makes of it, with defaults for values that are missing or make no sense. LogCapture shows
 * whether a rejected value is told in the log. The last test puts something unusable at the file's
 * path and runs load, save and load on another thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <functional>
#include <future>
#include <tuple>

#include "LogCapture.h"
#include "OrdinaryUser.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"

// The settings file is read by earlier and later versions of the program:
// its keys and value types are fixed. These tests read it raw.

TEST(Preferences, AnEmptyStoreGivesTheDefaults) {
    TempXdg xdg;
    EXPECT_EQ(Preferences(xdg.settings()).load(), WatcherSettings{});
    // Pinned as a number, because the comparison above would still hold if the default changed on
    // both sides.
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
    // The length is given because the bookmark starts with a zero byte: without it QByteArray
    // would take the text as ending there and be empty. Bookmarks are binary and must come back
    // byte for byte.
    settings.conversionUtilityURL = LocationRecord{"/opt/DJIParseTxt", QByteArray("\x00\x01mark", 6)};
    settings.folderPollingInterval = 300;
    // 0 must be stored as a value of its own. If save() dropped it as if unset, load() would give
    // the default of 600 and the comparison below would fail.
    settings.conversionTimeout = 0;
    settings.confineConverter = false;
    Preferences preferences(xdg.settings());
    preferences.save(settings);
    EXPECT_EQ(preferences.load(), settings);

    // Read without Preferences, since a key renamed in both save() and load() would still pass the
    // round trip above and yet lose the settings of existing files.
    const QSettings raw(xdg.settings().filePath(), QSettings::IniFormat);
    EXPECT_EQ(raw.value("folderWatcherEnabled").toBool(), true);
    EXPECT_EQ(raw.value("overwriteExistingCSV").toBool(), true);
    EXPECT_EQ(raw.value("deleteFlightLogAfterConverting").toBool(), false);
    EXPECT_EQ(raw.value("verboseLogging").toBool(), true);
    EXPECT_EQ(raw.value("notificationsEnabled").toBool(), false);
    EXPECT_EQ(raw.value("folderWatcherPollingInterval").toLongLong(), 300);
    EXPECT_EQ(raw.value("folderURLDict/path").toString(), "/srv/flight logs");
    // A record without a bookmark leaves the key out altogether rather than storing an empty one.
    EXPECT_FALSE(raw.contains("folderURLDict/bookmarkData"));
    EXPECT_EQ(raw.value("conversionUtilityURLDict/path").toString(), "/opt/DJIParseTxt");
    EXPECT_EQ(raw.value("conversionUtilityURLDict/bookmarkData").toByteArray(),
              QByteArray("\x00\x01mark", 6));
    EXPECT_EQ(raw.value("conversionTimeout").toLongLong(), 0);
    EXPECT_EQ(raw.value("confineConverter").toBool(), false);
    // Eleven: eight plain settings, two paths and one bookmark. A key added to save() must be
    // counted here too, and a stray one makes this fail.
    EXPECT_EQ(raw.allKeys().size(), 11);
}

TEST(Preferences, AFileWrittenByHandIsReadWithTheIntervalRule) {
    // Only 0 and a missing key become 60. A negative interval is handed on as it stands, so code
    // that uses it must be ready for -3.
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
        // QSettings reads the keys under [General] without a prefix, while path in this section
        // becomes folderURLDict/path, the key that save() writes.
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
    // The rule differs from the interval's: 0 stays 0 here, and -1 falls back to 600 instead of
    // being kept. QSettings splits the unquoted "90, 30" at its comma into a list, which is not
    // taken as 90 but gives the default as well.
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
    // Stored directly under its key, so that the settings saved next know nothing of this record.
    preferences.setLocationRecord(Preferences::keyOf(&WatcherSettings::folderURL), folder);

    // A save without locations leaves the stored one alone.
    WatcherSettings settings;
    settings.enabled = true;
    // folderURL is empty in these settings. To save() that means there is nothing to store, not
    // that the stored record should go.
    preferences.save(settings);
    EXPECT_EQ(preferences.load().folderURL, folder);
    EXPECT_FALSE(preferences.load().conversionUtilityURL) << "no record is made up";

    // A save with a new location replaces the record whole.
    settings.folderURL = LocationRecord{"/srv/other", std::nullopt};
    preferences.save(settings);
    // The whole record is compared, so the old bookmark must be gone too; left behind, it would go
    // with /srv/other while standing for /srv/logs.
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
    // Switches that are off by default, as the log line expected below ends in "(off)".
    // notificationsEnabled is on by default, so it does not fit in this list.
    bool WatcherSettings::*const keys[] = {&WatcherSettings::enabled, &WatcherSettings::overwriteExistingCSV,
                                           &WatcherSettings::deleteFlightLogAfterConverting,
                                           &WatcherSettings::verboseLogging};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stored: '") + c.stored + "'");
        TempXdg xdg;
        QByteArray text = "[General]\n";
        for (bool WatcherSettings::*const key : keys) {
            text += Preferences::keyOf(key).toUtf8() + "=" + c.stored + "\n";
        }
        writeFile(xdg.settings().filePath(), text);
        LogCapture systemLog;
        const WatcherSettings settings = Preferences(xdg.settings()).load();
        EXPECT_EQ(settings.enabled, c.read);
        EXPECT_EQ(settings.overwriteExistingCSV, c.read);
        EXPECT_EQ(settings.deleteFlightLogAfterConverting, c.read);
        EXPECT_EQ(settings.verboseLogging, c.read);
        for (bool WatcherSettings::*const key : keys) {
            // An empty value would leave a gap in the log line, so "(empty)" stands for it. For
            // "maybe" the line reads: Settings: the value of overwriteExistingCSV is not a yes or
            // no: maybe; using the default (off).
            const QString shown = *c.stored ? QString::fromUtf8(c.stored) : QStringLiteral("(empty)");
            const QString line = "Settings: the value of " + Preferences::keyOf(key) +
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
    // Made only after the first load, whose complaint about "maybe" would otherwise be captured
    // and fail the check for an empty log.
    LogCapture systemLog;
    EXPECT_EQ(preferences.load(), settings);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "the saved file holds plain yes-or-no values";
    const QSettings raw(xdg.settings().filePath(), QSettings::IniFormat);
    // Compared as text to pin the spelling in the file; toBool() would also accept "0" or an empty
    // value as false.
    EXPECT_EQ(raw.value("overwriteExistingCSV").toString(), "false");
}

TEST(Preferences, ASettingsFileThatCannotBeUsedIsToldAndNeitherReadNorWritten) {
    const struct {
        const char* what;
        std::function<bool(const QString& path)> make;
        QString problem;
    } cases[] = {
        {"a pipe, which would hold whoever reads it",
         [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         "the settings file is not a plain file"},
        {"larger than any the program writes",
         [](const QString& path) {
             // The size in the expected message is 26 bytes for the first line plus 2 * 1024 *
             // 1024 = 2097152 for the filling, 2097178 in all.
             QFile file(path);
             return file.open(QIODevice::WriteOnly) &&
                    file.write("folderWatcherEnabled=true\n" + QByteArray(2 * 1024 * 1024, '#')) > 0;
         },
         "the settings file is too large (2097178 bytes)"},
        {"closed to its owner",
         [](const QString& path) {
             // The file is closed before its mode is set to 0, so its content is written out by
             // then and the later size check compares a finished file.
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write("folderWatcherEnabled=true\n") > 0 &&
                    (file.close(), ::chmod(QFile::encodeName(path).constData(), 0) == 0);
         },
         "the settings file cannot be read (Permission denied)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempXdg xdg;
        const QString path = xdg.settings().filePath();
        // Neither mkfifo() nor QFile::open() makes missing parent folders.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(c.make(path));
        // lstat() looks at the path without opening it, so it cannot hang on the pipe. The inode
        // shows a file replaced by a new one of the same name, even if its content were equal.
        const auto state = [&path] {
            struct stat info {};
            ::lstat(QFile::encodeName(path).constData(), &info);
            return std::tuple(info.st_ino, info.st_mode, info.st_size, info.st_mtim.tv_nsec);
        };
        const auto before = state();
        LogCapture systemLog;
        // As an ordinary user (root reads a file closed to its owner); the
        // pipe must not hold the load, which would never end.
        WatcherSettings loaded;
        // On a thread of its own, so that a load stuck on the pipe fails the test after 60 seconds
        // instead of stopping it for good.
        auto loading = std::async(std::launch::async, [&] {
            asOrdinaryUser([&] {
                Preferences preferences(xdg.settings());
                loaded = preferences.load();
                // A changed value, so that a save that did go through would show in the file's
                // state and in the second load.
                WatcherSettings changed = loaded;
                changed.enabled = true;
                preferences.save(changed);
                loaded = preferences.load();
            });
        });
        const bool ended = loading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // The future from std::async waits for its task when destroyed, so the failing ASSERT
        // below would itself hang. Opening and closing the pipe for writing gives a blocked reader
        // its end of file; O_NONBLOCK keeps this open from waiting when nobody reads.
        if (!ended) {
            ::close(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK));  // lets it go
        }
        ASSERT_TRUE(ended) << "reading the settings waited";
        EXPECT_EQ(loaded, WatcherSettings{}) << "the defaults: watching is off";
        // Exactly one line for a load, a save and another load through the same Preferences: the
        // problem is told once, not at each use.
        EXPECT_EQ(
            systemLog.count("Settings: " + c.problem +
                            ", so it is neither read nor written, and the defaults are used (watching is "
                            "off): " +
                            path),
            1)
            << systemLog.lines().join('\n').toStdString();
        EXPECT_EQ(state(), before) << "the file is left as it was";
        ::chmod(QFile::encodeName(path).constData(), 0600);
    }
}

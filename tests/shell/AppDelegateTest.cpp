#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "LogCapture.h"
#include "ManualClock.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"
#include "shell/AppDelegate.h"
#include "watcher/QVFolderWatcher.h"

TEST(AppDelegate, LaunchMakesTheTrayIconThenTheWatcher) {
    TempXdg xdg;
    AppDelegate appDelegate([] { return true; }, std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(appDelegate.statusItem());
    EXPECT_EQ(appDelegate.statusItem()->toolTip(), "Quorvik Buddy");
    EXPECT_FALSE(appDelegate.statusItem()->icon().isNull());
    ASSERT_TRUE(appDelegate.folderWatcher());
    EXPECT_EQ(appDelegate.folderWatcher()->delegate(), &appDelegate);
    EXPECT_FALSE(appDelegate.folderWatcher()->isSandboxed());
}

TEST(AppDelegate, WritesNonEmptyLogLinesLiterally) {
    TempXdg xdg;
    LogCapture systemLog;
    AppDelegate appDelegate([] { return true; });
    appDelegate.folderWatcherLog("");
    appDelegate.folderWatcherLog("FolderWatcher: 100%s %n done");
    EXPECT_EQ(systemLog.lines(), QStringList{"FolderWatcher: 100%s %n done"});
}

TEST(AppDelegate, AsksForTheCompanionAtEveryCall) {
    TempXdg xdg;
    int asked = 0;
    bool answer = false;
    AppDelegate appDelegate([&] {
        ++asked;
        return answer;
    });
    EXPECT_FALSE(appDelegate.quorvikIsInstalled());
    answer = true;
    EXPECT_TRUE(appDelegate.quorvikIsInstalled());
    EXPECT_EQ(asked, 2);

    // The default lookup reads the desktop entries afresh too.
    AppDelegate real;
    EXPECT_FALSE(real.quorvikIsInstalled());
    xdg.installCompanion();
    EXPECT_TRUE(real.quorvikIsInstalled());
}

TEST(AppDelegate, SavedPreferencesAreReadByTheWatcherAtOnce) {
    TempXdg xdg;
    AppDelegate appDelegate([] { return true; }, std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_FALSE(appDelegate.folderWatcher()->enabled());
    Preferences(xdg.settings()).setBool(Preferences::kFolderWatcherEnabled, true);
    appDelegate.appPreferencesSaved();
    EXPECT_TRUE(appDelegate.folderWatcher()->enabled());
}

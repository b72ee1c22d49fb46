#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"

namespace {

void storeSettings(const TempXdg& xdg, bool enabled, bool verbose) {
    Preferences prefs(xdg.settings());
    prefs.setBool(Preferences::kFolderWatcherEnabled, enabled);
    prefs.setBool(Preferences::kVerboseLogging, verbose);
    prefs.setFolderWatcherPollingInterval(2);
}

}  // namespace

TEST(Program, StartsHeadlessAndReportsAMissingFolderAtEveryInterval) {
    TempXdg xdg;
    storeSettings(xdg, true, true);
    xdg.installCompanion();
    ProgramRun program;
    EXPECT_TRUE(program.waitForOutput("FolderWatcher: No folder specified", 2)) << program.output().toStdString();
    EXPECT_EQ(program.terminate(), 0) << "SIGTERM ends the program cleanly";
}

TEST(Program, AsksForTheCompanionWhenItIsMissing) {
    TempXdg xdg;
    storeSettings(xdg, true, false);
    ProgramRun program;
    EXPECT_TRUE(program.waitForOutput("Install Quorvik to use Quorvik Buddy")) << program.output().toStdString();
    EXPECT_EQ(program.countInOutput("FolderWatcher:"), 0);
    EXPECT_EQ(program.terminate(), 0);
}

TEST(Program, DisabledAndVerboseSaysSoEverySecond) {
    TempXdg xdg;
    storeSettings(xdg, false, true);
    xdg.installCompanion();
    ProgramRun program;
    EXPECT_TRUE(program.waitForOutput("FolderWatcher: isDisabled", 3)) << program.output().toStdString();
    EXPECT_EQ(program.countInOutput("No folder specified"), 0);
    EXPECT_EQ(program.terminate(), 0);
}

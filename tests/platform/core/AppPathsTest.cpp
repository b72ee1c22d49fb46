/*
 * Checks that the program's folders follow the XDG variables as they stand at each call, falling
 * back to defaults when one is unset or, for the data home, relative.
 */
#include <gtest/gtest.h>

#include "TempXdg.h"
#include "platform/core/AppPaths.h"

TEST(AppPaths, ScriptsFolderFollowsTheEnvironment) {
    TempXdg xdg;
    EXPECT_EQ(AppPaths::scriptsDir(false), xdg.dataHome() + "/com.wendral.quorvikbuddy/Scripts");
    EXPECT_EQ(AppPaths::scriptsDir(true), xdg.home() + "/Scripts");
    EXPECT_EQ(AppPaths::settingsFile(), xdg.configHome() + "/wendral/quorvikbuddy.conf");

    // A relative or empty XDG_DATA_HOME is ignored, as the base-directory rules say.
    qputenv("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(AppPaths::scriptsDir(false), xdg.home() + "/.local/share/com.wendral.quorvikbuddy/Scripts");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(AppPaths::dataHome(), xdg.home() + "/.local/share");
}

TEST(AppPaths, DataDirsDefaultWhenUnset) {
    TempXdg xdg;
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(AppPaths::dataDirs(), QStringList({"/usr/local/share", "/usr/share"}));
    // Splits into four entries; the relative one and the empty one between the two colons are
    // dropped, and the order is kept.
    qputenv("XDG_DATA_DIRS", "/a:relative::/b");
    EXPECT_EQ(AppPaths::dataDirs(), QStringList({"/a", "/b"}));
}

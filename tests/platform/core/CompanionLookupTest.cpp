#include <gtest/gtest.h>

#include "TempXdg.h"
#include "platform/core/CompanionLookup.h"

namespace {

const QString kEntry = QStringLiteral("/applications/com.wendral.quorvik.desktop");

}  // namespace

TEST(CompanionLookup, FoundInUserOrSystemDataDirsUnlessHidden) {
    TempXdg xdg;
    const QString systemA = xdg.makeDir("sys-a");
    const QString systemB = xdg.makeDir("sys-b");
    qputenv("XDG_DATA_DIRS", (systemA + ":" + systemB).toUtf8());

    EXPECT_FALSE(CompanionLookup::isInstalled());

    writeFile(systemB + kEntry, "[Desktop Entry]\nType=Application\nName=Quorvik\n");
    EXPECT_TRUE(CompanionLookup::isInstalled()) << "an entry in any data dir counts";

    // An entry earlier in the search order hides the later ones.
    writeFile(systemA + kEntry, "[Desktop Entry]\nType=Application\nHidden=true\n");
    EXPECT_FALSE(CompanionLookup::isInstalled());

    // The user's own entry comes first of all.
    xdg.installCompanion();
    EXPECT_TRUE(CompanionLookup::isInstalled());
    xdg.installCompanion(/*hidden=*/true);
    EXPECT_FALSE(CompanionLookup::isInstalled());

    // Asked afresh every time: removing the entries is seen at once.
    xdg.uninstallCompanion();
    QFile::remove(systemA + kEntry);
    EXPECT_TRUE(CompanionLookup::isInstalled());
    QFile::remove(systemB + kEntry);
    EXPECT_FALSE(CompanionLookup::isInstalled());
}

TEST(CompanionLookup, OnlyTheMainGroupDecidesHidden) {
    TempXdg xdg;
    writeFile(xdg.dataHome() + kEntry,
              "[Desktop Entry]\nName=Quorvik\nHidden=false\n\n[Desktop Action hide]\nHidden=true\n");
    EXPECT_TRUE(CompanionLookup::isInstalled());
}

/*
 * Runs the directory listing against real folders built in a temporary tree. One test collects
 * names and types through the entry handler and compares the whole map, so a missing, extra or
 * misjudged entry fails. The other checks that the handler's return value steers the listing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <map>

#include "TempXdg.h"
#include "platform/core/DirectoryLister.h"

TEST(DirectoryLister, ListsEveryEntryButTheFolderAndItsParentWithItsType) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("listed");
    writeFile(folder + "/plain", "x");
    writeFile(folder + "/.hidden", "x");
    // Names that merely begin with dots are ordinary files, so skipping by prefix instead of by
    // exact name would lose this one and the next.
    writeFile(folder + "/..two-dots", "x");
    writeFile(folder + "/...", "x");
    QDir().mkdir(folder + "/sub");
    QFile::link("plain", folder + "/link");

    std::map<QByteArray, DirectoryLister::Type> seen;
    DirectoryLister::list(
        folder,
        [&](const DirectoryLister::Entry& entry) {
            DirectoryLister::Type type = entry.type;
            // The listing may hand over an entry without knowing its type, so the test asks for it
            // separately, using the folder and the name.
            if (type == DirectoryLister::Type::Unknown) {
                type = DirectoryLister::resolveType(folder, entry.name);
            }
            seen[entry.name.toByteArray()] = type;
            return true;
        },
        [](const QString&, const std::optional<QString>&) { ADD_FAILURE() << "no error expected"; });

    const std::map<QByteArray, DirectoryLister::Type> expected{
        {"plain", DirectoryLister::Type::Other},      {".hidden", DirectoryLister::Type::Other},
        {"..two-dots", DirectoryLister::Type::Other}, {"...", DirectoryLister::Type::Other},
        {"sub", DirectoryLister::Type::Directory},    {"link", DirectoryLister::Type::SymbolicLink},
    };
    EXPECT_EQ(seen, expected);
}

TEST(DirectoryLister, StopsWhenTheHandlerSaysSo) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("listed");
    for (int i = 0; i < 10; ++i) {
        writeFile(folder + QStringLiteral("/file-%1").arg(i), "x");
    }
    int handed = 0;
    // The handler returns true for the first and second entry and false for the third, so the
    // count must stay at 3 although ten files exist.
    DirectoryLister::list(
        folder, [&](const DirectoryLister::Entry&) { return ++handed < 3; },
        [](const QString&, const std::optional<QString>&) {});
    EXPECT_EQ(handed, 3);
}

/*
 * Moves real files with Trash::moveToTrash() and checks where the content and its .trashinfo
 * record end up. The first tests use the home trash below a TempXdg, and the later ones mount a
 * tmpfs so that the file lies on another file system and needs the trash of that mount. The mount
 * tests skip themselves, with the reason, where mounting is not possible.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "TempXdg.h"
#include "TmpfsMount.h"
#include "platform/core/Trash.h"

TEST(Trash, FollowsTheFreedesktopLayoutAndKeepsEveryItem) {
    TempXdg xdg;
    const QString logs = xdg.makeDir("flight logs");
    const QString first = logs + "/DJIFlightRecord 100% [a].txt";
    writeFile(first, "one");
    QString trashed;
    ASSERT_TRUE(Trash::moveToTrash(first, nullptr, &trashed));
    EXPECT_EQ(trashed, xdg.trashFiles() + "/DJIFlightRecord 100% [a].txt");
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(readFile(trashed), "one");
    const QByteArray info = readFile(xdg.trashInfo() + "/DJIFlightRecord 100% [a].txt.trashinfo");
    // The Path line is percent-encoded, so "100% [a]" is expected as "100%25%20%5Ba%5D". For the
    // folder part only spaces are replaced here, which is enough as long as the temporary root
    // holds nothing else that needs encoding.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(logs).replace(" ", "%20") +
                                "/DJIFlightRecord%20100%25%20%5Ba%5D.txt\nDeletionDate="))
        << info.constData();

    // A second item of the same name gets a name of its own.
    writeFile(first, "two");
    ASSERT_TRUE(Trash::moveToTrash(first, nullptr, &trashed));
    // The number goes after the whole name, extension included, and the item trashed earlier keeps
    // both its name and its content.
    EXPECT_EQ(trashed, xdg.trashFiles() + "/DJIFlightRecord 100% [a].txt.2");
    EXPECT_EQ(readFile(xdg.trashFiles() + "/DJIFlightRecord 100% [a].txt"), "one");

    // A name near the file system's limit still fits, shortened in the trash.
    const QString longName = logs + "/DJIFlightRecord_" + QString(230, u'y') + ".txt";
    // The name has 16 + 230 + 4 = 250 bytes. It fits the usual limit of 255 by itself, but with
    // the ten bytes of ".trashinfo" it would not.
    writeFile(longName, "long");
    ASSERT_TRUE(Trash::moveToTrash(longName, nullptr, &trashed));
    EXPECT_EQ(readFile(trashed), "long");
}

TEST(Trash, AnUnusableTrashLeavesTheFileWhereItIs) {
    TempXdg xdg;
    // With a plain file at this place, no files or info folder can be made below it.
    writeFile(Trash::homeTrash(), "a file where the Trash folder should be");
    const QString log = xdg.makeDir("logs") + "/DJIFlightRecord.txt";
    writeFile(log, "keep me");
    const QString previous = QDir::currentPath();
    // The current folder is an empty one of the test's own, so a trash path wrongly built as a
    // relative one would leave something to find. It belongs to the whole process and is therefore
    // put back below.
    QDir::setCurrent(xdg.makeDir("cwd"));
    QString error;
    EXPECT_FALSE(Trash::moveToTrash(log, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(log), "keep me");
    EXPECT_TRUE(QDir(".").isEmpty()) << "nothing lands in the working folder";
    QDir::setCurrent(previous);

    EXPECT_FALSE(Trash::moveToTrash(xdg.root() + "/missing", &error));
}

TEST(Trash, AFileReachedThroughALinkOntoAnotherMountGoesToThatMountsTrash) {
    TempXdg xdg;
    const QString card = xdg.makeDir("card");
    TmpfsMount mount(card, 4 * 1024 * 1024);
    if (!mount.mounted()) {
        GTEST_SKIP() << mount.reason().toStdString();
    }
    ASSERT_TRUE(QDir().mkpath(card + "/DCIM/logs"));
    // The link lies in the home folder while its target lies on the mount. A choice of trash by
    // the text of the path alone would pick the wrong file system.
    const QString linked = xdg.home() + "/drone";
    ASSERT_TRUE(QFile::link(card + "/DCIM/logs", linked));
    writeFile(card + "/DCIM/logs/DJIFlightRecord.txt", "flight");

    QString trashed;
    ASSERT_TRUE(Trash::moveToTrash(linked + "/DJIFlightRecord.txt", nullptr, &trashed));
    // No .Trash folder exists at the top of this mount, so the per-user folder beside it is
    // expected, and the recorded path is relative to the mount.
    const QString trash = card + "/.Trash-" + QString::number(::getuid());
    EXPECT_EQ(trashed, trash + "/files/DJIFlightRecord.txt");
    EXPECT_EQ(readFile(trashed), "flight");
    EXPECT_TRUE(readFile(trash + "/info/DJIFlightRecord.txt.trashinfo")
                    .startsWith("[Trash Info]\nPath=DCIM/logs/DJIFlightRecord.txt\n"))
        << "recorded from the top of the mount, where a Trash view finds it";
    EXPECT_EQ(QDir(card + "/DCIM/logs").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "no trash inside the watched folder";
}

TEST(Trash, AMountsSharedTrashCountsOnlyWhenItIsRootsOwnStickyFolder) {
    TempXdg xdg;
    const QString uid = QString::number(::getuid());
    const struct {
        const char* what;
        std::function<void(const QString& top)> make;
        bool shared;  // .Trash/<uid> is used, not .Trash-<uid>
    } cases[] = {
        {"root's, sticky",
         [](const QString& top) {
             // The mode is set by a separate chmod, since the mode given at creation would be cut
             // down by the umask.
             QDir().mkdir(top + "/.Trash");
             ::chmod(QFile::encodeName(top + "/.Trash").constData(), 01777);
         },
         true},
        {"another user's, sticky",
         [](const QString& top) {
             QDir().mkdir(top + "/.Trash");
             ::chmod(QFile::encodeName(top + "/.Trash").constData(), 01777);
             ASSERT_EQ(::chown(QFile::encodeName(top + "/.Trash").constData(), 65534, 65534), 0);
         },
         false},
        {"root's, not sticky",
         [](const QString& top) {
             QDir().mkdir(top + "/.Trash");
             ::chmod(QFile::encodeName(top + "/.Trash").constData(), 0777);
         },
         false},
        {"a link to root's sticky folder",
         [](const QString& top) {
             // The target has the same mode as in the first case, so being reached through a link
             // is what rules it out.
             QDir().mkdir(top + "/shared");
             ::chmod(QFile::encodeName(top + "/shared").constData(), 01777);
             QFile::link(top + "/shared", top + "/.Trash");
         },
         false},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString top = xdg.makeDir(QStringLiteral("mount%1").arg(index++));
        // The mount must be in place before the case makes its .Trash, or that folder would end up
        // hidden beneath the mount. Each case has a directory of its own, mount0 to mount3.
        TmpfsMount mount(top, 4 * 1024 * 1024);
        if (!mount.mounted()) {
            GTEST_SKIP() << mount.reason().toStdString();
        }
        c.make(top);
        writeFile(top + "/DJIFlightRecord.txt", "flight");
        QString trashed;
        ASSERT_TRUE(Trash::moveToTrash(top + "/DJIFlightRecord.txt", nullptr, &trashed));
        // A shared trash gives .Trash/<uid>/files, and otherwise .Trash-<uid>/files is used. A
        // rejected .Trash does not make the move fail.
        EXPECT_EQ(trashed,
                  top + (c.shared ? "/.Trash/" + uid : "/.Trash-" + uid) + "/files/DJIFlightRecord.txt");
        EXPECT_EQ(readFile(trashed), "flight");
    }
}

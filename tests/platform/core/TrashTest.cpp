#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TempXdg.h"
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
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(logs).replace(" ", "%20") +
                                "/DJIFlightRecord%20100%25%20%5Ba%5D.txt\nDeletionDate="))
        << info.constData();

    // A second item of the same name gets a name of its own.
    writeFile(first, "two");
    ASSERT_TRUE(Trash::moveToTrash(first, nullptr, &trashed));
    EXPECT_EQ(trashed, xdg.trashFiles() + "/DJIFlightRecord 100% [a].txt.2");
    EXPECT_EQ(readFile(xdg.trashFiles() + "/DJIFlightRecord 100% [a].txt"), "one");

    // A name near the file system's limit still fits, shortened in the trash.
    const QString longName = logs + "/DJIFlightRecord_" + QString(230, u'y') + ".txt";
    writeFile(longName, "long");
    ASSERT_TRUE(Trash::moveToTrash(longName, nullptr, &trashed));
    EXPECT_EQ(readFile(trashed), "long");
}

TEST(Trash, AnUnusableTrashLeavesTheFileWhereItIs) {
    TempXdg xdg;
    writeFile(Trash::homeTrash(), "a file where the Trash folder should be");
    const QString log = xdg.makeDir("logs") + "/DJIFlightRecord.txt";
    writeFile(log, "keep me");
    const QString previous = QDir::currentPath();
    QDir::setCurrent(xdg.makeDir("cwd"));
    QString error;
    EXPECT_FALSE(Trash::moveToTrash(log, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(log), "keep me");
    EXPECT_TRUE(QDir(".").isEmpty()) << "nothing lands in the working folder";
    QDir::setCurrent(previous);

    EXPECT_FALSE(Trash::moveToTrash(xdg.root() + "/missing", &error));
}

/*
 * Checks that a bookmark made for an existing folder resolves to its path and tells whether the
 * same folder is still there, and that a missing item or unreadable bytes give an error.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "TempXdg.h"
#include "platform/core/Bookmark.h"

TEST(Bookmark, ResolvesToTheSameItemAndNoticesReplacement) {
    TempXdg xdg;
    const QString path = xdg.makeDir("logs");
    QString error;
    const auto bookmark = Bookmark::create(path, &error);
    ASSERT_TRUE(bookmark) << error.toStdString();

    auto resolution = Bookmark::resolve(*bookmark);
    EXPECT_EQ(resolution.path, path);
    EXPECT_FALSE(resolution.stale);
    EXPECT_FALSE(resolution.error);

    // Another folder now stands at the path: the bookmark is stale.
    ASSERT_TRUE(QDir().rename(path, path + "-old"));
    // The old folder was renamed, not removed, so it still exists and the new one cannot have been
    // given its inode number.
    ASSERT_TRUE(QDir().mkdir(path));
    resolution = Bookmark::resolve(*bookmark);
    EXPECT_EQ(resolution.path, path);
    EXPECT_TRUE(resolution.stale);

    // Nothing at the path: an error, and stale.
    ASSERT_TRUE(QDir(path).removeRecursively());
    resolution = Bookmark::resolve(*bookmark);
    EXPECT_TRUE(resolution.error);
    EXPECT_TRUE(resolution.stale);
}

TEST(Bookmark, CannotBeMadeForAMissingItemNorReadFromGarbage) {
    TempXdg xdg;
    QString error;
    EXPECT_FALSE(Bookmark::create(xdg.root() + "/missing", &error));
    EXPECT_FALSE(error.isEmpty());

    // Bytes that are no bookmark yield an error and no path.
    const auto resolution = Bookmark::resolve(QByteArray("not a bookmark"));
    EXPECT_TRUE(resolution.error);
    EXPECT_FALSE(resolution.path);
}

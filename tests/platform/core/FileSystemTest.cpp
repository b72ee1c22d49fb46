/*
 * Exercises the file system helpers on real files, links, pipes and folders in a temporary tree,
 * reading results back with system calls instead of relying on the return value alone. The common
 * theme is what happens at odd paths: links, plain files in the way, missing parts and folders of
 * another user. The ownership checks need root and are left out otherwise.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <future>

#include "TempXdg.h"
#include "platform/core/FileSystem.h"

TEST(FileSystem, SyncNeverFollowsALinkOrWaitsOnAPipe) {
    TempXdg xdg;
    const QString file = xdg.root() + "/file";
    writeFile(file, "data");
    const QString link = xdg.root() + "/link";
    ASSERT_TRUE(QFile::link(file, link));
    const QString pipe = xdg.root() + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    QString error;
    EXPECT_TRUE(FileSystem::sync(file, &error)) << error.toStdString();
    EXPECT_FALSE(FileSystem::sync(link, &error));
    // Opening a pipe that has no other end can block for good, so the call runs on its own thread
    // and the test waits for it with a limit.
    auto onPipe = std::async(std::launch::async, [&] { return FileSystem::sync(pipe, nullptr); });
    if (onPipe.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Free the waiting open so the test can end, then fail.
        QFile writer(pipe);
        writer.open(QIODevice::WriteOnly);
        ADD_FAILURE() << "sync waited on a pipe";
    }
    // A pipe must be refused, not merely survived. This get would itself hang if the blocked open
    // had not been released above.
    EXPECT_FALSE(onPipe.get());
}

TEST(FileSystem, AFolderIsMadePrivateOnlyWhenItIsTheUsersOwn) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("folder");
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info {};

    ::chmod(encoded.constData(), 0700);
    EXPECT_EQ(FileSystem::makeFolderPrivate(folder, nullptr), FileSystem::FolderPrivacy::Private);
    // Access for the group, for others to read, and a lone execute bit for others each count as
    // open. For 0701 that single bit is enough to need closing.
    for (const mode_t loose : {0770, 0755, 0701}) {
        ::chmod(encoded.constData(), loose);
        EXPECT_EQ(FileSystem::makeFolderPrivate(folder, nullptr), FileSystem::FolderPrivacy::MadePrivate);
        ASSERT_EQ(::stat(encoded.constData(), &info), 0);
        // The mask drops the file type from the mode but keeps the set-id and sticky bits, so
        // those must be clear as well.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
    writeFile(xdg.root() + "/plain", "x");
    EXPECT_EQ(FileSystem::makeFolderPrivate(xdg.root() + "/plain", nullptr),
              FileSystem::FolderPrivacy::NotAFolder);
    EXPECT_EQ(FileSystem::makeFolderPrivate(xdg.root() + "/missing", nullptr),
              FileSystem::FolderPrivacy::NotAFolder);

    if (::geteuid() != 0) {
        std::printf("[ skipped  ] a folder of another user: needs root\n");
        return;
    }
    ::chmod(encoded.constData(), 0777);
    // Root could change the mode of this folder without an error, so the refusal expected below
    // has to come from comparing the owner.
    ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
    QString error;
    EXPECT_EQ(FileSystem::makeFolderPrivate(folder, &error), FileSystem::FolderPrivacy::NotPrivate);
    EXPECT_EQ(error, "it belongs to another user");
    ASSERT_EQ(::stat(encoded.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u) << "another user's folder is left as it is";
}

TEST(FileSystem, FreeSpaceIsToldOnlyWhereTheFileSystemReportsItsSize) {
    TempXdg xdg;
    const auto available = FileSystem::availableBytes(xdg.root());
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0);
    // /proc has no size: its "no free space" must not read as a full disk.
    EXPECT_FALSE(FileSystem::availableBytes("/proc/self"));
    // A path that does not exist gives no value, which a caller can tell apart from zero bytes
    // free.
    EXPECT_FALSE(FileSystem::availableBytes(xdg.root() + "/missing/file"));
}

TEST(FileSystem, APrivateFolderIsARealFolderNeverALink) {
    TempXdg xdg;
    struct stat info {};

    // Made with its parents; the folder itself closed.
    const QString made = xdg.root() + "/a/b/private";
    ASSERT_TRUE(FileSystem::createPrivateFolder(made, nullptr));
    // Unlike stat, lstat does not follow a link, so this looks at the very entry that was made.
    ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(FileSystem::isPrivateFolder(made));

    // One of ours that others could use is closed; isPrivateFolder only looks.
    ::chmod(QFile::encodeName(made).constData(), 0755);
    // This has to come before createPrivateFolder, which closes the folder; the mode read next
    // shows that the question itself changed nothing.
    EXPECT_FALSE(FileSystem::isPrivateFolder(made));
    ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(FileSystem::createPrivateFolder(made, nullptr));
    EXPECT_TRUE(FileSystem::isPrivateFolder(made));

    // A link, even to a private folder of ours, or one that leads nowhere, is refused.
    const QString link = xdg.root() + "/link";
    ASSERT_EQ(::symlink(QFile::encodeName(made).constData(), QFile::encodeName(link).constData()), 0);
    const QString dangling = xdg.root() + "/dangling";
    ASSERT_EQ(::symlink("/nonexistent/folder", QFile::encodeName(dangling).constData()), 0);
    // The first link leads to a folder that would pass by itself, so only the link can be the
    // reason for refusing it. The second would tempt a helper into creating its target.
    for (const QString& path : {link, dangling}) {
        QString error;
        EXPECT_EQ(FileSystem::makeFolderPrivate(path, &error), FileSystem::FolderPrivacy::NotPrivate);
        EXPECT_EQ(error, "it is a symbolic link");
        EXPECT_FALSE(FileSystem::createPrivateFolder(path, nullptr));
        EXPECT_FALSE(FileSystem::isPrivateFolder(path));
    }
    EXPECT_FALSE(QFileInfo::exists("/nonexistent/folder")) << "nothing is made through a link";

    // A plain file in the way.
    writeFile(xdg.root() + "/plain", "x");
    QString error;
    EXPECT_FALSE(FileSystem::createPrivateFolder(xdg.root() + "/plain", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(FileSystem, ACanonicalPathIsTheSameForEverySpellingOfOneFile) {
    TempXdg xdg;
    const QString config = xdg.makeDir("config");
    // The temporary folder may itself lie behind a link, so the expected path starts from the
    // resolved one. Qt resolves only paths that exist, hence the rest is appended as text.
    const QString real = QFileInfo(config).canonicalFilePath();
    const QString link = xdg.root() + "/link-to-config";
    ASSERT_TRUE(QFile::link(config, link));
    const QString expected = real + "/wendral/quorvikbuddy.conf";  // neither file nor folder exists yet
    // Doubled slashes, single dots, links and parent steps must all come down to one path. In the
    // sixth, the link leads to config, its parent is the root folder, and config is entered again.
    // In the last, a folder that does not exist is cancelled by the parent step after it.
    const QString spellings[] = {
        config + "/wendral/quorvikbuddy.conf",
        config + "//wendral/./quorvikbuddy.conf",
        config + "/" + "/wendral/quorvikbuddy.conf",
        link + "/wendral/quorvikbuddy.conf",
        config + "/../config/wendral/quorvikbuddy.conf",
        link + "/../config/wendral/quorvikbuddy.conf",
        config + "/missing/../wendral/quorvikbuddy.conf",
    };
    for (const QString& spelling : spellings) {
        EXPECT_EQ(FileSystem::canonicalPath(spelling), expected) << spelling.toStdString();
    }
    // Once the folder and the file exist, the same.
    writeFile(config + "/wendral/quorvikbuddy.conf", "[General]\n");
    for (const QString& spelling : spellings) {
        EXPECT_EQ(FileSystem::canonicalPath(spelling), expected) << spelling.toStdString();
    }
    // A link's "..": the folder above where the link leads, not above the link.
    const QString deep = xdg.makeDir("a/b");
    ASSERT_TRUE(QFile::link(deep, xdg.root() + "/to-b"));
    // The link leads to a/b, whose parent is a, so the result is a/x.conf. Removing the parent
    // step as plain text would give x.conf in the root folder instead.
    EXPECT_EQ(FileSystem::canonicalPath(xdg.root() + "/to-b/../x.conf"),
              QFileInfo(xdg.root() + "/a").canonicalFilePath() + "/x.conf");
    EXPECT_EQ(FileSystem::canonicalPath("/"), "/");
    // The root is its own parent, so surplus parent steps stay there.
    EXPECT_EQ(FileSystem::canonicalPath("/../.."), "/");
}

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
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
    auto onPipe = std::async(std::launch::async, [&] { return FileSystem::sync(pipe, nullptr); });
    if (onPipe.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Free the waiting open so the test can end, then fail.
        QFile writer(pipe);
        writer.open(QIODevice::WriteOnly);
        ADD_FAILURE() << "sync waited on a pipe";
    }
    EXPECT_FALSE(onPipe.get());
}

TEST(FileSystem, AFolderIsMadePrivateOnlyWhenItIsTheUsersOwn) {
    TempXdg xdg;
    const QString folder = xdg.makeDir("folder");
    const QByteArray encoded = QFile::encodeName(folder);
    struct stat info {};

    ::chmod(encoded.constData(), 0700);
    EXPECT_EQ(FileSystem::makeFolderPrivate(folder, nullptr), FileSystem::FolderPrivacy::Private);
    for (const mode_t loose : {0770, 0755, 0701}) {
        ::chmod(encoded.constData(), loose);
        EXPECT_EQ(FileSystem::makeFolderPrivate(folder, nullptr), FileSystem::FolderPrivacy::MadePrivate);
        ASSERT_EQ(::stat(encoded.constData(), &info), 0);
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
    EXPECT_FALSE(FileSystem::availableBytes(xdg.root() + "/missing/file"));
}

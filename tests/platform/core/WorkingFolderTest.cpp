#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/core/WorkingFolder.h"

namespace {

void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

TEST(WorkingFolder, IsPrivateAndGoesWithAllItHoldsWithoutFollowingLinks) {
    QTemporaryDir parent;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(parent.isValid() && elsewhere.isValid());
    const QString precious = elsewhere.path() + "/precious";
    put(precious, "keep me\n");

    std::optional<WorkingFolder> folder = WorkingFolder::create(parent.path(), nullptr);
    ASSERT_TRUE(folder);
    const QString path = folder->path();
    EXPECT_TRUE(path.startsWith(parent.path() + "/.work-"));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_NE(WorkingFolder::create(parent.path(), nullptr)->path(), path) << "a fresh folder each time";

    // What a converter might leave: files, a folder it closed, links out.
    put(path + "/embedded1.jpg", "picture");
    ASSERT_TRUE(QDir().mkpath(path + "/deep/er"));
    put(path + "/deep/er/file", "x");
    ASSERT_EQ(::chmod(QFile::encodeName(path + "/deep").constData(), 0500), 0);
    ASSERT_TRUE(QFile::link(precious, path + "/link-to-file"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), path + "/link-to-folder"));

    EXPECT_EQ(folder->remove(), QStringList({"deep", "embedded1.jpg", "link-to-file", "link-to-folder"}));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFile::exists(precious)) << "a link is removed, never followed";
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList({"precious"}));
    EXPECT_TRUE(folder->remove().isEmpty()) << "removing twice does nothing";

    QString error;
    EXPECT_FALSE(WorkingFolder::create(parent.path() + "/missing", &error));
    EXPECT_EQ(error, "No such file or directory");
}

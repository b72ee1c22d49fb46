#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "OrdinaryUser.h"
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

    const WorkingFolder::Removal removal = folder->remove();
    EXPECT_EQ(removal.names, QStringList({"deep", "embedded1.jpg", "link-to-file", "link-to-folder"}));
    EXPECT_TRUE(removal.complete);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFile::exists(precious)) << "a link is removed, never followed";
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::Files), QStringList({"precious"}));
    EXPECT_TRUE(folder->remove().names.isEmpty()) << "removing twice does nothing";

    QString error;
    EXPECT_FALSE(WorkingFolder::create(parent.path() + "/missing", &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(WorkingFolder, FoldersTheConverterClosedEvenToItsOwnerAreRemovedToo) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    std::optional<WorkingFolder> folder = WorkingFolder::create(parent.path(), nullptr);
    ASSERT_TRUE(folder);
    const QString path = folder->path();
    // Closed to everyone, its own owner too; inside, one closed to writing
    // and one open only for writing; and the working folder closed last.
    ASSERT_TRUE(QDir().mkpath(path + "/closed/readonly"));
    ASSERT_TRUE(QDir().mkpath(path + "/closed/writeonly"));
    put(path + "/closed/readonly/a", "a");
    put(path + "/closed/writeonly/b", "b");
    put(path + "/closed/c", "c");
    for (const auto& [relative, mode] :
         {std::pair{"/closed/readonly", 0500}, std::pair{"/closed/writeonly", 0300}, std::pair{"/closed", 0},
          std::pair{"", 0}}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path + relative).constData(), static_cast<mode_t>(mode)), 0);
    }
    WorkingFolder::Removal removal;
    asOrdinaryUser([&] { removal = folder->remove(); });
    EXPECT_TRUE(removal.complete);
    EXPECT_EQ(removal.names, QStringList({"closed"}));
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing is left behind";
}

TEST(WorkingFolder, OnlyFoldersNoLivingProgramHoldsAreClearedAsLeftovers) {
    QTemporaryDir parent;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(parent.isValid() && elsewhere.isValid());
    const QString base = parent.path() + "/";
    // In use: held by this program.
    std::optional<WorkingFolder> inUse = WorkingFolder::create(parent.path(), nullptr);
    ASSERT_TRUE(inUse);
    put(inUse->path() + "/input", "in use");
    // Left by a program that was killed: nobody holds them; one with a
    // folder its converter closed.
    ASSERT_TRUE(QDir().mkpath(base + ".work-left01/pictures"));
    put(base + ".work-left01/pictures/embedded1.jpg", "picture");
    ASSERT_EQ(::chmod(QFile::encodeName(base + ".work-left01/pictures").constData(), 0), 0);
    ASSERT_TRUE(QDir().mkpath(base + ".work-left02"));
    // Not ours to touch: a link with such a name, and names of another form.
    put(elsewhere.path() + "/precious", "keep");
    ASSERT_TRUE(QFile::link(elsewhere.path(), base + ".work-linked"));
    ASSERT_TRUE(QDir().mkpath(base + ".work-toolong1"));
    ASSERT_TRUE(QDir().mkpath(base + "work-noDot1"));

    QStringList removed;
    asOrdinaryUser([&] { removed = WorkingFolder::removeStale(parent.path()); });
    removed.sort();
    EXPECT_EQ(removed, QStringList({".work-left01", ".work-left02"}));
    EXPECT_TRUE(QFile::exists(inUse->path() + "/input")) << "a folder in use stays";
    EXPECT_TRUE(QFileInfo(base + ".work-linked").isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.path() + "/precious")) << "a link is never followed";
    EXPECT_TRUE(QFileInfo::exists(base + ".work-toolong1"));
    EXPECT_TRUE(QFileInfo::exists(base + "work-noDot1"));
    EXPECT_TRUE(inUse->remove().complete);
}

TEST(WorkingFolder, AFolderOfAnotherUserIsNotClearedAsALeftover) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString theirs = parent.path() + "/.work-theirs";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_TRUE(WorkingFolder::removeStale(parent.path()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(theirs));
}

TEST(WorkingFolder, ALinkToTheHeldFlightLogCarriesItsName) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    std::optional<WorkingFolder> folder = WorkingFolder::create(parent.path(), nullptr);
    ASSERT_TRUE(folder);
    QString error;
    const auto link = folder->addLink("DJIFlightRecord_[1].txt", "/proc/self/fd/4", &error);
    ASSERT_TRUE(link) << error.toStdString();
    EXPECT_EQ(*link, folder->path() + "/DJIFlightRecord_[1].txt");
    EXPECT_EQ(QFileInfo(*link).symLinkTarget(), "/proc/self/fd/4");
    EXPECT_FALSE(folder->addLink("DJIFlightRecord_[1].txt", "/proc/self/fd/4", &error)) << "never replaced";
    EXPECT_EQ(error, "File exists");
}

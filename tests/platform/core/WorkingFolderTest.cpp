/*
 * Exercises the folders converters work in, from creation to removal, and the copies of a flight
 * log put into them. WorkingFolder makes and clears a private folder, WorkingArea lends such
 * folders out and takes them back emptied, and LockedFile copies an open file into a folder given
 * by descriptor. The tests leave behind closed folders, links and very deep nesting, then check
 * both what was reported as removed and what is really on disk. Steps that depend on permissions
 * run through asOrdinaryUser(), because root is not stopped by mode bits.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "OrdinaryUser.h"
#include "TempXdg.h"
#include "platform/core/LockedFile.h"
#include "platform/core/WorkingArea.h"
#include "platform/core/WorkingFolder.h"

namespace {

// The file is closed when the function returns, so the content is on disk for the code called
// next.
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
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700 whatever
    // the umask is.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_NE(WorkingFolder::create(parent.path(), nullptr)->path(), path) << "a fresh folder each time";

    // What a converter might leave: files, a folder it closed, links out.
    put(path + "/embedded1.jpg", "picture");
    ASSERT_TRUE(QDir().mkpath(path + "/deep/er"));
    put(path + "/deep/er/file", "x");
    // Without write permission on "deep", its owner cannot delete "er" from it until the mode is
    // changed.
    ASSERT_EQ(::chmod(QFile::encodeName(path + "/deep").constData(), 0500), 0);
    ASSERT_TRUE(QFile::link(precious, path + "/link-to-file"));
    ASSERT_TRUE(QFile::link(elsewhere.path(), path + "/link-to-folder"));

    const WorkingFolder::Removal removal = folder->remove();
    // The names are those of the top level only: "deep" stands for everything below it, and each
    // link counts as an entry of its own.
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
    // The modes are set from the inside out. Once "/closed" has mode 0, an ordinary user could no
    // longer reach the folders in it, and the empty entry, the working folder itself, comes last
    // for the same reason.
    for (const auto& [relative, mode] :
         {std::pair{"/closed/readonly", 0500}, std::pair{"/closed/writeonly", 0300}, std::pair{"/closed", 0},
          std::pair{"", 0}}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path + relative).constData(), static_cast<mode_t>(mode)), 0);
    }
    WorkingFolder::Removal removal;
    // As root this would prove nothing, since root passes through folders of any mode.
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
    // The folder must stay held until after the sweep, as being held is what sets it apart from
    // the leftovers.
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
    // The form is ".work-" and six more characters, as in "left01". "toolong1" has eight, and the
    // next name lacks the leading dot, while ".work-linked" fits and is spared for being a link.
    ASSERT_TRUE(QDir().mkpath(base + ".work-toolong1"));
    ASSERT_TRUE(QDir().mkpath(base + "work-noDot1"));

    QStringList removed;
    asOrdinaryUser([&] { removed = WorkingFolder::removeStale(parent.path()); });
    // Sorted here so that the check does not depend on the order in which the directory is read.
    removed.sort();
    EXPECT_EQ(removed, QStringList({".work-left01", ".work-left02"}));
    EXPECT_TRUE(QFile::exists(inUse->path() + "/input")) << "a folder in use stays";
    EXPECT_TRUE(QFileInfo(base + ".work-linked").isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.path() + "/precious")) << "a link is never followed";
    EXPECT_TRUE(QFileInfo::exists(base + ".work-toolong1"));
    EXPECT_TRUE(QFileInfo::exists(base + "work-noDot1"));
    // The sweep has not disturbed the folder in use: its holder can still remove it completely.
    EXPECT_TRUE(inUse->remove().complete);
}

TEST(WorkingFolder, AFolderOfAnotherUserIsNotClearedAsALeftover) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    // The name has the right form and no program holds the folder, so its owner is the only thing
    // that can spare it.
    const QString theirs = parent.path() + "/.work-theirs";
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_TRUE(WorkingFolder::removeStale(parent.path()).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(theirs));
}

TEST(WorkingFolder, FoldersNestedAnyDepthAreEmptiedAndTheFolderStaysForTheNextRun) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    std::optional<WorkingFolder> folder = WorkingFolder::create(parent.path(), nullptr);
    ASSERT_TRUE(folder);
    // Deeper than a path may be long, made the way a converter would: one
    // folder inside the last, some closed to their owner.
    const int kDepth = 400;
    // A duplicate is used because the loop closes each descriptor once it has gone one level down,
    // and the folder's own descriptor has to stay open.
    int fd = ::dup(folder->descriptor());
    for (int depth = 0; depth < kDepth; ++depth) {
        // Each level is made relative to the one above it. As a single path, 400 levels of 19
        // bytes would be 7600 bytes, more than the 4096 Linux accepts.
        ASSERT_EQ(::mkdirat(fd, "nested-folder-name", 0700), 0) << depth;
        const int next = ::openat(fd, "nested-folder-name", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << depth;
        // This closes the folders at depths 0, 50 and so on up to 350, eight in all.
        if (depth % 50 == 0) {
            ::fchmod(next, 0);
        }
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    put(folder->path() + "/DJIFlightRecord.txt", "the program's own copy");
    put(folder->path() + "/left.jpg", "picture");
    // A noted name is left out of the reported names, but the file is deleted like the rest, as
    // the check for an empty folder shows.
    folder->noteOwn("DJIFlightRecord.txt");

    WorkingFolder::Removal removal;
    asOrdinaryUser([&] { removal = folder->empty(); });
    EXPECT_TRUE(removal.complete);
    EXPECT_EQ(removal.names, QStringList({"left.jpg", "nested-folder-name"})) << "not the program's own";
    // Hidden and System are included so that dot files, broken links and special files would count
    // as leftovers too.
    EXPECT_TRUE(
        QDir(folder->path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFileInfo(folder->path()).isDir()) << "the folder stays";
    EXPECT_TRUE(folder->remove().complete);
    EXPECT_FALSE(QFileInfo::exists(folder->path()));
}

TEST(WorkingArea, AFolderGivenBackEmptiedIsTakenByTheNextRun) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    QString first;
    {
        // The lease ends with this block, and its end is what empties the folder and gives it
        // back.
        std::optional<WorkingArea::Lease> lease = WorkingArea::take(parent.path(), nullptr);
        ASSERT_TRUE(lease);
        first = lease->folder().path();
        put(first + "/left", "x");
    }
    EXPECT_TRUE(QDir(first).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        << "emptied when given back";
    {
        std::optional<WorkingArea::Lease> lease = WorkingArea::take(parent.path(), nullptr);
        ASSERT_TRUE(lease);
        EXPECT_EQ(lease->folder().path(), first) << "taken again, not made anew";
        // Two at once get two folders.
        std::optional<WorkingArea::Lease> other = WorkingArea::take(parent.path(), nullptr);
        // The first lease is still alive here, so its folder cannot be lent a second time.
        ASSERT_TRUE(other);
        EXPECT_NE(other->folder().path(), first);
    }
    // One the program no longer holds by its name (moved away) is not taken.
    ASSERT_TRUE(QDir().rename(first, parent.path() + "/moved"));
    std::optional<WorkingArea::Lease> lease = WorkingArea::take(parent.path(), nullptr);
    ASSERT_TRUE(lease);
    EXPECT_NE(lease->folder().path(), first);
    // The new folder lies directly in the parent, so it is neither the moved one nor something
    // inside it.
    EXPECT_EQ(QFileInfo(lease->folder().path()).path(), parent.path());
}

TEST(LockedFileCopy, TheCopyIsTheFileByteForByteInANewFileOfTheProgramsOwn) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray content;
    for (int i = 0; i < 200000; ++i) {
        // Only the low byte of i * 7 is kept. As 7 is odd, every 256 bytes in a row hold each byte
        // value once, zero and newline included, so a copy that treated the content as text would
        // differ.
        content.append(static_cast<char>(i * 7));
    }
    put(folder.path() + "/DJIFlightRecord.txt", content);
    LockedFile::Result opened = LockedFile::open(folder.path() + "/DJIFlightRecord.txt");
    ASSERT_TRUE(opened.file);
    ASSERT_TRUE(QDir().mkpath(folder.path() + "/work"));
    // copyInto() takes the target folder as a descriptor, which the test opens itself and has to
    // close at the end.
    const int work = ::open(QFile::encodeName(folder.path() + "/work").constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(work, 0);
    QString error;
    const auto copy = opened.file->copyInto(work, "DJIFlightRecord.txt", &error);
    ASSERT_TRUE(copy) << error.toStdString();
    EXPECT_EQ(copy->size, content.size());
    EXPECT_EQ(copy->start, content.left(LockedFile::kCopyStartBytes));
    EXPECT_EQ(readFile(folder.path() + "/work/DJIFlightRecord.txt"), content);
    // Mode 0600 appears twice in Qt's flags: as the owner's rights, and as the rights of the
    // current user, who is the owner here.
    EXPECT_EQ(QFileInfo(folder.path() + "/work/DJIFlightRecord.txt").permissions() & 0x7777,
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The digest made while copying and the one taken from the open file must agree, since the two
    // are compared later to notice a change.
    EXPECT_EQ(opened.file->digest(), copy->digest);

    // Nothing planted at the name is opened: a link stays as it was.
    ASSERT_TRUE(QFile::link(folder.path() + "/DJIFlightRecord.txt", folder.path() + "/work/planted.txt"));
    // The link points to an existing file, so opening the name without insisting on a new file
    // would have succeeded and written into the original.
    EXPECT_FALSE(opened.file->copyInto(work, "planted.txt", &error));
    EXPECT_EQ(error, "File exists");
    // A change of a single byte is a change of the digest.
    content[100000] = static_cast<char>(content[100000] + 1);
    QFile rewritten(folder.path() + "/DJIFlightRecord.txt");
    // ReadWrite keeps the existing content, whereas WriteOnly alone would cut the file to nothing
    // and change far more than one byte.
    ASSERT_TRUE(rewritten.open(QIODevice::ReadWrite));
    ASSERT_TRUE(rewritten.seek(100000));
    rewritten.write(content.mid(100000, 1));
    // Closing writes out the buffered byte, which the digest below must be able to see.
    rewritten.close();
    // The LockedFile opened at the start is asked again: it reads the file anew instead of
    // repeating an earlier digest.
    EXPECT_NE(opened.file->digest(), copy->digest);
    ::close(work);
}

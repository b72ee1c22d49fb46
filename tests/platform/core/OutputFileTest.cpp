/*
 * Follows an output file through its life: made under a hidden temporary name in the destination
 * folder, written through its descriptor, then either published under the final name or removed.
 * Other tests plant links, pipes and folders at the final name, or a link at the temporary one,
 * and expect a refusal that leaves them alone. The last test sweeps up what killed programs left
 * behind, which must be told apart from files in use, other kinds of entry and other users' files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/core/OutputFile.h"

namespace {

// The marker keeps a file that cannot be opened from passing for an empty one in a comparison.
QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Goes straight to the descriptor with no buffer between, so the data counts in the file's size at
// once. A short write fails the assertion too.
void write(int fd, const QByteArray& data) {
    ASSERT_EQ(::write(fd, data.constData(), static_cast<size_t>(data.size())), data.size());
}

// Uses lstat, so a link reports its own type and not its target's; the S_ISLNK check in the last
// test depends on that.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode;
}

// Ordinary entries are listed along with the hidden ones, and System adds pipes and broken links,
// so the result is the folder's whole content.
QStringList hiddenEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::Hidden | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(OutputFile, IsMadeWithTheGivenModeAndPublishedInOneStep) {
    QTemporaryDir folder;
    const mode_t oldMask = ::umask(0);  // the mode is exact, whatever the umask
    QString error;
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test.
    auto output = OutputFile::create(folder.path(), 0600, &error);
    ::umask(oldMask);
    ASSERT_TRUE(output) << error.toStdString();
    EXPECT_TRUE(QFileInfo(output->path()).fileName().startsWith(".quorvik-"));
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    EXPECT_EQ(modeOf(output->path()) & 07777, 0600u);
    write(output->descriptor(), "a,b\n1,2\n");
    // Two lines of three characters and a newline: 4 + 4 = 8.
    EXPECT_EQ(output->size(), 8);

    const QString csv = folder.filePath("log_DPT.csv");
    QFile::remove(csv);
    {
        // An older result already has the final name, and publishing has to replace it. The block
        // closes it first, so its content is on disk by then.
        QFile old(csv);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    EXPECT_EQ(output->publish(csv, &error), OutputFile::Published::Done);
    EXPECT_EQ(read(csv), "a,b\n1,2\n");
    EXPECT_EQ(modeOf(csv) & 07777, 0600u);
    // Only the final name is left, although the output object is still alive: the temporary name
    // went with the publishing.
    EXPECT_EQ(hiddenEntries(folder.path()), QStringList{"log_DPT.csv"});
}

TEST(OutputFile, TwoAreNeverTheSameFile) {
    QTemporaryDir folder;
    QString error;
    auto first = OutputFile::create(folder.path(), 0644, &error);
    auto second = OutputFile::create(folder.path(), 0644, &error);
    // Both are alive at once in one folder, so the second has to avoid a name in use.
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path(), second->path());
}

TEST(OutputFile, RefusesToPublishOverWhatIsNotAPlainFile) {
    QTemporaryDir folder;
    const QString target = folder.filePath("target");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("precious");
    }
    struct Case {
        const char* what;
        std::function<void(const QString&)> plant;
    };
    // The link leads to a plain file, so a check that followed it would see nothing wrong; the
    // content of the target shows whether it was written through.
    const Case cases[] = {
        {"a link", [&](const QString& at) { ASSERT_TRUE(QFile::link(target, at)); }},
        {"a folder", [](const QString& at) { ASSERT_TRUE(QDir().mkdir(at)); }},
        {"a pipe",
         [](const QString& at) { ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        // The label becomes part of the name, as in "csv-a link", so the cases share a folder
        // without meeting.
        const QString csv = folder.filePath(QStringLiteral("csv-") + c.what);
        c.plant(csv);
        QString error;
        auto output = OutputFile::create(folder.path(), 0644, &error);
        ASSERT_TRUE(output);
        write(output->descriptor(), "new");
        // Copied now because the check after discard() needs the name the file had.
        const QString temporary = output->path();
        EXPECT_EQ(output->publish(csv, &error), OutputFile::Published::DestinationNotAFile) << c.what;
        output->discard();
        EXPECT_FALSE(QFileInfo::exists(temporary)) << c.what;
        EXPECT_EQ(read(target), "precious") << c.what;
    }
}

TEST(OutputFile, WhatSomeoneElsePutUnderItsNameIsNeitherPublishedNorRemoved) {
    QTemporaryDir folder;
    QString error;
    auto output = OutputFile::create(folder.path(), 0644, &error);
    ASSERT_TRUE(output);
    write(output->descriptor(), "ours");
    // Replaced under its name by a link to somewhere else.
    ASSERT_EQ(::unlink(QFile::encodeName(output->path()).constData()), 0);
    // The descriptor still refers to the unlinked file, while its old name now leads elsewhere.
    // Publishing by name alone would put the link in place of the data.
    ASSERT_TRUE(QFile::link("/etc/hostname", output->path()));
    const QString csv = folder.filePath("log_DPT.csv");
    EXPECT_EQ(output->publish(csv, &error), OutputFile::Published::Replaced);
    EXPECT_FALSE(QFileInfo::exists(csv));
    // Looks at the entry itself, so it holds whether or not the link's target exists.
    EXPECT_TRUE(QFileInfo(output->path()).isSymLink());
}

TEST(OutputFile, IsRemovedWhenNotPublished) {
    QTemporaryDir folder;
    // Declared outside the block to outlive the output, whose destruction at the closing brace is
    // what removes the file.
    QString path;
    {
        QString error;
        auto output = OutputFile::create(folder.path(), 0644, &error);
        ASSERT_TRUE(output);
        path = output->path();
        EXPECT_TRUE(QFileInfo::exists(path));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(hiddenEntries(folder.path()).isEmpty());
}

TEST(OutputFile, AFolderItCannotWriteToIsReported) {
    QString error;
    EXPECT_FALSE(OutputFile::create("/nonexistent-folder", 0644, &error));
    // This is the system's text for ENOENT.
    EXPECT_EQ(error, "No such file or directory");
}

TEST(OutputFile, OnlyTemporaryFilesOfThisUserThatNobodyHoldsAreClearedAsLeftovers) {
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(folder.isValid() && elsewhere.isValid());
    const QString base = folder.path() + "/";
    // Being written: held by this program.
    auto inUse = OutputFile::create(folder.path(), 0600, nullptr);
    ASSERT_TRUE(inUse);
    write(inUse->descriptor(), "being written");
    // Left by a program that was killed: nobody holds it.
    const QString left = base + ".quorvik-0123456789abcdef.part";
    QFile leftFile(left);
    ASSERT_TRUE(leftFile.open(QIODevice::WriteOnly));
    leftFile.write("cut short");
    leftFile.close();
    // Not ours to touch: a pipe and a link of that form (never opened), and
    // names of another form.
    const QString pipe = base + ".quorvik-pipe0000pipe0000.part";
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString precious = elsewhere.path() + "/precious";
    QFile preciousFile(precious);
    ASSERT_TRUE(preciousFile.open(QIODevice::WriteOnly));
    preciousFile.write("keep");
    preciousFile.close();
    const QString link = base + ".quorvik-link0000link0000.part";
    ASSERT_TRUE(QFile::link(precious, link));
    const QString otherForm = base + ".quorvik-short.part";
    // The unnamed QFile closes at the end of the statement, so nobody holds this file and only its
    // name can spare it.
    ASSERT_TRUE(QFile(otherForm).open(QIODevice::WriteOnly));

    // The result lists bare names without the folder, and exactly one: everything else planted
    // here was passed over.
    EXPECT_EQ(OutputFile::removeStale(folder.path()), QStringList({".quorvik-0123456789abcdef.part"}));
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(read(inUse->path()), "being written") << "a file in use stays";
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
    EXPECT_TRUE(S_ISLNK(modeOf(link)));
    EXPECT_EQ(read(precious), "keep");
    EXPECT_TRUE(QFileInfo::exists(otherForm));

    // Giving a file to another user takes root, so without it this part does not run.
    if (::geteuid() == 0) {  // another user's, in a folder both may use
        const QString theirs = base + ".quorvik-theirs00theirs00.part";
        ASSERT_TRUE(QFile(theirs).open(QIODevice::WriteOnly));
        ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        // The first sweep already took the leftover, so an empty list means that this file was
        // passed over.
        EXPECT_TRUE(OutputFile::removeStale(folder.path()).isEmpty());
        EXPECT_TRUE(QFileInfo::exists(theirs)) << "someone else's file stays";
    }
}

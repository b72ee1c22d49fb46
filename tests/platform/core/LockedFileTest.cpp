/*
 * Checks on real files that an open admits one holder at a time and refuses, each with its own
 * reason, a busy file, a missing one and whatever is not a regular file. The second test keeps a
 * file open while something happens to its path, then asks the holder whether that path still
 * leads to the same unchanged file. Each test works in a temporary folder of its own, removed at
 * the end of its scope.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/core/LockedFile.h"

namespace {

// Truncates, so a path used again starts afresh. The QFile closes on return, which flushes the
// content before a caller opens the path.
void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

}  // namespace

TEST(LockedFile, OnlyAPlainFileOpensAndOnlyOneHolderAtATime) {
    QTemporaryDir folder;
    const QString log = folder.filePath("DJIFlightRecord_a.txt");
    put(log, "flight");
    auto first = LockedFile::open(log);
    ASSERT_TRUE(first.file);
    // Both reads start at the beginning: the second gets all six bytes although the first took
    // three, and asking for 100 is no error.
    EXPECT_EQ(first.file->readStart(3), "fli");
    EXPECT_EQ(first.file->readStart(100), "flight");

    // A second holder (another program does the same) finds it busy.
    const auto second = LockedFile::open(log);
    EXPECT_FALSE(second.file);
    EXPECT_EQ(second.failure, LockedFile::Failure::Busy);
    first.file.reset();
    EXPECT_TRUE(LockedFile::open(log).file);

    struct Case {
        const char* what;
        QString path;
        LockedFile::Failure failure;
    };
    // The log is free again by now, so a refusal here comes from the link itself.
    const QString link = folder.filePath("link.txt");
    ASSERT_TRUE(QFile::link(log, link));
    const QString fifo = folder.filePath("fifo.txt");
    // A plain blocking open for reading would wait here for a writer that never comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const Case cases[] = {
        {"missing", folder.filePath("missing.txt"), LockedFile::Failure::Missing},
        {"a link", link, LockedFile::Failure::NotAFile},
        {"a pipe nobody writes to", fifo, LockedFile::Failure::NotAFile},
        {"a folder", folder.path(), LockedFile::Failure::NotAFile},
        {"a device", "/dev/null", LockedFile::Failure::NotAFile},
    };
    for (const Case& c : cases) {
        const auto result = LockedFile::open(c.path);
        EXPECT_FALSE(result.file) << c.what;
        EXPECT_EQ(result.failure, c.failure) << c.what;
    }
}

TEST(LockedFile, TellsWhenThePathNoLongerNamesTheSameUnchangedFile) {
    QTemporaryDir folder;
    const QString log = folder.filePath("DJIFlightRecord_a.txt");
    struct Case {
        const char* what;
        std::function<void()> change;
        bool unchanged;
    };
    const Case cases[] = {
        {"left alone", [] {}, true},
        {"appended to",
         [&] {
             QFile file(log);
             // The same file grows from 6 to 10 bytes.
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
         },
         false},
        {"replaced by a rename",
         [&] {
             const QString next = folder.filePath("next");
             put(next, "flight");  // the same size, another file
             ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(log).constData()), 0);
         },
         false},
        {"removed", [&] { QFile::remove(log); }, false},
    };
    for (const Case& c : cases) {
        put(log, "flight");
        const auto opened = LockedFile::open(log);
        ASSERT_TRUE(opened.file) << c.what;
        c.change();
        EXPECT_EQ(opened.file->unchangedAt(log), c.unchanged) << c.what;
    }
}

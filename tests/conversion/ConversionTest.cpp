/*
 * Runs whole conversions through a watcher and small shell converters, then checks what is left
 * behind: the CSV, the flight log, the script, hidden files, messages and counts. Most tests set
 * up a watcher, add a flight log, call scanAndConvert and compare; a few call a single step or
 * hold the queue to reach a state that a plain scan would not. QUORVIK_TEST_CALLS names a file
 * whose absence shows that no converter ran. It lives in the environment of the whole process, so
 * the tests that set it unset it at their end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <latch>

#include "ConversionFixture.h"
#include "LogCapture.h"
#include "conversion/ConversionScript.h"
#include "conversion/QVFolderWatcherItem.h"

namespace {

class Conversion : public ConversionFixture {
protected:
    // Reads the size from disk when called, so it must be called while the log is still at this
    // path. A log of 4096 bytes gives "input,<name>", then "size,4096", each ended by a line feed.
    QByteArray expectedCsv(const QString& logPath) const {
        return "input," + QFileInfo(logPath).fileName().toUtf8() + "\nsize," +
               QByteArray::number(QFileInfo(logPath).size()) + "\n";
    }
    // Hidden files are listed too, so a leftover with a leading dot would be noticed. A folder
    // that does not exist also gives an empty list.
    QStringList scripts() const { return QDir(scriptsFolder()).entryList(QDir::Files | QDir::Hidden); }
};

mode_t modeOf(const QString& path) {
    // Zeroed first, so a path that cannot be examined yields mode 0, which does not match the
    // expected 0700.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

}  // namespace

TEST_F(Conversion, AFlightLogBecomesItsCsvThroughTheShell) {
    setUpWatcher(converter("echo-size.sh"));
    // Unquoted, the brackets would be a file name pattern to the shell, so this name exercises the
    // quoting as well.
    const QString log = addFlightLog("DJIFlightRecord_2019-07-07_[18-17-21].txt", QByteArray(4096, 'x'));
    scanAndConvert();

    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_2019-07-07_[18-17-21].txt")), expectedCsv(log));
    // The whole list is compared, which fixes the order of the steps and rules out extra messages.
    EXPECT_EQ(messages(), QStringList({
                              "Found candidate item: DJIFlightRecord_2019-07-07_[18-17-21].txt",
                              "script dir doesnt exist, attempting to create it.",
                              "Created script dir: " + scriptsFolder(),
                              "waiting for script task to exit",
                              "script task exited",
                              "convertItem: success",
                              "convertItem: finished",
                          }));
    EXPECT_EQ(watcher->itemsConverted(), 1);
    ASSERT_EQ(delegate.statusLines().size(), 1);
    EXPECT_TRUE(delegate.statusLines().first().startsWith("1 file converted, "));
    EXPECT_TRUE(scripts().isEmpty()) << "the script is removed after a success";
    EXPECT_EQ(modeOf(scriptsFolder()), 0700u) << "the scripts folder is private";
    EXPECT_TRUE(QFile::exists(log)) << "without the Trash option the flight log stays";
    EXPECT_TRUE(hiddenLeftovers().isEmpty());
}

TEST_F(Conversion, WithTheTrashOptionTheConvertedLogGoesToTheTrash) {
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    const QString log = addFlightLog("DJIFlightRecord_0001.TXT");
    // Taken before the conversion, because afterwards the log is in the Trash and its size can no
    // longer be read here.
    const QByteArray expected = expectedCsv(log);
    scanAndConvert();

    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_0001.TXT")), expected);
    EXPECT_FALSE(QFile::exists(log));
    // The freedesktop.org Trash keeps the file in one folder and a .trashinfo of the same name,
    // with its old path and deletion date, in another. Both halves are needed to restore it.
    EXPECT_TRUE(QFile::exists(xdg.trashFiles() + "/DJIFlightRecord_0001.TXT"));
    const QByteArray info = readFile(xdg.trashInfo() + "/DJIFlightRecord_0001.TXT.trashinfo");
    EXPECT_TRUE(info.startsWith("[Trash Info]\n")) << info.constData();
    EXPECT_TRUE(info.contains("DeletionDate=")) << info.constData();
    EXPECT_TRUE(info.contains("Path=")) << info.constData();
    EXPECT_TRUE(messages().contains("convertItem: removed input file after conversion: " + log));
    EXPECT_EQ(messages().last(), "convertItem: finished");
}

TEST_F(Conversion, AnUnusableTrashStillCountsAndKeepsTheLog) {
    setUpWatcher(converter("echo-size.sh"), /*trash=*/true);
    writeFile(xdg.dataHome() + "/Trash", "a file where the Trash folder should be");
    const QString log = addFlightLog("DJIFlightRecord_0002.txt");
    scanAndConvert();
    // A log that cannot be moved to the Trash is reported in a message but does not undo the
    // conversion: the CSV stays and the count is 1.
    EXPECT_EQ(watcher->itemsConverted(), 1);
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_TRUE(QFile::exists(csvPath("DJIFlightRecord_0002.txt")));
    EXPECT_TRUE(messages().contains("convertItem: error removing input file after conversion: " + log));
}

TEST_F(Conversion, FailuresKeepTheLogAndAnyGoodCsv) {
    struct Case {
        const char* converter;
        const char* detail;
    };
    const Case cases[] = {
        {"exit-3.sh", "convertItem: not a flight record, or unreadable: "},
        {"kill-shell.sh", "convertItem: the converter was ended by signal 9: "},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (const bool csvAlreadyThere : {false, true}) {
            SCOPED_TRACE(std::string(c.converter) + (csvAlreadyThere ? ", over a good CSV" : ""));
            // Overwriting is on so that an existing CSV does not make the watcher skip the log,
            // and the Trash option is on so that a log wrongly trashed after a failure would show.
            setUpWatcher(converter(c.converter), /*trash=*/true, /*overwrite=*/true);
            delegate.clear();
            // A log of its own each time: what a failure leaves is kept across
            // watchers, as across restarts.
            const QString name = QStringLiteral("DJIFlightRecord_fail%1.txt").arg(index++);
            const QString log = addFlightLog(name);
            const QString csv = csvPath(name);
            QFile::remove(csv);
            // Emptied for each round, so the single script counted below can only come from this
            // run.
            QDir(scriptsFolder()).removeRecursively();
            if (csvAlreadyThere) {
                writeFile(csv, "good,csv\n");
            }
            scanAndConvert();

            const QStringList tail = messages().mid(messages().size() - 3);
            EXPECT_EQ(tail, QStringList({c.detail + log, "convertItem: failed", "convertItem: finished"}));
            EXPECT_EQ(watcher->itemsConverted(), 0);
            EXPECT_TRUE(delegate.statusLines().isEmpty());
            EXPECT_TRUE(QFile::exists(log)) << "a failed conversion never trashes the flight log";
            if (csvAlreadyThere) {
                EXPECT_EQ(readFile(csv), "good,csv\n") << "a good CSV is never destroyed";
            } else {
                EXPECT_FALSE(QFile::exists(csv)) << "no partial or empty CSV is left";
            }
            EXPECT_TRUE(hiddenLeftovers().isEmpty());
            EXPECT_EQ(scripts().size(), 1) << "the script of a failed run stays";
            watcher.reset();
            QFile::remove(log);
            QFile::remove(csv);
        }
    }
}

TEST_F(Conversion, AnExistingCsvIsLeftAloneUnlessOverwritingIsOn) {
    LogCapture systemLog;
    const QString calls = xdg.root() + "/calls";
    qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls));
    setUpWatcher(converter("echo-size.sh"));
    const QString log = addFlightLog("DJIFlightRecord_kept.txt");
    writeFile(csvPath("DJIFlightRecord_kept.txt"), "earlier,csv\n");
    // A folder bearing a CSV's name counts as a CSV.
    addFlightLog("DJIFlightRecord_folder.txt");
    QDir().mkpath(csvPath("DJIFlightRecord_folder.txt"));
    scanAndConvert();
    // Both logs are announced by the scan although their CSVs exist; the total of 2 shows that
    // nothing follows the announcement.
    EXPECT_EQ(messages().filter("Found candidate").size(), 2);
    EXPECT_EQ(messages().size(), 2) << "nothing is written, run or logged for them";
    EXPECT_FALSE(QFile::exists(scriptsFolder()));
    EXPECT_FALSE(QFile::exists(calls));

    watcher->setOverwriteExistingCSV(true);
    // Each of the two scans converts the kept log once, giving a count of 2. The other log fails
    // both times, since a file cannot replace a folder, and adds nothing to the count.
    scanAndConvert();
    scanAndConvert();
    EXPECT_EQ(readFile(csvPath("DJIFlightRecord_kept.txt")), expectedCsv(log));
    EXPECT_EQ(watcher->itemsConverted(), 2) << "converted again at every check while overwriting is on";
    EXPECT_TRUE(messages().contains(
        "convertItem: could not put the converted file in place: " + csvPath("DJIFlightRecord_folder.txt") +
        " (something other than a file is in its place)"));
    qunsetenv("QUORVIK_TEST_CALLS");
}

TEST_F(Conversion, ALogThatIsGoneOrStillChangingIsNotConverted) {
    const QString calls = xdg.root() + "/calls";
    qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls));
    setUpWatcher(converter("echo-size.sh"));

    // Gone before its turn (for example trashed by an earlier conversion).
    auto gone = std::make_shared<QVFolderWatcherItem>();
    gone->setName("DJIFlightRecord_gone.txt");
    watcher->convertItem(gone);
    EXPECT_EQ(messages().last(),
              "convertItem: flight log no longer exists, skipped: " + folder + "/DJIFlightRecord_gone.txt");

    // Just written: left for a later check.
    const QString fresh = folder + "/DJIFlightRecord_fresh.txt";
    // A file just written has a current modification time, which makes it count as still changing
    // until ageFile sets it back.
    writeFile(fresh, "still copying");
    scanAndConvert();
    EXPECT_FALSE(QFile::exists(calls)) << "the converter never ran";
    EXPECT_EQ(messages().last(),
              "convertItem: flight log is still being written, left for a later check: " + fresh);

    // Changed between the scan and its conversion.
    ageFile(fresh, 30);
    const QString grown = addFlightLog("DJIFlightRecord_grown.txt");
    std::latch release(1);
    // Holds the queue, so the scan can line up its conversions while none of them starts. The
    // latch must be released before the wait below, or that wait would never end.
    watcher->conversionQueue().addOperation([&] { release.wait(); });
    watcher->enumerateFolderContents();
    writeFile(grown, "more data arrived after the scan");
    // Aged again so that its time alone looks settled; what must hold it back is the difference
    // from what the scan saw.
    ageFile(grown, 30);
    release.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(messages().filter("still being written, left for a later check: " + grown).size(), 1);
    EXPECT_EQ(watcher->itemsConverted(), 1) << "the settled one converted";

    // At the next check the other one has settled too.
    scanAndConvert();
    // Only the grown log is converted now, taking the count from 1 to 2: the fresh one already has
    // its CSV and overwriting is off.
    EXPECT_EQ(watcher->itemsConverted(), 2);
    qunsetenv("QUORVIK_TEST_CALLS");
}

TEST_F(Conversion, ManyBackToBackConversionsCountExactlyOnceEach) {
    setUpWatcher(converter("echo-size.sh"));
    constexpr int kLogs = 40;
    for (int i = 0; i < kLogs; ++i) {
        // The number is padded to three digits, giving the distinct names 000 to 039.
        addFlightLog(QStringLiteral("DJIFlightRecord_%1.txt").arg(i, 3, 10, QChar(u'0')));
    }
    scanAndConvert();
    EXPECT_EQ(watcher->itemsConverted(), kLogs);
    EXPECT_EQ(delegate.statusLines().size(), kLogs);
    // The last line sent to the delegate must agree with the watcher's present status, so no late
    // update may carry an older count.
    EXPECT_EQ(delegate.statusLines().last(), watcher->statusString());
    EXPECT_EQ(messages().filter("convertItem: success").size(), kLogs);
    EXPECT_TRUE(scripts().isEmpty());
}

TEST_F(Conversion, WhatTheShellWritesGoesToTheSystemLogWhenItIsText) {
    LogCapture systemLog;
    setUpWatcher(converter("echo-size.sh"));
    const QString log = addFlightLog("DJIFlightRecord_talk.txt");
    const QString csv = csvPath("DJIFlightRecord_talk.txt");
    // A script of the test's own that talks on the shell's standard output.
    const QString script = xdg.root() + "/talk.sh";
    // The pauses let the text and the invalid bytes arrive as separate reads; in one read they
    // would be judged together. Octal 377 and 376 are bytes that never occur in UTF-8. The CSV
    // goes to descriptor 3, as in the scripts the watcher writes.
    writeFile(script,
              "#!/bin/sh\nprintf 'note from the shell'\nsleep 0.2\nprintf '\\377\\376 not text'\nsleep 0.2\n"
              "printf 'csv\\n' >&3");
    // Runs only the execution step, with a script that ignores the log's content, so the CSV must
    // hold just what came through descriptor 3.
    watcher->convertItemExecuteScript(script, log, csv);
    EXPECT_EQ(systemLog.count("note from the shell"), 1);
    for (const QString& line : systemLog.lines()) {
        EXPECT_FALSE(line.contains("not text")) << "bytes that are not UTF-8 are not logged";
    }
    EXPECT_EQ(readFile(csv), "csv\n");
}

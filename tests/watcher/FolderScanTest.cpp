/*
 * Checks one look through a folder: which names count as flight logs, what each scan reports and
 * queues, and what ends or must not hold it. The name rule is tried directly, while the other
 * cases drive a watcher over files made in a temporary folder. Outcomes are read from the log
 * lines sent to the delegate, from the conversion queue and from the CSV files. Since a scan fills
 * the queue that the conversions then empty, cases that look at the queue block it with an
 * operation waiting on a latch, and open the latch before draining it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <future>
#include <latch>

#include "ConversionFixture.h"
#include "FuseMount.h"
#include "watcher/CandidateRule.h"

namespace {

class Scan : public ConversionFixture {
protected:
    // Lines keep the order they were logged in and repeat for each scan, so callers sort them or
    // count them.
    QStringList found() const { return messages().filter(QRegularExpression("^Found candidate item: ")); }
};

}  // namespace

TEST(CandidateRule, NameTable) {
    struct Case {
        QString name;
        bool candidate;
    };
    const Case cases[] = {
        {"DJIFlightRecord_2019-07-07_[18-17-21].txt", true},
        {"djiFLIGHTrecord_mixed.TXT", true},
        {"DJIFlightRecord.txt", true},  // exactly the prefix and the extension: 19 characters
        {"DJIFlightRecord.tar.Txt", true},
        {"DJI.txt", false},                  // shorter than the prefix
        {"DJIFlightRecor_0001.txt", false},  // the prefix less one letter
        {"DJIFlightRecord_noext", false},
        {"DJIFlightRecord_0001.csv", false},
        {"DJIFlightRecord_0001_DPT.csv", false},
        {"DJIFlightRecord_0001.txt.bak", false},
        {"DJIFlightRecordtxt", false},
        {".DJIFlightRecord_hidden.txt", false},
        {QString::fromUtf8("DJ\xC4\xB0"
                           "FlightRecord.txt"),
         false},  // dotted capital I lower-cases to two characters
        {QString::fromUtf8("DJIFlightRecord_\xC3\xA9t\xC3\xA9.txt"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CandidateRule::isCandidate(c.name, false, false), c.candidate) << c.name.toStdString();
        // Either flag alone rules a name out, even one that matches.
        EXPECT_FALSE(CandidateRule::isCandidate(c.name, true, false)) << c.name.toStdString();
        EXPECT_FALSE(CandidateRule::isCandidate(c.name, false, true)) << c.name.toStdString();
        // The quick test works on the raw bytes and may let too much through, but a candidate it
        // refused would be lost. So only that direction is checked.
        if (c.candidate) {
            EXPECT_TRUE(CandidateRule::mayMatch(c.name.toUtf8()))
                << "the quick test must pass " << c.name.toStdString();
        }
    }
}

TEST_F(Scan, FindsExactlyTheFlightLogsOfTheFolderItself) {
    setUpWatcher(converter("echo-size.sh"));
    const QStringList logs{"DJIFlightRecord_2019-07-07_[18-17-21].txt", "djiFLIGHTrecord_mixed.TXT",
                           "DJIFlightRecord.txt"};
    for (const QString& name : logs) {
        addFlightLog(name);
    }
    for (const char* name : {"DJI.txt", "DJIFlightRecor_0001.txt", "DJIFlightRecord_noext", "notes.txt",
                             "DJIFlightRecord_0001.csv", "DJIFlightRecord_0001_DPT.csv"}) {
        addFlightLog(name);
    }
    // A folder named like a flight log (with one inside), and a link to a real one.
    addFlightLog("DJIFlightRecord_folder.txt/DJIFlightRecord_inside.txt");
    addFlightLog("sub/DJIFlightRecord_sub.txt");
    ASSERT_TRUE(QFile::link(folder + "/DJIFlightRecord.txt", folder + "/DJIFlightRecord_link.txt"));

    scanAndConvert();
    QStringList expected;
    for (const QString& name : logs) {
        expected.append("Found candidate item: " + name);
    }
    QStringList seen = found();
    // A directory lists its entries in no promised order, so both sides are sorted. Comparing
    // whole lists also proves that the folder, the files below it and the link went unreported.
    seen.sort();
    expected.sort();
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(watcher->enumerating());
    for (const QString& name : logs) {
        EXPECT_TRUE(QFile::exists(csvPath(name))) << name.toStdString();
    }
}

TEST_F(Scan, EmptyFolderSaysNothingAndQueuesNothing) {
    setUpWatcher(converter("echo-size.sh"));
    watcher->enumerateFolderContents();
    EXPECT_FALSE(watcher->enumerating());
    EXPECT_FALSE(watcher->isBusy());
    EXPECT_TRUE(delegate.logLines().isEmpty());
}

TEST_F(Scan, UnreadableFolderGoesToTheErrorHandler) {
    setUpWatcher(converter("echo-size.sh"));
    watcher->setFolderURL(xdg.root() + "/gone away");
    watcher->enumerateFolderContents();
    // The first line prints the folder as a URL, which turns the space into %20; the second
    // carries the system's text for a missing path.
    EXPECT_EQ(messages(),
              QStringList({"NSDirectoryEnumerator Error at url: file://" + xdg.root() + "/gone%20away",
                           "NSDirectoryEnumerator Error: No such file or directory"}));
    EXPECT_FALSE(watcher->enumerating());
}

TEST_F(Scan, DisablingTheWatcherEndsTheScanBeforeTheNextEntry) {
    setUpWatcher(converter("echo-size.sh"));
    for (int i = 0; i < 20; ++i) {
        addFlightLog(QStringLiteral("DJIFlightRecord_%1.txt").arg(i));
    }
    // Hold the queue so nothing converts while the scan runs.
    std::latch release(1);
    watcher->conversionQueue().addOperation([&] { release.wait(); });
    // The scan calls this delegate for each line it logs, so the watcher is switched off from
    // inside the scan, during the third report. The counter is atomic because conversions may log
    // from other threads.
    struct DisablingDelegate : RecordingDelegateBase {
        QVFolderWatcher* watcher = nullptr;
        std::atomic<int> found{0};
        void folderWatcherLog(const QString& line) override {
            if (line.contains("Found candidate item") && ++found == 3) {
                watcher->setEnabled(false);
            }
        }
    } disabling;
    disabling.watcher = watcher.get();
    watcher->setDelegate(&disabling);
    watcher->enumerateFolderContents();
    // These are EXPECTs because an early return would destroy the latch while the queued operation
    // still waits on it.
    EXPECT_EQ(disabling.found, 3);
    EXPECT_FALSE(watcher->enumerating());
    // Four is the blocking operation plus three flight logs: the third is still queued although
    // its own report switched the watcher off.
    EXPECT_EQ(watcher->conversionQueue().operationCount(), 4) << "what was queued stays queued";
    watcher->setEnabled(true);
    release.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    // The local delegate is about to go out of scope, so the watcher gets the fixture's back, once
    // no conversion can still be logging to it.
    watcher->setDelegate(&delegate);
    EXPECT_EQ(watcher->itemsConverted(), 3) << "and is converted";
}

TEST_F(Scan, AFlightLogIsQueuedAgainOnlyOnceItsWaitingOperationHasRun) {
    setUpWatcher(converter("echo-size.sh"));
    addFlightLog("DJIFlightRecord_a.txt");
    std::latch started(1);
    std::latch release(1);
    watcher->conversionQueue().addOperation([&] {
        started.count_down();
        release.wait();
    });
    // Until the blocking operation has started it would itself count as waiting, and the count
    // below would be 2 instead of 1.
    started.wait();
    watcher->enumerateFolderContents();
    watcher->enumerateFolderContents();
    EXPECT_EQ(found().size(), 2) << "every scan reports the flight log";
    EXPECT_EQ(watcher->conversionQueue().waitingOperationCount(), 1) << "but it waits in the queue once";
    release.count_down();
    watcher->conversionQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(watcher->itemsConverted(), 1);

    // Once that operation has run, the next scan finds it again; its CSV is
    // there now, so nothing converts.
    scanAndConvert();
    EXPECT_EQ(found().size(), 3);
    EXPECT_EQ(watcher->itemsConverted(), 1);
}

TEST_F(Scan, NamesThatAreNotUtf8ArePassedOverWithALogLine) {
    setUpWatcher(converter("echo-size.sh"));
    // The bytes FF and FE never occur in UTF-8. The file is made with fopen from raw bytes because
    // a QString could not carry this name unchanged.
    const QByteArray rawName = "DJIFlightRecord_\xff\xfe.txt";
    const QByteArray rawPath = QFile::encodeName(folder) + '/' + rawName;
    FILE* file = std::fopen(rawPath.constData(), "w");
    ASSERT_TRUE(file);
    std::fclose(file);
    scanAndConvert();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(
        messages().first().startsWith("Skipping a file whose name is not valid UTF-8: DJIFlightRecord_"));
    EXPECT_EQ(watcher->itemsConverted(), 0);
    // A name decoded with replacement characters would yield a CSV that no longer matches its
    // flight log.
    EXPECT_TRUE(QDir(folder).entryList({"*.csv"}, QDir::Files | QDir::Hidden).isEmpty())
        << "no CSV under a different name";
    EXPECT_EQ(::unlink(rawPath.constData()), 0) << "the flight log is still there";
}

TEST_F(Scan, ALinkPlantedIntoAMountThatStoppedAnsweringHoldsNoCheck) {
    // A neighbour plants, at a flight log's CSV name, a link onto a file
    // system that then stops answering (as a network mount does when its
    // server goes away).
    const QString source = xdg.makeDir("remote");
    const QString mountPoint = xdg.makeDir("mount");
    FuseMount remote(source, mountPoint);
    if (!remote.mounted()) {
        GTEST_SKIP() << remote.reason().toStdString();
    }
    // Written and later read through the source folder, not the mount, so the file can be reached
    // whatever state the mount is in.
    writeFile(source + "/target.csv", "far away\n");
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwriting" : "keeping what is there");
        const QString planted = csvPath("DJIFlightRecord_m.txt");
        // Removes the link left by the round before, since a link cannot be made over an existing
        // name.
        QFile::remove(planted);
        ASSERT_TRUE(QFile::link(mountPoint + "/target.csv", planted));
        addFlightLog("DJIFlightRecord_m.txt");
        // Each round needs a new name: the CSV from the first round is still there and would
        // satisfy the second without any conversion.
        const QString other = addFlightLog(overwrite ? "DJIFlightRecord_b.txt" : "DJIFlightRecord_a.txt");
        setUpWatcher(converter("echo-size.sh"), /*trash=*/false, overwrite);
        remote.stop();

        // Runs on its own thread so that a check stuck on the mount fails after 60 seconds instead
        // of hanging. The scan is waited for first, as it is what fills the queue.
        auto check = std::async(std::launch::async, [this] {
            watcher->checkFolderForChanges();
            watcher->waitForScanToFinish();
            watcher->conversionQueue().waitUntilAllOperationsAreFinished();
        });
        const bool ended = check.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // Must come before the ASSERT: returning from there destroys the future, which blocks
        // until the check has ended.
        remote.resume();  // lets a check that waits on it go on, so the test can end
        ASSERT_TRUE(ended) << "the check waited on the link's target";
        EXPECT_TRUE(QFileInfo::exists(csvPath(QFileInfo(other).fileName())))
            << "the other flight log converts";
        EXPECT_TRUE(QFileInfo(planted).isSymLink()) << "the link is left as it is";
        EXPECT_EQ(readFile(source + "/target.csv"), "far away\n");
        EXPECT_TRUE(QFile::exists(folder + "/DJIFlightRecord_m.txt")) << "its flight log stays";
        // Ends this round's watcher here, as the next round sets one up with the other overwrite
        // setting and the mount goes before the fixture does.
        watcher.reset();
    }
}

/*
 * Checks the watching of one folder by making real changes in it and waiting for the batches they
 * cause. Batches arrive on a thread other than the test's, so a small collector stores them under
 * a mutex and wakes the waiting test. How events are split into batches depends on timing, so the
 * tests look at what has arrived in total. A name is expected not to appear only after a later or
 * related event has been seen.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "QtPrinters.h"
#include "platform/core/FolderEvents.h"

namespace {

// Keeps every batch delivered, for the test thread to wait on.
class Batches {
public:
    FolderEvents::Handler handler() {
        // The handler keeps a pointer to this collector, so the collector must outlive the
        // watcher. The tests declare it first, which makes it the last to be destroyed.
        return [this](const FolderEvents::Batch& batch) {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(batch);
            m_changed.notify_all();
        };
    }
    // Waits (generously) until the condition holds for what has arrived.
    bool waitFor(const std::function<bool(const std::vector<FolderEvents::Batch>&)>& condition) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before the first wait, so batches that came earlier count too.
        // It runs with the mutex held and must work on its argument: calling all() from inside it
        // would lock the mutex twice.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return condition(m_batches); });
    }
    std::vector<FolderEvents::Batch> all() {
        std::lock_guard lock(m_mutex);
        // Returns a copy made under the lock, so the caller can go through it while more batches
        // arrive.
        return m_batches;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FolderEvents::Batch> m_batches;
};

// Joins the names of all batches. A name reported twice counts once, which keeps the size
// comparisons below meaningful.
QSet<QString> finishedIn(const std::vector<FolderEvents::Batch>& batches) {
    QSet<QString> names;
    for (const auto& batch : batches) {
        names += batch.finished;
    }
    return names;
}

void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test goes on and fails later
    // in its wait.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is closed when it goes out of scope, and that close after writing is what makes it
    // finished.
    file.write(content);
}

}  // namespace

TEST(FolderEvents, FilesClosedAfterWritingOrMovedInAreFinished) {
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    Batches batches;
    FolderEvents events(batches.handler());
    ASSERT_TRUE(events.watch(folder.path()));
    EXPECT_TRUE(events.isWatching());

    // Still open for writing: changed, not finished.
    QFile open(folder.filePath("DJIFlightRecord_open.txt"));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("half");
    // Hands the buffered bytes to the system while the file stays open, so there is a write
    // without a close.
    open.flush();
    ASSERT_TRUE(batches.waitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& b) { return b.changed; });
    }));
    EXPECT_FALSE(finishedIn(batches.all()).contains("DJIFlightRecord_open.txt"));

    put(folder.filePath("DJIFlightRecord_copied.txt"), "whole");
    // Written outside the watched folder, so its close is not seen there and only the move can
    // report it.
    put(elsewhere.filePath("DJIFlightRecord_moved.txt"), "whole");
    ASSERT_TRUE(QFile::rename(elsewhere.filePath("DJIFlightRecord_moved.txt"),
                              folder.filePath("DJIFlightRecord_moved.txt")));
    // The file that was held back is closed last and must now join the other two.
    open.close();
    const QSet<QString> expected{"DJIFlightRecord_copied.txt", "DJIFlightRecord_moved.txt",
                                 "DJIFlightRecord_open.txt"};
    EXPECT_TRUE(batches.waitFor([&](const auto& all) { return finishedIn(all).contains(expected); }))
        << finishedIn(batches.all()).values().join(", ").toStdString();
}

TEST(FolderEvents, AHundredFilesAtOnceComeInAFewBatches) {
    QTemporaryDir folder;
    Batches batches;
    FolderEvents events(batches.handler());
    ASSERT_TRUE(events.watch(folder.path()));
    for (int i = 0; i < 200; ++i) {
        put(folder.filePath(QStringLiteral("DJIFlightRecord_%1.txt").arg(i)), "log");
    }
    ASSERT_TRUE(batches.waitFor([](const auto& all) { return finishedIn(all).size() == 200; }));
    // One batch per quiet spell, at least one a second while events go on:
    // far fewer than one per file whatever the machine's speed.
    EXPECT_LT(batches.all().size(), 50u);
}

TEST(FolderEvents, AFolderRemovedIsReportedAndCanBeWatchedAgain) {
    QTemporaryDir root;
    const QString folder = root.filePath("drop");
    ASSERT_TRUE(QDir().mkdir(folder));
    Batches batches;
    FolderEvents events(batches.handler());
    ASSERT_TRUE(events.watch(folder));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(batches.waitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& b) { return b.folderGone; });
    }));
    // Asked right after the batch arrived, so the watch must already be given up when the folder
    // is reported gone.
    EXPECT_FALSE(events.isWatching());
    EXPECT_FALSE(events.watch(folder));  // not there yet

    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(events.watch(folder));
    put(folder + "/DJIFlightRecord_again.txt", "log");
    EXPECT_TRUE(batches.waitFor(
        [](const auto& all) { return finishedIn(all).contains("DJIFlightRecord_again.txt"); }));
}

TEST(FolderEvents, OnlyTheFolderNowWatchedIsReported) {
    QTemporaryDir first;
    QTemporaryDir second;
    Batches batches;
    FolderEvents events(batches.handler());
    ASSERT_TRUE(events.watch(first.path()));
    // A second watch replaces the first instead of adding to it.
    ASSERT_TRUE(events.watch(second.path()));
    EXPECT_EQ(events.folder(), second.path());
    // The old folder is written first, so a watch left on it would have had its event before the
    // awaited one.
    put(first.filePath("DJIFlightRecord_old.txt"), "log");
    put(second.filePath("DJIFlightRecord_new.txt"), "log");
    ASSERT_TRUE(
        batches.waitFor([](const auto& all) { return finishedIn(all).contains("DJIFlightRecord_new.txt"); }));
    EXPECT_FALSE(finishedIn(batches.all()).contains("DJIFlightRecord_old.txt"));
    // An empty path ends the watching and counts as not watching, hence false.
    EXPECT_FALSE(events.watch(QString()));
    EXPECT_FALSE(events.isWatching());
}

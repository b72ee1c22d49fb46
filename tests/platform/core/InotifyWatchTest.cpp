/*
 * Checks the watching of several folders at once, where each folder carries a number that comes
 * back with its batches. Real file changes are made and a collector, filled from the watcher's
 * thread, lets the test wait for their effect. One handler call can bring several batches, so the
 * collector keeps the calls apart for counting and joins them for the content checks. Setting a
 * new list of folders replaces the old one, and a folder that vanishes drops out of the list.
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
#include "platform/core/InotifyWatch.h"

namespace {

using Batch = InotifyWatch::Batch;

// Keeps every batch delivered, for the test thread to wait on.
class Batches {
public:
    InotifyWatch::Handler handler() {
        // The watcher calls this from its own thread, through a pointer to the collector, so the
        // collector has to be declared before the watcher and live longer.
        return [this](const QList<Batch>& batches) {
            std::lock_guard lock(m_mutex);
            m_batches.push_back(batches);
            m_changed.notify_all();
        };
    }
    // Waits (generously) until the condition holds for what has arrived.
    bool waitFor(const std::function<bool(const std::vector<Batch>&)>& condition) {
        std::unique_lock lock(m_mutex);
        // The joined list is built anew at each wake-up, and the condition sees it with the mutex
        // held, so it must not call back into the collector.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return condition(flat()); });
    }
    std::vector<Batch> all() {
        std::lock_guard lock(m_mutex);
        return flat();
    }
    // How many times the handler was called.
    size_t deliveries() {
        std::lock_guard lock(m_mutex);
        return m_batches.size();
    }

private:
    // Takes no lock itself: the callers already hold the mutex, and locking it again on the same
    // thread would deadlock. Two calls with two batches and one batch give a list of three, in
    // order of arrival.
    std::vector<Batch> flat() const {
        std::vector<Batch> batches;
        for (const QList<Batch>& delivered : m_batches) {
            batches.insert(batches.end(), delivered.begin(), delivered.end());
        }
        return batches;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<QList<Batch>> m_batches;
};

// Counts only batches of the folder with the given key, so equal file names in different folders
// are not mixed up. The default suits the tests that watch a single folder under key 0.
QSet<QString> finishedIn(const std::vector<Batch>& batches, int key = 0) {
    QSet<QString> names;
    for (const auto& batch : batches) {
        if (batch.folder.key == key) {
            names += batch.finished;
        }
    }
    return names;
}

void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    // On failure this leaves the helper but not the test, which then fails when the expected name
    // does not arrive.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

TEST(InotifyWatch, FilesClosedAfterWritingOrMovedInAreFinished) {
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    Batches batches;
    InotifyWatch events(batches.handler());
    // The result is the number of folders really being watched, so one folder that exists gives 1.
    ASSERT_EQ(events.watch({{folder.path(), 0}}), 1);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(events.watched(), (QList<InotifyWatch::Folder>{{folder.path(), 0}}));

    // Still open for writing: changed, not finished.
    QFile open(folder.filePath("DJIFlightRecord_open.txt"));
    ASSERT_TRUE(open.open(QIODevice::WriteOnly));
    open.write("half");
    open.flush();
    // The change is looked up by file name, so an event for something else in the folder does not
    // end the wait.
    ASSERT_TRUE(batches.waitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(),
                           [](const auto& b) { return b.changed.contains("DJIFlightRecord_open.txt"); });
    }));
    EXPECT_FALSE(finishedIn(batches.all()).contains("DJIFlightRecord_open.txt"));

    // The copy is finished by its close after writing, the next file by being moved in, and the
    // third by the later close of the handle still open.
    put(folder.filePath("DJIFlightRecord_copied.txt"), "whole");
    put(elsewhere.filePath("DJIFlightRecord_moved.txt"), "whole");
    ASSERT_TRUE(QFile::rename(elsewhere.filePath("DJIFlightRecord_moved.txt"),
                              folder.filePath("DJIFlightRecord_moved.txt")));
    open.close();
    const QSet<QString> expected{"DJIFlightRecord_copied.txt", "DJIFlightRecord_moved.txt",
                                 "DJIFlightRecord_open.txt"};
    EXPECT_TRUE(batches.waitFor([&](const auto& all) { return finishedIn(all).contains(expected); }))
        << finishedIn(batches.all()).values().join(", ").toStdString();
}

TEST(InotifyWatch, AHundredFilesAtOnceComeInAFewBatches) {
    QTemporaryDir folder;
    Batches batches;
    InotifyWatch events(batches.handler(), InotifyWatch::Timing{250, 1000});
    ASSERT_EQ(events.watch({{folder.path(), 0}}), 1);
    for (int i = 0; i < 200; ++i) {
        put(folder.filePath(QStringLiteral("DJIFlightRecord_%1.txt").arg(i)), "log");
    }
    // Waits for the complete set first; counting calls earlier could pass simply because few had
    // come yet.
    ASSERT_TRUE(batches.waitFor([](const auto& all) { return finishedIn(all).size() == 200; }));
    // One batch per quiet spell, at least one a second while events go on:
    // far fewer than one per file whatever the machine's speed.
    EXPECT_LT(batches.deliveries(), 50u);
}

TEST(InotifyWatch, AFolderRemovedIsReportedAndCanBeWatchedAgain) {
    QTemporaryDir root;
    const QString folder = root.filePath("drop");
    ASSERT_TRUE(QDir().mkdir(folder));
    Batches batches;
    InotifyWatch events(batches.handler());
    ASSERT_EQ(events.watch({{folder, 0}}), 1);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(batches.waitFor([](const auto& all) {
        return std::any_of(all.begin(), all.end(), [](const auto& b) { return b.folderGone; });
    }));
    // The folder must be off the list by the time its removal is reported, without the test asking
    // for it.
    EXPECT_TRUE(events.watched().isEmpty());
    EXPECT_EQ(events.watch({{folder, 0}}), 0);  // not there yet

    ASSERT_TRUE(QDir().mkdir(folder));
    // Gives no result to check here, so the loop below asks until the folder shows up as watched.
    events.watchLater({{folder, 0}});
    QDeadlineTimer deadline(std::chrono::seconds(60));
    // The file must not be written before the watch stands, or its events could be missed. If the
    // minute runs out, the wait at the end fails the test instead of looping forever.
    while (events.watched().isEmpty() && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    put(folder + "/DJIFlightRecord_again.txt", "log");
    EXPECT_TRUE(batches.waitFor(
        [](const auto& all) { return finishedIn(all).contains("DJIFlightRecord_again.txt"); }));
}

TEST(InotifyWatch, OnlyTheFoldersNowWatchedAreReportedEachUnderItsKey) {
    QTemporaryDir first;
    QTemporaryDir second;
    QTemporaryDir third;
    Batches batches;
    // Made before its folder is watched, so its creation causes no event and the later change of
    // permissions is the only thing to report for it.
    put(third.filePath("tool"), "#!/bin/sh\n");
    InotifyWatch events(batches.handler());
    ASSERT_EQ(events.watch({{first.path(), 0}}), 1);
    // This list replaces the first one, so key 0 is no longer watched, and both new folders count
    // towards the 2.
    ASSERT_EQ(events.watch({{second.path(), 1}, {third.path(), 2}}), 2);
    put(first.filePath("old.txt"), "log");
    put(second.filePath("new.txt"), "log");
    // Given other permissions: a change (a converter made runnable, say).
    QFile::setPermissions(third.filePath("tool"), QFile::ReadOwner | QFile::ExeOwner);
    // Both effects are awaited together, as the two folders may report in either order and in
    // separate calls.
    ASSERT_TRUE(batches.waitFor([](const auto& all) {
        return finishedIn(all, 1).contains("new.txt") &&
               std::any_of(all.begin(), all.end(),
                           [](const auto& b) { return b.folder.key == 2 && b.changed.contains("tool"); });
    }));
    // Looked at only after the wait: the old folder was written before the new one, so a leftover
    // watch would have had its event first.
    for (const Batch& batch : batches.all()) {
        EXPECT_NE(batch.folder.key, 0) << "a folder watched before is not reported";
        EXPECT_FALSE(batch.finished.contains("old.txt"));
    }
    // An empty list is the way to stop watching: nothing is watched, so the count is 0.
    EXPECT_EQ(events.watch({}), 0);
    EXPECT_TRUE(events.watched().isEmpty());
}

/*
 * Holds a serial work queue to its promises: operations run one at a time in the order added, a
 * key tells whether work for it is still pending, and cancelling or destroying the queue drops
 * what waits. Operations run off the test's thread, so the tests steer them with latches: one
 * tells the test that an operation has begun, another holds it there while the test asks its
 * questions. The holding latch must be let go before the wait for the queue to finish, or that
 * wait would never end.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <latch>
#include <mutex>

#include "QtPrinters.h"
#include "watcher/ConversionQueue.h"

TEST(ConversionQueue, RunsOneAtATimeInOrder) {
    ConversionQueue queue("conversionQueue");
    EXPECT_EQ(queue.name(), "conversionQueue");
    std::mutex mutex;
    QStringList order;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop moves on while operations run; the rest
        // is captured by reference and must outlive the wait below.
        queue.addOperation([&, i] {
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            {
                std::lock_guard lock(mutex);
                order.append(QString::number(i));
            }
            --running;
        });
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(maxRunning, 1);
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        expected.append(QString::number(i));
    }
    EXPECT_EQ(order, expected);
    EXPECT_EQ(queue.operationCount(), 0);
}

TEST(ConversionQueue, PendingOperationsCanBeAskedForByKey) {
    ConversionQueue queue("q");
    std::latch started(1);
    std::latch release(1);
    queue.addOperation(
        [&] {
            started.count_down();
            release.wait();
        },
        "a.txt");
    started.wait();
    // The running one counts too: its key queues nothing more until it ends.
    EXPECT_FALSE(queue.addOperationUnlessPending([] {}, "a.txt"));
    EXPECT_TRUE(queue.addOperationUnlessPending([] {}, "b.txt"));
    EXPECT_FALSE(queue.addOperationUnlessPending([] {}, "b.txt"));
    // Two in all, the running a.txt and the waiting b.txt; the refused calls added nothing.
    EXPECT_EQ(queue.operationCount(), 2);
    EXPECT_EQ(queue.waitingOperationCount(), 1);
    release.count_down();
    queue.waitUntilAllOperationsAreFinished();
}

TEST(ConversionQueue, DestroyingItDropsWaitingWorkAndSignalsTheRunningOne) {
    std::atomic<bool> sawStop{false};
    std::atomic<bool> laterRan{false};
    std::latch started(1);
    {
        ConversionQueue queue("q");
        queue.addOperation([&] {
            started.count_down();
            const std::stop_token stop = queue.stopToken();
            // This loop ends on the stop request alone, so a destructor that waited for the
            // operation without signalling it would hang here.
            while (!stop.stop_requested()) {
                std::this_thread::yield();
            }
            sawStop = true;
        });
        queue.addOperation([&] { laterRan = true; });
        // Without this wait the first operation could still be queued when the block ends, and
        // would be dropped instead of seeing the stop.
        started.wait();
    }
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(laterRan);
}

TEST(ConversionQueue, AKeyCountsAsWaitingUntilItsLastWaitingOperationStarts) {
    ConversionQueue queue("q");
    std::latch firstStarted(1);
    std::latch releaseFirst(1);
    std::latch secondStarted(1);
    std::latch releaseSecond(1);
    queue.addOperation([&] {
        firstStarted.count_down();
        releaseFirst.wait();
    });
    firstStarted.wait();
    // Two waiting under one key (added without the check), then one under another.
    queue.addOperation(
        [&] {
            secondStarted.count_down();
            releaseSecond.wait();
        },
        "a.txt");
    queue.addOperation([] {}, "a.txt");
    EXPECT_FALSE(queue.addOperationUnlessPending([] {}, "a.txt"));
    releaseFirst.count_down();
    secondStarted.wait();
    // One of the two has started; the other still waits.
    EXPECT_FALSE(queue.addOperationUnlessPending([] {}, "a.txt"));
    EXPECT_EQ(queue.waitingOperationCount(), 1);
    releaseSecond.count_down();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(queue.addOperationUnlessPending([] {}, "a.txt")) << "nothing of that key left";
    queue.waitUntilAllOperationsAreFinished();
}

TEST(ConversionQueue, CancellingForgetsWhichKeysWereWaiting) {
    ConversionQueue queue("q");
    std::latch started(1);
    std::latch release(1);
    queue.addOperation([&] {
        started.count_down();
        release.wait();
    });
    started.wait();
    std::atomic<int> ran{0};
    EXPECT_TRUE(queue.addOperationUnlessPending([&] { ++ran; }, "a.txt"));
    EXPECT_TRUE(queue.addOperationUnlessPending([&] { ++ran; }, "b.txt"));
    queue.cancelAllOperations();
    EXPECT_EQ(queue.waitingOperationCount(), 0);
    // A key left behind by the cancel would refuse this operation although nothing under that key
    // waits any more.
    EXPECT_TRUE(queue.addOperationUnlessPending([&] { ++ran; }, "a.txt"));
    EXPECT_FALSE(queue.addOperationUnlessPending([&] { ++ran; }, "a.txt"));
    release.count_down();
    queue.waitUntilAllOperationsAreFinished();
    // Of the three accepted operations two were cancelled before they ran, so just the one added
    // afterwards counts.
    EXPECT_EQ(ran, 1);
}

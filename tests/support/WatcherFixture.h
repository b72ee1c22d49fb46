#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ManualClock.h"
#include "RecordingDelegate.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"
#include "watcher/QVFolderWatcher.h"

// A temporary home, a clock the test steps and a recording delegate. The
// watcher is made by the test once its settings are in place. The kernel's
// folder notifications are off unless the test turns them on, so that only
// the test's steps and calls make checks.
class WatcherFixture : public ::testing::Test {
protected:
    void TearDown() override { watcher.reset(); }

    Preferences preferences() const { return Preferences(xdg.settings()); }

    QVFolderWatcher& makeWatcher(bool sandboxed = false) {
        watcher = std::make_unique<QVFolderWatcher>(&delegate, sandboxed, clock, notifications);
        return *watcher;
    }

    TempXdg xdg;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QVFolderWatcher::FolderNotifications notifications = QVFolderWatcher::FolderNotifications::Off;
    RecordingDelegate delegate;
    std::unique_ptr<QVFolderWatcher> watcher;
};

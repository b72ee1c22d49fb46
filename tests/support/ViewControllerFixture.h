#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "ManualClock.h"
#include "RecordingDelegate.h"
#include "ShellFakes.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"
#include "shell/QuorvikBuddyViewController.h"
#include "watcher/QVFolderWatcher.h"

// A temporary home, a watcher that never checks by itself (its clock is never
// stepped), a stand-in desktop and a recording delegate, for tests of one view
// controller without the application controller.
class ViewControllerFixture : public ::testing::Test {
protected:
    Preferences preferences() const { return Preferences(xdg.settings()); }

    // A view controller wired as the application controller wires it, its view
    // not loaded yet.
    template <typename ViewController = QuorvikBuddyViewController>
    std::unique_ptr<ViewController> makeViewController() {
        auto viewController = std::make_unique<ViewController>();
        viewController->setDelegate(&viewDelegate);
        viewController->setFolderWatcher(watcher.get());
        viewController->setUrlOpener(desktop.urlOpener);
        viewController->setFileChooser(desktop.fileChooser);
        return viewController;
    }

    TempXdg xdg;
    LogCapture systemLog;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RecordingDelegate watcherDelegate;
    std::unique_ptr<QVFolderWatcher> watcher =
        std::make_unique<QVFolderWatcher>(&watcherDelegate, false, clock);
    FakeDesktop desktop;
    RecordingViewDelegate viewDelegate;
};

#pragma once

#include <QSystemTrayIcon>
#include <functional>
#include <memory>

#include "platform/desktop/ApplicationExit.h"
#include "platform/core/CompanionLookup.h"
#include "platform/desktop/FileChooser.h"
#include "platform/desktop/ModifierKeys.h"
#include "platform/desktop/UrlOpener.h"

// The parts of the desktop the tray shell talks to, in one bundle so that a
// test can hand the shell stand-ins for each. By default every member is the
// real thing.
struct ShellPlatform {
    std::shared_ptr<ModifierKeys> modifierKeys = std::make_shared<ModifierKeys>();
    std::shared_ptr<ApplicationExit> applicationExit = std::make_shared<ApplicationExit>();
    std::shared_ptr<UrlOpener> urlOpener = std::make_shared<UrlOpener>();
    std::shared_ptr<FileChooser> fileChooser = std::make_shared<FileChooser>();
    // Whether the companion application is installed, asked afresh at each call.
    std::function<bool()> companionLookup = [] { return CompanionLookup::isInstalled(); };
    // Whether a system tray is there to hold the icon, asked until one is.
    std::function<bool()> systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
};

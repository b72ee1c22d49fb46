#pragma once

#include <memory>

#include "platform/desktop/ApplicationExit.h"
#include "platform/desktop/Companion.h"
#include "platform/desktop/FileChooser.h"
#include "platform/desktop/ModifierKeys.h"
#include "platform/desktop/SystemTray.h"
#include "platform/desktop/UrlOpener.h"

// The parts of the desktop the tray shell talks to, in one bundle so that a
// test can hand the shell stand-ins for each. Each piece is a class whose
// virtual functions do the real thing; a test's stand-in overrides them. By
// default every member is the real thing.
struct ShellPlatform {
    std::shared_ptr<ModifierKeys> modifierKeys = std::make_shared<ModifierKeys>();
    std::shared_ptr<ApplicationExit> applicationExit = std::make_shared<ApplicationExit>();
    std::shared_ptr<UrlOpener> urlOpener = std::make_shared<UrlOpener>();
    std::shared_ptr<FileChooser> fileChooser = std::make_shared<FileChooser>();
    std::shared_ptr<Companion> companion = std::make_shared<Companion>();
    // Asked until a tray is there to hold the icon.
    std::shared_ptr<SystemTray> systemTray = std::make_shared<SystemTray>();
};

#pragma once

#include <QGuiApplication>
#include <QStyleHints>
#include <QSystemTrayIcon>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/core/CompanionLookup.h"
#include "platform/desktop/ApplicationExit.h"
#include "platform/desktop/FileChooser.h"
#include "platform/desktop/ModifierKeys.h"
#include "platform/desktop/StatusNotifierWatch.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WindowSystem.h"
#include "platform/desktop/XEmbedTray.h"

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
    // On X11 this is where an XEmbed tray is found; Qt settles which kind of
    // tray it uses the first time it is asked, so it is asked only once no
    // StatusNotifierItem tray is to be expected.
    std::function<bool()> systemTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    // Whether an XEmbed tray is running on the X display; asked before Qt is.
    std::function<bool()> xembedTrayPresent = [] { return XEmbedTray::isPresent(); };
    // The window system the program runs on.
    WindowSystem::Kind windowSystem = WindowSystem::current();
    // Makes the watch for a StatusNotifierItem tray on the session bus.
    std::function<std::unique_ptr<StatusNotifierWatch>()> statusNotifierWatch = [] {
        return std::make_unique<StatusNotifierWatch>();
    };
    // How long, on X11, a StatusNotifierItem tray is waited for before an
    // XEmbed tray will do: a desktop whose panel has both gets the former.
    std::chrono::milliseconds xembedGrace = std::chrono::seconds(15);
    // A steady clock for telling a double click from two clicks, and the
    // desktop's double-click interval.
    std::function<std::chrono::milliseconds()> uptime = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    std::function<std::chrono::milliseconds()> doubleClickInterval = [] {
        return std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    };
};

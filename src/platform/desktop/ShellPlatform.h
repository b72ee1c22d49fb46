#pragma once

#include <QGuiApplication>
#include <QStyleHints>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop/ApplicationExit.h"
#include "platform/desktop/Companion.h"
#include "platform/desktop/DesktopNotifications.h"
#include "platform/desktop/FileChooser.h"
#include "platform/desktop/ModifierKeys.h"
#include "platform/desktop/StatusNotifierWatch.h"
#include "platform/desktop/SystemTray.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WindowSystem.h"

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
    // Asked until a tray is there to hold the icon. On X11 it also tells
    // whether an XEmbed tray runs on the display: Qt settles which kind of
    // tray it uses the first time it is asked, so it is asked only once no
    // StatusNotifierItem tray is to be expected.
    std::shared_ptr<SystemTray> systemTray = std::make_shared<SystemTray>();
    // The window system the program runs on.
    WindowSystem::Kind windowSystem = WindowSystem::current();
    // Makes the watch for a StatusNotifierItem tray on the session bus.
    std::function<std::unique_ptr<StatusNotifierWatch>()> statusNotifierWatch = [] {
        return std::make_unique<StatusNotifierWatch>();
    };
    // Makes the client of the desktop's notification service; none means no
    // notifications are shown (as in a session with no session bus).
    std::function<std::unique_ptr<DesktopNotifications>()> notifications =
        []() -> std::unique_ptr<DesktopNotifications> {
        if (!DesktopNotifications::sessionBusConfigured()) {
            return nullptr;
        }
        return std::make_unique<DesktopNotifications>();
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

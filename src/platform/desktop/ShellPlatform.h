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
#include "platform/desktop/QtTrayIcon.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/StatusNotifierWatch.h"
#include "platform/desktop/SystemTray.h"
#include "platform/desktop/TrayIcon.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/desktop/WindowSystem.h"
#include "platform/desktop/XEmbedTray.h"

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
    // Asked until a tray is there to hold the icon, where the window system
    // is neither X11 nor Wayland (which tell of their trays themselves).
    std::shared_ptr<SystemTray> systemTray = std::make_shared<SystemTray>();
    // The window system the program runs on.
    WindowSystem::Kind windowSystem = WindowSystem::current();
    // Makes the watch for a StatusNotifierItem tray on the session bus.
    std::function<std::unique_ptr<StatusNotifierWatch>()> statusNotifierWatch = [] {
        return std::make_unique<StatusNotifierWatch>();
    };
    // Makes the watch for an XEmbed tray on the X display (X11 only).
    std::function<std::unique_ptr<XEmbedTray>()> xembedTray = [] { return std::make_unique<XEmbedTray>(); };
    // Makes the tray icon of a kind.
    std::function<std::unique_ptr<TrayIcon>(TrayIcon::Kind)> trayIcon =
        [](TrayIcon::Kind kind) -> std::unique_ptr<TrayIcon> {
        if (kind == TrayIcon::Kind::StatusNotifierItem) {
            return std::make_unique<StatusNotifierItem>();
        }
        return std::make_unique<QtTrayIcon>();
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

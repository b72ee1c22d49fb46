#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "QuorvikBuddyViewControllerDelegate.h"
#include "TrayStatus.h"
#include "platform/desktop/QueuedCall.h"
#include "platform/desktop/ShellPlatform.h"
#include "preferences/WatcherSettings.h"
#include "watcher/CheckResult.h"
#include "watcher/FlightLogRecord.h"
#include "watcher/QVFolderWatcherDelegate.h"
#include "watcher/SetupState.h"

class ActivityModel;
class Clock;
class LiveSettings;
class Notifier;
class QMenu;
class QRect;
class QVFolderWatcher;
class QuorvikBuddyPopover;
class QuorvikBuddyViewController;
class TrayHost;

// The application controller: owns the tray icon, the one folder watcher and
// the current popover, routes the watcher's messages to what shows them (the
// popover, the tray, the notifications) and decides how to quit.
class AppDelegate : public QObject,
                    public QVFolderWatcherDelegate,
                    public QuorvikBuddyViewControllerDelegate {
    Q_OBJECT

public:
    // The desktop and the clock may be replaced by tests.
    explicit AppDelegate(ShellPlatform platform = {}, std::shared_ptr<Clock> clock = nullptr,
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // Launch: the tray icon first, then the watcher.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    // Blocks until the watcher's queued conversions are dropped and the
    // running one has ended, or about ten seconds have passed.
    void cancelAllOperations();

    // The tray icon's action: builds a new view controller and a new popover
    // and shows it against the icon.
    void showQuorvikBuddyPopover();

    // What a click on the tray icon does: opens a new popover, or closes the
    // one that is open; further clicks within the double-click interval keep
    // the popover the first opened.
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);

    // The tray icon; none until a system tray is there to show it.
    TrayIcon* statusItem() const;
    // The tray icon's own menu, for panels whose left click opens a menu.
    QMenu* statusItemMenu() const;
    // A quit asked for from the tray icon's menu: the same decision as the
    // popover's Quit, shown in a popover it opens when there is something to say.
    void quitFromStatusItemMenu(QObject* sender);
    QVFolderWatcher* folderWatcher() const { return m_folderWatcher.get(); }
    // The program's settings: the form changes them, the engine follows them.
    LiveSettings* settings() const { return m_settings; }
    // The newest popover; none before the first click. Main thread only.
    QuorvikBuddyPopover* popover() const;

    // QVFolderWatcherDelegate and its optional parts, called on the watcher's threads.
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;
    void folderWatcherLog(const QString& line) override;
    void folderWatcherFlightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts) override;
    void folderWatcherSetupChanged(const SetupState& state) override;
    void folderWatcherCheckFinished(const CheckResult& result) override;

    // The recent flight logs the popover lists. Main thread only.
    ActivityModel* activityModel() const { return m_activity.get(); }
    // What the tray icon shows now.
    const TrayStatus& trayStatus() const { return m_trayStatus; }
    // What stands in the way of the work, as the watcher last told it.
    const SetupState& setupState() const { return m_setup; }
    // Works out the tray icon and its tooltip again from what is known.
    void updateTrayStatus();
    // The notification client; none without a notification service.
    DesktopNotifications* notifications() const;

    // QuorvikBuddyViewControllerDelegate, called on the main thread.
    void appPreferencesSaved() override;
    void quorvikBuddyClose(QObject* sender) override;
    void quorvikBuddyQuit(QObject* sender) override;

private:
    // A few seconds after the start, with no tray to hold the icon on X11 or
    // Wayland: the window opens by itself, so that the user sees the program
    // at all.
    void openWithoutTray();
    // The flight logs, the status line and the tray shown afresh from the
    // watcher's book, once for news that came together.
    void viewsChanged();
    void updateViews();
    void settingsChanged(const WatcherSettings& settings);
    void setupChanged(const SetupState& state);
    void checkFinished(const CheckResult& result);
    void notificationAction(const QString& actionKey, const QString& path);
    // Whether the double-click interval of the click that opened the popover
    // is still running.
    bool withinOpeningClick() const;
    bool quitIsForced(const QObject* sender) const;
    QuorvikBuddyViewController* currentViewController() const;
    QRect popoverAnchor() const;

    ShellPlatform m_platform;
    std::shared_ptr<Clock> m_clock;
    LiveSettings* m_settings = nullptr;
    TrayHost* m_trayHost = nullptr;
    QueuedCall m_handOver;                         // from the watcher's threads to the main thread
    std::atomic<bool> m_statusLinesWanted{false};  // once a popover shows them
    bool m_viewsUpdateQueued = false;
    Notifier* m_notifier = nullptr;
    // When the last click opened a popover, for telling a double click, and
    // when the current popover was last hidden, for telling a click that
    // closes it.
    std::optional<std::chrono::milliseconds> m_lastOpeningClick;
    std::optional<std::chrono::milliseconds> m_lastPopoverHidden;
    // Where the icon was last clicked, where its tray does not tell.
    std::optional<QPoint> m_lastIconClick;
    std::unique_ptr<QVFolderWatcher> m_folderWatcher;
    QPointer<QuorvikBuddyPopover> m_popover;  // main thread only
    // Popovers replaced by newer ones that are still waiting for a chooser.
    QList<QPointer<QuorvikBuddyPopover>> m_releasedPopovers;

    std::unique_ptr<ActivityModel> m_activity;
    SetupState m_setup;
    TrayStatus m_trayStatus;
};

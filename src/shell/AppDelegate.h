#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "QuorvikBuddyViewControllerDelegate.h"
#include "TrayStatus.h"
#include "platform/desktop/ShellPlatform.h"
#include "watcher/QVFolderWatcherDelegate.h"

class ActivityModel;
class Clock;
class MainThreadWake;
struct FlightLogCounts;
struct FlightLogRecord;
class QMenu;
class QRect;
class QTimer;
class QVFolderWatcher;
class QuorvikBuddyPopover;
class QuorvikBuddyViewController;

// The application controller: owns the tray icon, the one folder watcher and
// the current popover, routes the watcher's messages and decides how to quit.
class AppDelegate : public QObject,
                    public QVFolderWatcherDelegate,
                    public QVFolderWatcherLogDelegate,
                    public QVFolderWatcherActivityDelegate,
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
    TrayIcon* statusItem() const { return m_statusItem.get(); }
    // The tray icon's own menu, for panels whose left click opens a menu.
    QMenu* statusItemMenu() const { return m_statusItemMenu.get(); }
    // A quit asked for from the tray icon's menu: the same decision as the
    // popover's Quit, shown in a popover it opens when there is something to say.
    void quitFromStatusItemMenu(QObject* sender);
    QVFolderWatcher* folderWatcher() const { return m_folderWatcher.get(); }
    // The newest popover; none before the first click. Main thread only.
    QuorvikBuddyPopover* popover() const;

    // QVFolderWatcherDelegate, called on the watcher's threads.
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;
    void folderWatcherLog(const QString& line) override;
    void folderWatcherFlightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts) override;

    // The recent flight logs the popover lists. Main thread only.
    ActivityModel* activityModel() const { return m_activity.get(); }
    // What the tray icon shows now.
    const TrayStatus& trayStatus() const { return m_trayStatus; }
    // Looks at the facts again and updates the tray icon and its tooltip.
    void updateTrayStatus();
    // Asks again whether the companion is installed, then updates the tray
    // icon (the folder and converter are looked at there): on a timer, since
    // any of them can go without an event.
    void lookAtCompanionAndPaths();
    // The notification client; none without a notification service.
    DesktopNotifications* notifications() const { return m_notifications.get(); }
    // The summary of converted flight logs is due: sent at once if the queue
    // is idle. The quiet timer calls it.
    void flushConvertedSummary();

    // QuorvikBuddyViewControllerDelegate, called on the main thread.
    void appPreferencesSaved() override;
    void quorvikBuddyClose(QObject* sender) override;
    void quorvikBuddyQuit(QObject* sender) override;

private:
    // Takes what the watcher's threads left in the inbox, on the main thread.
    void takeWatcherNews();
    // Makes the tray icon of the kind, with its menu.
    void createStatusItem(TrayIcon::Kind kind);
    void removeStatusItem();
    void waitForSystemTray();
    void sayTrayMissing();
    // Makes, keeps or removes the tray icon by the trays there are now.
    void chooseTray();
    // Asks Qt every few seconds until it finds a tray (where the window
    // system is neither X11 nor Wayland).
    void pollForAnyTray();
    // Whether the double-click interval of the click that opened the popover
    // is still running.
    bool withinOpeningClick() const;
    bool quitIsForced(const QObject* sender) const;
    QuorvikBuddyViewController* currentViewController() const;
    // One event of the watcher, on the main thread.
    void flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts);
    // Makes sure the main thread will look at the inbox; m_inboxMutex is held.
    void postInboxLocked();
    void notificationAction(const QString& actionKey, const QVariant& payload);
    void applyStatusItemState();
    // Enables the menu's items that fit the facts now.
    void updateStatusItemMenu();
    QRect popoverAnchor() const;

    ShellPlatform m_platform;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<QMenu> m_statusItemMenu;
    std::unique_ptr<TrayIcon> m_statusItem;
    std::unique_ptr<StatusNotifierWatch> m_hostWatch;
    std::unique_ptr<XEmbedTray> m_xembedTray;
    QTimer* m_trayWait = nullptr;
    // When the last click opened a popover, for telling a double click, and
    // when the current popover was last hidden, for telling a click that
    // closes it.
    std::optional<std::chrono::milliseconds> m_lastOpeningClick;
    std::optional<std::chrono::milliseconds> m_lastPopoverHidden;
    std::unique_ptr<QVFolderWatcher> m_folderWatcher;
    QPointer<QuorvikBuddyPopover> m_popover;  // main thread only
    // Popovers replaced by newer ones that are still waiting for a chooser.
    QList<QPointer<QuorvikBuddyPopover>> m_releasedPopovers;
    // Whether a popover has ever been built: all the watcher's threads look
    // at before handing a status line over to the main thread.
    std::atomic<bool> m_hasPopover{false};
    // The companion's last known presence: asked at every check and with the
    // paths' look, not again for every flight log's event.
    std::atomic<bool> m_companionInstalled{true};
    // What the watcher's threads tell, handed to the main thread under a lock
    // (the wake then only says "look").
    std::mutex m_inboxMutex;
    std::deque<std::pair<FlightLogRecord, FlightLogCounts>> m_inboxChanges;
    std::optional<QString> m_inboxStatus;
    bool m_inboxChecked = false;
    bool m_inboxPosted = false;
    MainThreadWake* m_inboxWake = nullptr;

    std::unique_ptr<ActivityModel> m_activity;
    TrayStatus m_trayStatus;
    QTimer* m_pathHealth = nullptr;
    std::unique_ptr<DesktopNotifications> m_notifications;
    bool m_notificationsEnabled = true;
    // Failed or parked flight logs already told about, until they convert.
    QSet<QString> m_failuresTold;
    // Flight logs converted since the last summary, and the wait for a quiet queue.
    int m_convertedUntold = 0;
    QTimer* m_summaryQuiet = nullptr;
};

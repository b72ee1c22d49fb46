#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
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
#include <variant>

#include "NotificationPolicy.h"
#include "QuorvikBuddyViewControllerDelegate.h"
#include "TrayStatus.h"
#include "platform/desktop/ShellPlatform.h"
#include "watcher/CheckResult.h"
#include "watcher/FlightLogRecord.h"
#include "watcher/QVFolderWatcherDelegate.h"
#include "watcher/SetupState.h"

class ActivityModel;
class Clock;
class MainThreadWake;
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
                    public QVFolderWatcherSetupDelegate,
                    public QVFolderWatcherCheckDelegate,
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

    // What a click on the tray icon does: opens a new popover; further
    // clicks within the double-click interval keep the popover the first opened.
    void statusItemActivated(QSystemTrayIcon::ActivationReason reason);

    // The tray icon; none until a system tray is there to show it.
    QSystemTrayIcon* statusItem() const { return m_statusItem; }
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
    DesktopNotifications* notifications() const { return m_notifications.get(); }

    // QuorvikBuddyViewControllerDelegate, called on the main thread.
    void appPreferencesSaved() override;
    void quorvikBuddyClose(QObject* sender) override;
    void quorvikBuddyQuit(QObject* sender) override;

private:
    // Takes what the watcher's threads left in the inbox, on the main thread.
    void takeWatcherNews();

    enum class TrayKind { None, StatusNotifierItem, Any };

    // Makes the tray icon. Only done once a tray is there: Qt picks between
    // the tray protocols once, when it is first asked, and keeps to its choice.
    void createStatusItem(TrayKind kind);
    void removeStatusItem();
    void waitForSystemTray();
    // Asks Qt every few seconds until it finds a tray of any kind.
    void pollForAnyTray();
    void statusNotifierHostChanged(bool registered);
    // Whether the double-click interval of the click that opened the popover
    // is still running.
    bool withinOpeningClick() const;
    bool quitIsForced(const QObject* sender) const;
    QuorvikBuddyViewController* currentViewController() const;
    // The steady time the notification policy counts in.
    std::chrono::milliseconds now() const;
    // Events of the watcher, on the main thread, in the order they came.
    void flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts);
    void setupChanged(const SetupState& state);
    void checkFinished(const CheckResult& result);
    // Makes sure the main thread will look at the inbox; m_inboxMutex is held.
    void postInboxLocked();
    // Sends what the notification policy gives, unless notifications are off.
    void notify(const QList<NotificationPolicy::Notification>& notifications);
    // Sends what the policy held back, once it may be; waits again if it may not yet.
    void releaseHeldNotifications();
    void notificationAction(const QString& actionKey, const QVariant& payload);
    void applyStatusItemState();
    QRect popoverAnchor() const;

    ShellPlatform m_platform;
    std::shared_ptr<Clock> m_clock;
    QPointer<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QMenu> m_statusItemMenu;
    TrayKind m_statusItemKind = TrayKind::None;
    std::unique_ptr<StatusNotifierWatch> m_hostWatch;
    QTimer* m_trayWait = nullptr;
    QTimer* m_xembedGrace = nullptr;
    // When the last click opened a popover, for telling a double click.
    std::optional<std::chrono::milliseconds> m_lastOpeningClick;
    // Where the icon was last clicked, where its tray does not tell.
    std::optional<QPoint> m_lastIconClick;
    std::unique_ptr<QVFolderWatcher> m_folderWatcher;
    QPointer<QuorvikBuddyPopover> m_popover;  // main thread only
    // Popovers replaced by newer ones that are still waiting for a chooser.
    QList<QPointer<QuorvikBuddyPopover>> m_releasedPopovers;
    // Whether a popover has ever been built: all the watcher's threads look
    // at before handing a status line over to the main thread.
    std::atomic<bool> m_hasPopover{false};
    // What the watcher's threads tell, handed to the main thread under a lock
    // and in order (the wake then only says "look").
    struct RecordChange {
        FlightLogRecord record;
        FlightLogCounts counts;
    };
    using News = std::variant<RecordChange, SetupState, CheckResult>;
    std::mutex m_inboxMutex;
    std::deque<News> m_inbox;
    std::optional<QString> m_inboxStatus;
    bool m_inboxPosted = false;
    MainThreadWake* m_inboxWake = nullptr;

    std::unique_ptr<ActivityModel> m_activity;
    SetupState m_setup;
    TrayStatus m_trayStatus;
    std::unique_ptr<DesktopNotifications> m_notifications;
    bool m_notificationsEnabled = true;
    NotificationPolicy m_notificationPolicy;
    QTimer* m_notificationRelease = nullptr;
};

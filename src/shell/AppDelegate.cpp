#include "AppDelegate.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include "ActivityModel.h"
#include "ActivityView.h"
#include "PlainToolTip.h"
#include "QuorvikBuddyPopover.h"
#include "QuorvikBuddyViewController.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
#include "platform/desktop/MainThreadWake.h"
#include "preferences/Preferences.h"
#include "watcher/CheckResult.h"
#include "watcher/FlightLogRecord.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// Alt alone forces a quit; Alt together with any other modifier does not.
constexpr Qt::KeyboardModifiers kForceQuitModifiers = Qt::AltModifier;
// A sender carrying this tag forces a quit.
constexpr int kForceQuitTag = 1;

const QString kQuitAnywayHint = QStringLiteral(
    "To quit anyway, hold Alt while you click Quit, or choose \u201cQuit anyway\u201d in the tray icon's "
    "menu. Flight logs still waiting are converted at the next start.");

bool senderForcesQuit(const QObject* sender) {
    if (!sender) {
        return false;
    }
    bool hasTag = false;
    const qlonglong tag = sender->property("tag").toLongLong(&hasTag);
    return hasTag && tag == kForceQuitTag;
}

// The folder's own name, as a file manager shows it.
QString folderName(const QString& path) {
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? QDir::cleanPath(path) : name;
}

}  // namespace

AppDelegate::AppDelegate(ShellPlatform platform, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent),
      m_platform(std::move(platform)),
      m_clock(std::move(clock)),
      m_inboxWake(new MainThreadWake(this)),
      m_activity(std::make_unique<ActivityModel>()) {
    connect(m_inboxWake, &MainThreadWake::woken, this, &AppDelegate::takeWatcherNews);
}

AppDelegate::~AppDelegate() {
    // The watcher goes first: its threads may still be calling this object.
    m_folderWatcher.reset();
    delete m_popover;
    removeStatusItem();
    qDeleteAll(m_releasedPopovers);
}

void AppDelegate::applicationDidFinishLaunching() {
    // The watcher runs whatever the tray does; the icon comes when a tray does.
    m_notificationsEnabled = Preferences().load().notificationsEnabled;
    if (m_platform.notifications) {
        m_notifications = m_platform.notifications();
    }
    if (m_notifications) {
        connect(m_notifications.get(), &DesktopNotifications::actionInvoked, this,
                [this](uint, const QString& actionKey, const QVariant& payload) {
                    notificationAction(actionKey, payload);
                });
    }
    m_notificationRelease = new QTimer(this);
    m_notificationRelease->setSingleShot(true);
    connect(m_notificationRelease, &QTimer::timeout, this, &AppDelegate::releaseHeldNotifications);

    waitForSystemTray();
    m_folderWatcher = std::make_unique<QVFolderWatcher>(this, false, m_clock);
    m_activity->reset(m_folderWatcher->recentRecords(), m_folderWatcher->counts());
    updateTrayStatus();
}

void AppDelegate::waitForSystemTray() {
    if (m_platform.windowSystem == WindowSystem::Kind::Other) {
        if (m_platform.systemTray->isAvailable()) {
            createStatusItem(TrayIcon::Kind::Qt);
        } else {
            sayTrayMissing();
            pollForAnyTray();
        }
        return;
    }

    // A StatusNotifierItem tray: its host registers on the session bus, and
    // when the panel restarts its watcher goes away and comes back.
    m_hostWatch = m_platform.statusNotifierWatch();
    connect(m_hostWatch.get(), &StatusNotifierWatch::hostRegisteredChanged, this, &AppDelegate::chooseTray);
    connect(m_hostWatch.get(), &StatusNotifierWatch::watcherRegisteredChanged, this,
            &AppDelegate::chooseTray);
    m_hostWatch->start();
    // X11 also has XEmbed trays; the X server tells when one comes or goes.
    if (m_platform.windowSystem == WindowSystem::Kind::X11 && m_platform.xembedTray) {
        m_xembedTray = m_platform.xembedTray();
        connect(m_xembedTray.get(), &XEmbedTray::presentChanged, this, &AppDelegate::chooseTray);
        m_xembedTray->start();
    }
    chooseTray();
    if (!m_statusItem) {
        sayTrayMissing();
    }
}

void AppDelegate::sayTrayMissing() {
    SystemLog::write(
        QStringLiteral("No system tray is available yet: Quorvik Buddy keeps watching, and its icon appears "
                       "as soon as a tray does"));
}

void AppDelegate::chooseTray() {
    // Decided by what is there now, never by waiting: a StatusNotifierItem
    // tray when its host is registered; an XEmbed tray when no
    // StatusNotifierItem watcher is on the bus at all. Where a watcher is
    // there without its host yet (a panel still starting), its own tray is
    // waited for: KDE Plasma's XEmbed bridge owns the X11 tray selection, and
    // an icon there would stand beside the real ones as a stranger.
    const bool host = m_hostWatch && m_hostWatch->hostRegistered();
    const bool watcher = m_hostWatch && m_hostWatch->watcherRegistered();
    const bool xembed = m_xembedTray && m_xembedTray->isPresent();
    std::optional<TrayIcon::Kind> wanted;
    if (host) {
        wanted = TrayIcon::Kind::StatusNotifierItem;
    } else if (xembed && !watcher) {
        wanted = TrayIcon::Kind::Qt;
    } else if (m_statusItem && m_statusItem->kind() == TrayIcon::Kind::Qt) {
        // Qt's XEmbed icon goes back into its tray by itself when the tray
        // restarts; it stays until a StatusNotifierItem tray takes over.
        wanted = TrayIcon::Kind::Qt;
    }
    const std::optional<TrayIcon::Kind> current =
        m_statusItem ? std::optional(m_statusItem->kind()) : std::nullopt;
    if (wanted == current) {
        return;
    }
    const bool launching = !m_folderWatcher;
    removeStatusItem();
    if (!wanted) {
        // The panel has gone (it may be restarting): the icon is made anew,
        // and registered anew, when its tray is back.
        SystemLog::write(
            QStringLiteral("The system tray has gone away: the Quorvik Buddy icon comes back with it"));
        return;
    }
    createStatusItem(*wanted);
    if (!launching) {
        SystemLog::write(QStringLiteral("A system tray has appeared: the Quorvik Buddy icon is shown (%1)")
                             .arg(*wanted == TrayIcon::Kind::StatusNotifierItem
                                      ? QStringLiteral("StatusNotifierItem")
                                      : QStringLiteral("XEmbed")));
    }
}

void AppDelegate::pollForAnyTray() {
    if (!m_trayWait) {
        m_trayWait = new QTimer(this);
        m_trayWait->setInterval(std::chrono::seconds(2));
        connect(m_trayWait, &QTimer::timeout, this, [this] {
            if (m_platform.systemTray->isAvailable()) {
                m_trayWait->stop();
                createStatusItem(TrayIcon::Kind::Qt);
                SystemLog::write(
                    QStringLiteral("A system tray has appeared: the Quorvik Buddy icon is shown"));
            }
        });
    }
    m_trayWait->start();
}

void AppDelegate::createStatusItem(TrayIcon::Kind kind) {
    m_statusItem = m_platform.trayIcon(kind);
    connect(m_statusItem.get(), &TrayIcon::activated, this, &AppDelegate::statusItemActivated);
    applyStatusItemState();

    // Some panels open this menu on a left click and only activate the icon on
    // a double click; the menu reaches the popover and quitting from there.
    m_statusItemMenu = std::make_unique<QMenu>();
    QAction* open = m_statusItemMenu->addAction(QStringLiteral("Open Quorvik Buddy"));
    connect(open, &QAction::triggered, this, [this] { showQuorvikBuddyPopover(); });
    QAction* quit = m_statusItemMenu->addAction(QStringLiteral("Quit Quorvik Buddy"));
    connect(quit, &QAction::triggered, this, [this, quit] { quitFromStatusItemMenu(quit); });
    // Holding Alt closes a menu, so the menu has its own forced quit; it can
    // be chosen only while conversions wait. The menu's items never change
    // as it opens (a tray may already be drawing it then), only their state
    // as the facts change.
    QAction* quitAnyway = m_statusItemMenu->addAction(QStringLiteral("Quit anyway"));
    quitAnyway->setObjectName(QStringLiteral("quitAnyway"));
    quitAnyway->setProperty("tag", kForceQuitTag);
    quitAnyway->setToolTip(
        QStringLiteral("Quit now: the flight logs waiting to be converted are left for the next start"));
    connect(quitAnyway, &QAction::triggered, this,
            [this, quitAnyway] { quitFromStatusItemMenu(quitAnyway); });
    updateStatusItemMenu();
    m_statusItem->setContextMenu(m_statusItemMenu.get());
    m_statusItem->show();
}

void AppDelegate::removeStatusItem() {
    m_statusItem.reset();
    m_statusItemMenu.reset();
}

void AppDelegate::statusItemActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) {
        return;
    }
    if (m_popover && withinOpeningClick()) {
        // More clicks of the double click that opened the popover: it stays.
        // The press may have closed it (a press outside a popup does) and
        // the same click may still be on its way to it as a double click, so
        // it is shown again once that click has been dealt with.
        QTimer::singleShot(0, m_popover, [this, popover = m_popover] {
            if (popover && !popover->isVisible()) {
                popover->showRelativeToRect(popoverAnchor());
            }
        });
        return;
    }
    // A click on the icon while the popover is open closes it. Where the
    // press itself closed it a moment ago (a press outside a popup, or the
    // window losing the focus to the panel), the click only confirms that.
    if (m_popover && m_popover->isVisible()) {
        m_popover->dismiss();
        m_lastPopoverHidden.reset();  // the next click opens it again
        return;
    }
    if (m_popover && m_lastPopoverHidden &&
        m_platform.uptime() - *m_lastPopoverHidden <= m_platform.doubleClickInterval()) {
        return;
    }
    m_lastOpeningClick = m_platform.uptime();
    // A StatusNotifierItem tray does not tell where the icon is: the pointer,
    // which has just clicked it, is, and is remembered for when the popover
    // opens without a click (--open, a second start, the tray's menu).
    m_lastIconClick = QCursor::pos();
    showQuorvikBuddyPopover();
}

bool AppDelegate::withinOpeningClick() const {
    return m_lastOpeningClick &&
           m_platform.uptime() - *m_lastOpeningClick <= m_platform.doubleClickInterval();
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::cancelAllOperations() {
    m_folderWatcher->cancelAllOperations();
}

void AppDelegate::showQuorvikBuddyPopover() {
    auto* viewController = new QuorvikBuddyViewController();
    viewController->setDelegate(this);
    viewController->setActivityModel(m_activity.get());
    viewController->setFolderWatcher(m_folderWatcher.get());
    viewController->setUrlOpener(m_platform.urlOpener);
    viewController->setFileChooser(m_platform.fileChooser);

    // The previous popover is let go (it goes once a chooser opened from it
    // has finished); from here on status lines go to the new one.
    if (m_popover) {
        m_releasedPopovers.removeAll(nullptr);
        m_releasedPopovers.append(m_popover);
        m_popover->release();
    }
    // On Wayland a program cannot place its windows: the popover is a small
    // window of its own there, placed by the compositor.
    m_popover = new QuorvikBuddyPopover(m_platform.windowSystem == WindowSystem::Kind::Wayland
                                            ? QuorvikBuddyPopover::Style::Window
                                            : QuorvikBuddyPopover::Style::Popup);
    m_hasPopover = true;
    connect(m_popover, &QuorvikBuddyPopover::hidden, this, [this, popover = m_popover] {
        if (popover == m_popover) {
            m_lastPopoverHidden = m_platform.uptime();
        }
    });
    m_popover->setContentViewController(viewController);
    m_popover->setKeepOpenOnIconPress([this] { return withinOpeningClick(); });
    m_popover->showRelativeToRect(popoverAnchor());
}

QuorvikBuddyPopover* AppDelegate::popover() const {
    return m_popover;
}

QRect AppDelegate::popoverAnchor() const {
    // An XEmbed tray tells where the icon is; a StatusNotifierItem tray does
    // not: then where the icon was last clicked, and before any click the top
    // right corner of the screen, where most panels keep their tray.
    const QRect icon = m_statusItem ? m_statusItem->geometry() : QRect();
    if (!icon.isEmpty()) {
        return icon;
    }
    if (m_lastIconClick) {
        return {*m_lastIconClick, QSize(1, 1)};
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    return {QPoint(available.right(), available.top()), QSize(1, 1)};
}

QuorvikBuddyViewController* AppDelegate::currentViewController() const {
    return m_popover ? m_popover->contentViewController() : nullptr;
}

void AppDelegate::folderWatcherStatusChanged(const QString& status) {
    // Runs on the watcher's threads: only the flag is read here, the popover
    // itself is looked at on the main thread.
    std::lock_guard lock(m_inboxMutex);
    if (m_hasPopover) {  // nothing shows a status line before the first click
        m_inboxStatus = status;
        postInboxLocked();
    }
}

void AppDelegate::postInboxLocked() {
    if (m_inboxPosted) {
        return;
    }
    m_inboxPosted = true;
    // The watcher's threads never enter Qt's event machinery: the news goes
    // through the inbox and its lock, and the wake only says "look".
    m_inboxWake->wake();
}

void AppDelegate::takeWatcherNews() {
    std::deque<News> news;
    std::optional<QString> status;
    {
        std::lock_guard lock(m_inboxMutex);
        news.swap(m_inbox);
        status.swap(m_inboxStatus);
        m_inboxPosted = false;
    }
    for (const News& item : news) {
        if (const auto* change = std::get_if<RecordChange>(&item)) {
            flightLogChanged(change->record, change->counts);
        } else if (const auto* setup = std::get_if<SetupState>(&item)) {
            setupChanged(*setup);
        } else if (const auto* result = std::get_if<CheckResult>(&item)) {
            checkFinished(*result);
        }
    }
    if (status || !news.empty()) {
        // The line the watcher sent; and since any other news may change it
        // too (a failure counts in it), the watcher's line of the moment
        // then: it never goes stale while the popover is open.
        if (QuorvikBuddyViewController* viewController = currentViewController()) {
            QLabel* label = viewController->lblStatusLastCheck();
            if (label && status && news.empty()) {
                label->setText(*status);
            } else if (label && m_folderWatcher) {
                label->setText(m_folderWatcher->statusString());
            }
        }
    }
    if (!news.empty()) {
        updateTrayStatus();
    }
}

bool AppDelegate::quorvikIsInstalled() {
    return m_platform.companion->isInstalled();
}

void AppDelegate::folderWatcherLog(const QString& line) {
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}

void AppDelegate::folderWatcherFlightLogChanged(const FlightLogRecord& record,
                                                const FlightLogCounts& counts) {
    // Runs on the watcher's threads; the inbox keeps the order.
    std::lock_guard lock(m_inboxMutex);
    m_inbox.emplace_back(RecordChange{record, counts});
    postInboxLocked();
}

void AppDelegate::folderWatcherSetupChanged(const SetupState& state) {
    std::lock_guard lock(m_inboxMutex);
    m_inbox.emplace_back(state);
    postInboxLocked();
}

void AppDelegate::folderWatcherCheckFinished(const CheckResult& result) {
    std::lock_guard lock(m_inboxMutex);
    m_inbox.emplace_back(result);
    postInboxLocked();
}

std::chrono::milliseconds AppDelegate::now() const {
    return m_platform.uptime();
}

void AppDelegate::flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts) {
    m_activity->apply(record, counts);
    notify(m_notificationPolicy.flightLogChanged(record, counts, now()));
}

void AppDelegate::setupChanged(const SetupState& state) {
    m_setup = state;
    if (QuorvikBuddyViewController* viewController = currentViewController()) {
        viewController->setSetupState(state);
    }
    const bool watching = m_folderWatcher && m_folderWatcher->enabled();
    notify(m_notificationPolicy.setupChanged(state, watching, now()));
}

void AppDelegate::checkFinished(const CheckResult& result) {
    if (QuorvikBuddyViewController* viewController = currentViewController()) {
        viewController->checkFinished(result);
    }
    notify(m_notificationPolicy.checkFinished(now()));
}

void AppDelegate::notify(const QList<NotificationPolicy::Notification>& notifications) {
    using Action = NotificationPolicy::Action;
    if (m_notifications && m_notificationsEnabled) {
        for (const NotificationPolicy::Notification& notification : notifications) {
            QList<DesktopNotifications::Action> actions;
            for (const Action action : notification.actions) {
                switch (action) {
                    case Action::ShowInFolder:
                        actions << DesktopNotifications::showInFolder();
                        break;
                    case Action::Retry:
                        actions << DesktopNotifications::retry();
                        break;
                    case Action::Open:
                        actions << DesktopNotifications::open();
                        break;
                }
            }
            m_notifications->notify(notification.summary, notification.body, actions, notification.path);
        }
    }
    // What the limit held back goes out as one summary once it may.
    if (const auto due = m_notificationPolicy.releaseDue()) {
        const auto wait = std::max(std::chrono::milliseconds(0), *due - now());
        m_notificationRelease->start(wait);
    }
}

void AppDelegate::releaseHeldNotifications() {
    notify(m_notificationPolicy.release(now()));
}

void AppDelegate::notificationAction(const QString& actionKey, const QVariant& payload) {
    if (actionKey == DesktopNotifications::open().key) {
        showQuorvikBuddyPopover();
        return;
    }
    const QString path = payload.toString();
    if (path.isEmpty()) {
        return;
    }
    if (actionKey == DesktopNotifications::showInFolder().key) {
        m_platform.urlOpener->openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    } else if (actionKey == DesktopNotifications::retry().key && m_folderWatcher) {
        m_folderWatcher->retry(path);
    }
}

void AppDelegate::updateTrayStatus() {
    TrayStatus::Facts facts;
    if (m_folderWatcher) {
        facts.watchingEnabled = m_folderWatcher->enabled();
        if (const std::optional<QString> folder = m_folderWatcher->folderURL()) {
            facts.folderName = folderName(*folder);
        }
    }
    facts.setup = m_setup;
    facts.convertingIndex = m_activity->convertingIndex();
    facts.convertingTotal = m_activity->convertingTotal();
    facts.failedLogs = m_activity->failedCount();
    facts.lastError = m_activity->lastError();
    facts.converted = m_activity->counts().converted;
    facts.lastConverted = m_activity->lastConverted();
    facts.now = (m_clock ? m_clock : SystemClock::shared())->now();
    const TrayStatus status = TrayStatus::of(facts);
    updateStatusItemMenu();
    if (status == m_trayStatus && !m_trayStatus.iconName.isEmpty()) {
        return;
    }
    m_trayStatus = status;
    applyStatusItemState();
}

void AppDelegate::updateStatusItemMenu() {
    if (!m_statusItemMenu) {
        return;
    }
    if (auto* quitAnyway = m_statusItemMenu->findChild<QAction*>(QStringLiteral("quitAnyway"))) {
        const FlightLogCounts& counts = m_activity->counts();
        quitAnyway->setEnabled(counts.waiting + counts.converting > 0);
    }
}

void AppDelegate::applyStatusItemState() {
    if (!m_statusItem) {
        return;
    }
    if (m_trayStatus.iconName.isEmpty()) {
        m_trayStatus = TrayStatus::of({});
    }
    m_statusItem->setLook({m_trayStatus.iconName, m_trayStatus.fallbackIcon, m_trayStatus.title,
                           m_trayStatus.details, m_trayStatus.needsAttention()});
}

void AppDelegate::appPreferencesSaved() {
    // The watcher judges the setup again from what was saved, and tells.
    m_folderWatcher->readUserDefaults();
    m_notificationsEnabled = Preferences().load().notificationsEnabled;
    updateTrayStatus();
}

void AppDelegate::quorvikBuddyClose(QObject* /*sender*/) {
    if (m_popover) {
        m_popover->dismiss();
    }
}

bool AppDelegate::quitIsForced(const QObject* sender) const {
    const Qt::KeyboardModifiers modifiers = m_platform.modifierKeys->current() & Qt::KeyboardModifierMask;
    return senderForcesQuit(sender) || modifiers == kForceQuitModifiers;
}

void AppDelegate::quitFromStatusItemMenu(QObject* sender) {
    // A refused quit, or the wait of a forced one, is told in a popover.
    if (quitIsForced(sender) || m_folderWatcher->isBusy()) {
        showQuorvikBuddyPopover();
    }
    quorvikBuddyQuit(sender);
}

void AppDelegate::quorvikBuddyQuit(QObject* sender) {
    QuorvikBuddyViewController* const viewController = currentViewController();
    const bool forced = quitIsForced(sender);

    if (!forced) {
        if (m_folderWatcher->isBusy()) {
            if (viewController && viewController->lblStatus()) {
                viewController->lblStatus()->setText(
                    QStringLiteral("App not quit, conversion queue is busy"));
                viewController->showStatusHint(kQuitAnywayHint);
            }
            return;
        }
        m_platform.applicationExit->quit();
        return;
    }

    if (viewController && viewController->isViewLoaded()) {
        viewController->setQuitButtonEnabled(false);
        viewController->lblStatus()->setText(QStringLiteral("Force quitting, please wait"));
        // Painted now: the main thread is held by the wait that follows.
        viewController->repaint();
    }
    cancelAllOperations();
    m_platform.applicationExit->quit();
}

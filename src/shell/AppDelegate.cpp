#include "AppDelegate.h"

#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "ActivityModel.h"
#include "Notifier.h"
#include "QuorvikBuddyPopover.h"
#include "QuorvikBuddyViewController.h"
#include "TrayHost.h"
#include "platform/core/SystemClock.h"
#include "platform/core/SystemLog.h"
#include "preferences/LiveSettings.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// Alt alone forces a quit; Alt together with any other modifier does not.
constexpr Qt::KeyboardModifiers kForceQuitModifiers = Qt::AltModifier;

const QString kQuitAnywayHint = QStringLiteral(
    "To quit anyway, hold Alt while you click Quit, or choose \u201cQuit anyway\u201d in the tray icon's "
    "menu. Flight logs still waiting are converted at the next start.");

// How long a tray may take to come after the start before the window is
// opened instead, so that a start is never without anything to see.
constexpr std::chrono::seconds kTrayGrace{5};

const QString kNoTrayNote = QStringLiteral(
    "No system tray shows Quorvik Buddy's icon here. To open this window again, start Quorvik Buddy "
    "from the application menu, or run quorvik-buddy --open.");

// A sender carrying the forced quit's tag (the tray menu's Quit anyway) forces a quit.
bool senderForcesQuit(const QObject* sender) {
    if (!sender) {
        return false;
    }
    bool hasTag = false;
    const qlonglong tag = sender->property("tag").toLongLong(&hasTag);
    return hasTag && tag == TrayHost::kForceQuitTag;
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
      m_settings(new LiveSettings(Preferences(), this)),
      m_trayHost(new TrayHost(m_platform, this)),
      m_activity(std::make_unique<ActivityModel>()) {
    connect(m_settings, &LiveSettings::changed, this, &AppDelegate::settingsChanged);
    connect(m_trayHost, &TrayHost::activated, this, &AppDelegate::statusItemActivated);
    connect(m_trayHost, &TrayHost::openRequested, this, &AppDelegate::showQuorvikBuddyPopover);
    connect(m_trayHost, &TrayHost::quitRequested, this, &AppDelegate::quitFromStatusItemMenu);
    connect(m_trayHost, &TrayHost::checkNowRequested, this, [this] {
        if (m_folderWatcher && m_folderWatcher->enabled()) {
            m_folderWatcher->requestCheck();
            SystemLog::write(QStringLiteral("A check was asked for from the tray icon's menu"));
        }
    });
}

AppDelegate::~AppDelegate() {
    // The watcher goes first: its threads may still be calling this object.
    m_folderWatcher.reset();
    delete m_popover;
    delete m_trayHost;
    qDeleteAll(m_releasedPopovers);
}

void AppDelegate::applicationDidFinishLaunching() {
    // The watcher runs whatever the tray does; the icon comes when a tray does.
    m_notifier = new Notifier(
        m_platform.notifications ? m_platform.notifications() : nullptr,
        [uptime = m_platform.uptime] { return uptime(); }, this);
    m_notifier->setEnabled(m_settings->value().notificationsEnabled);
    connect(m_notifier, &Notifier::actionInvoked, this, &AppDelegate::notificationAction);

    m_trayHost->start();
    QTimer::singleShot(kTrayGrace, this, &AppDelegate::openWithoutTray);
    m_folderWatcher = std::make_unique<QVFolderWatcher>(this, false, m_clock);
    m_folderWatcher->setSettings(m_settings->value());
    setupChanged(m_folderWatcher->setupState());  // as judged at its start
    updateViews();
}

TrayIcon* AppDelegate::statusItem() const {
    return m_trayHost->icon();
}

QMenu* AppDelegate::statusItemMenu() const {
    return m_trayHost->menu();
}

DesktopNotifications* AppDelegate::notifications() const {
    return m_notifier ? m_notifier->client() : nullptr;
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
    // Counted again from when the popover is up: where building it takes
    // longer than a double click (a slow or busy machine), the click's
    // second press still finds it opening, and leaves it open.
    m_lastOpeningClick = m_platform.uptime();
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
    m_settings->refresh();
    auto* viewController = new QuorvikBuddyViewController();
    viewController->setDelegate(this);
    viewController->setActivityModel(m_activity.get());
    viewController->setFolderWatcher(m_folderWatcher.get());
    viewController->setSettings(m_settings);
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
    // window of its own there, placed by the compositor. Without a tray it is
    // an ordinary window, which says how to open it again.
    const bool trayless = !m_trayHost->icon();
    m_popover = new QuorvikBuddyPopover(trayless ? QuorvikBuddyPopover::Style::Standalone
                                        : m_platform.windowSystem == WindowSystem::Kind::Wayland
                                            ? QuorvikBuddyPopover::Style::Window
                                            : QuorvikBuddyPopover::Style::Popup);
    m_statusLinesWanted = true;
    connect(m_popover, &QuorvikBuddyPopover::hidden, this, [this, popover = m_popover] {
        if (popover == m_popover) {
            m_lastPopoverHidden = m_platform.uptime();
        }
    });
    m_popover->setContentViewController(viewController);
    if (trayless) {
        m_popover->setNote(kNoTrayNote);
    }
    m_popover->setKeepOpenOnIconPress([this] { return withinOpeningClick(); });
    m_popover->showRelativeToRect(popoverAnchor());
}

void AppDelegate::openWithoutTray() {
    // Neither X11 nor Wayland (offscreen, with no display at all): there is
    // no screen a window would show on.
    if (m_trayHost->icon() || m_popover || m_platform.windowSystem == WindowSystem::Kind::Other) {
        return;
    }
    SystemLog::write(QStringLiteral("No system tray has come: the Quorvik Buddy window is opened instead"));
    showQuorvikBuddyPopover();
}

QuorvikBuddyPopover* AppDelegate::popover() const {
    return m_popover;
}

QRect AppDelegate::popoverAnchor() const {
    // An XEmbed tray tells where the icon is; a StatusNotifierItem tray does
    // not: then where the icon was last clicked, and before any click the top
    // right corner of the screen, where most panels keep their tray.
    const QRect icon = m_trayHost->iconGeometry();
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

// The watcher's threads hand everything over to the main thread as queued
// calls, which run there in the order they were handed over.

void AppDelegate::folderWatcherStatusChanged(const QString& status) {
    if (!m_statusLinesWanted) {
        return;  // nothing shows a status line yet
    }
    m_handOver.post(this, [this, status] {
        if (QuorvikBuddyViewController* viewController = currentViewController()) {
            if (QLabel* label = viewController->lblStatusLastCheck()) {
                label->setText(status);
            }
        }
    });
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
    m_handOver.post(this, [this, record, counts] {
        m_notifier->flightLogChanged(record, counts);
        viewsChanged();
    });
}

void AppDelegate::folderWatcherSetupChanged(const SetupState& state) {
    m_handOver.post(this, [this, state] {
        setupChanged(state);
        updateViews();
    });
}

void AppDelegate::folderWatcherCheckFinished(const CheckResult& result) {
    m_handOver.post(this, [this, result] {
        checkFinished(result);
        viewsChanged();
    });
}

void AppDelegate::viewsChanged() {
    // Once for all the news that came together: the update is queued behind it.
    if (!m_viewsUpdateQueued) {
        m_viewsUpdateQueued = true;
        m_handOver.post(this, [this] { updateViews(); });
    }
}

void AppDelegate::updateViews() {
    m_viewsUpdateQueued = false;
    if (!m_folderWatcher) {
        return;
    }
    m_activity->show(m_folderWatcher->flightLogs().summary(ActivityModel::kCapacity));
    if (QuorvikBuddyViewController* viewController = currentViewController()) {
        if (QLabel* label = viewController->lblStatusLastCheck()) {
            label->setText(m_folderWatcher->statusString());
        }
    }
    updateTrayStatus();
}

void AppDelegate::setupChanged(const SetupState& state) {
    m_setup = state;
    if (QuorvikBuddyViewController* viewController = currentViewController()) {
        viewController->setSetupState(state);
    }
    m_notifier->setupChanged(state, m_folderWatcher && m_folderWatcher->enabled());
}

void AppDelegate::checkFinished(const CheckResult& result) {
    if (QuorvikBuddyViewController* viewController = currentViewController()) {
        viewController->checkFinished(result);
    }
    m_notifier->checkFinished();
}

void AppDelegate::notificationAction(const QString& actionKey, const QString& path) {
    if (actionKey == DesktopNotifications::open().key) {
        showQuorvikBuddyPopover();
    } else if (path.isEmpty()) {
        return;
    } else if (actionKey == DesktopNotifications::showInFolder().key) {
        m_platform.urlOpener->showInFolder(path);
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
    const FlightLogBook::Summary& flightLogs = m_activity->summary();
    facts.setup = m_setup;
    facts.convertingIndex = flightLogs.convertingIndex;
    facts.convertingTotal = flightLogs.convertingTotal;
    facts.failedLogs = flightLogs.notConverted;
    facts.lastError = flightLogs.lastError;
    facts.converted = flightLogs.counts.converted;
    facts.lastConverted = flightLogs.lastConverted;
    facts.now = (m_clock ? m_clock : SystemClock::shared())->now();
    m_trayHost->setQuitAnywayEnabled(flightLogs.counts.waiting + flightLogs.counts.converting > 0);
    m_trayHost->setCheckNowEnabled(facts.watchingEnabled);
    m_trayStatus = TrayStatus::of(facts);
    m_trayHost->setLook({m_trayStatus.iconName, m_trayStatus.fallbackIcon, m_trayStatus.title,
                         m_trayStatus.details, m_trayStatus.needsAttention()});
}

void AppDelegate::appPreferencesSaved() {
    // The form has changed the settings, which told the engine; a change to
    // the file by someone else since is taken too.
    m_settings->refresh();
    updateTrayStatus();
}

void AppDelegate::settingsChanged(const WatcherSettings& settings) {
    if (m_folderWatcher) {
        m_folderWatcher->setSettings(settings);
    }
    if (m_notifier) {
        m_notifier->setEnabled(settings.notificationsEnabled);
    }
    if (QuorvikBuddyViewController* viewController = currentViewController();
        viewController && viewController->isViewLoaded()) {
        viewController->loadPreferences();
    }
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

#include "AppDelegate.h"

#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariant>

#include "QuorvikBuddyPopover.h"
#include "QuorvikBuddyViewController.h"
#include "platform/core/SystemLog.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// Alt alone forces a quit; Alt together with any other modifier does not.
constexpr Qt::KeyboardModifiers kForceQuitModifiers = Qt::AltModifier;
// A sender carrying this tag forces a quit.
constexpr int kForceQuitTag = 1;

bool senderForcesQuit(const QObject* sender) {
    if (!sender) {
        return false;
    }
    bool hasTag = false;
    const qlonglong tag = sender->property("tag").toLongLong(&hasTag);
    return hasTag && tag == kForceQuitTag;
}

}  // namespace

AppDelegate::AppDelegate(ShellPlatform platform, std::shared_ptr<Clock> clock, QObject* parent)
    : QObject(parent), m_platform(std::move(platform)), m_clock(std::move(clock)) {}

AppDelegate::~AppDelegate() {
    // The watcher goes first: its threads may still be calling this object.
    m_folderWatcher.reset();
    delete m_popover;
    if (m_statusItem) {
        m_statusItem->setContextMenu(nullptr);
    }
    qDeleteAll(m_releasedPopovers);
}

void AppDelegate::applicationDidFinishLaunching() {
    // The watcher runs whatever the tray does; the icon comes when a tray does.
    if (m_platform.systemTray->isAvailable()) {
        createStatusItem();
    } else {
        waitForSystemTray();
    }
    m_folderWatcher = std::make_unique<QVFolderWatcher>(this, false, m_clock);
}

void AppDelegate::waitForSystemTray() {
    SystemLog::write(
        QStringLiteral("No system tray is available yet: Quorvik Buddy keeps watching, and its icon appears "
                       "as soon as a tray does"));
    m_trayWait = new QTimer(this);
    m_trayWait->setInterval(std::chrono::seconds(2));
    connect(m_trayWait, &QTimer::timeout, this, [this] {
        if (m_platform.systemTray->isAvailable()) {
            m_trayWait->stop();
            createStatusItem();
            SystemLog::write(QStringLiteral("A system tray has appeared: the Quorvik Buddy icon is shown"));
        }
    });
    m_trayWait->start();
}

void AppDelegate::createStatusItem() {
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip(QStringLiteral("Quorvik Buddy"));
    connect(m_statusItem, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    showQuorvikBuddyPopover();
                }
            });
    QIcon icon(QStringLiteral(":/QuorvikBuddyStatus0.png"));
    icon.setIsMask(true);  // drawn in the panel's own colour where the panel supports it
    m_statusItem->setIcon(icon);

    // Some panels open this menu on a left click and only activate the icon on
    // a double click; the menu reaches the popover and quitting from there.
    m_statusItemMenu = std::make_unique<QMenu>();
    QAction* open = m_statusItemMenu->addAction(QStringLiteral("Open Quorvik Buddy"));
    connect(open, &QAction::triggered, this, [this] { showQuorvikBuddyPopover(); });
    QAction* quit = m_statusItemMenu->addAction(QStringLiteral("Quit Quorvik Buddy"));
    connect(quit, &QAction::triggered, this, [this, quit] { quitFromStatusItemMenu(quit); });
    m_statusItem->setContextMenu(m_statusItemMenu.get());
    m_statusItem->show();
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::cancelAllOperations() {
    m_folderWatcher->cancelAllOperations();
}

void AppDelegate::showQuorvikBuddyPopover() {
    auto* viewController = new QuorvikBuddyViewController();
    viewController->setDelegate(this);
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
    m_popover = new QuorvikBuddyPopover();
    m_hasPopover = true;
    m_popover->setContentViewController(viewController);
    m_popover->showRelativeToRect(popoverAnchor());
}

QuorvikBuddyPopover* AppDelegate::popover() const {
    return m_popover;
}

QRect AppDelegate::popoverAnchor() const {
    // An XEmbed tray tells where the icon is; a StatusNotifierItem tray does
    // not, and then the pointer, which has just clicked the icon, is the best guess.
    const QRect icon = m_statusItem ? m_statusItem->geometry() : QRect();
    if (!icon.isEmpty()) {
        return icon;
    }
    return {QCursor::pos(), QSize(1, 1)};
}

QuorvikBuddyViewController* AppDelegate::currentViewController() const {
    return m_popover ? m_popover->contentViewController() : nullptr;
}

void AppDelegate::folderWatcherStatusChanged(const QString& status) {
    // Runs on the watcher's threads: only the flag is read here, the popover
    // itself is looked at on the main thread.
    if (!m_hasPopover) {
        return;  // nothing shows a status line before the first click
    }
    QMetaObject::invokeMethod(
        this,
        [this, status] {
            if (QuorvikBuddyViewController* viewController = currentViewController()) {
                if (QLabel* label = viewController->lblStatusLastCheck()) {
                    label->setText(status);
                }
            }
        },
        Qt::QueuedConnection);
}

bool AppDelegate::quorvikIsInstalled() {
    return m_platform.companion->isInstalled();
}

void AppDelegate::folderWatcherLog(const QString& line) {
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}

void AppDelegate::appPreferencesSaved() {
    m_folderWatcher->readUserDefaults();
}

void AppDelegate::quorvikBuddyClose(QObject* /*sender*/) {
    if (m_popover) {
        m_popover->close();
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

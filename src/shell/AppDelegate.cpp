#include "AppDelegate.h"

#include <QCursor>
#include <QIcon>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QVariant>

#include "QuorvikBuddyPopover.h"
#include "QuorvikBuddyViewController.h"
#include "platform/SystemLog.h"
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

AppDelegate::AppDelegate(CompanionLookupFunction companionLookup, std::shared_ptr<Clock> clock,
                         QObject* parent)
    : AppDelegate(
          [&] {
              ShellPlatform platform;
              if (companionLookup) {
                  platform.companionLookup = std::move(companionLookup);
              }
              return platform;
          }(),
          std::move(clock), parent) {}

AppDelegate::~AppDelegate() {
    // The watcher goes first: its threads may still be calling this object.
    m_folderWatcher.reset();
    delete m_popover;
    qDeleteAll(m_releasedPopovers);
}

void AppDelegate::applicationDidFinishLaunching() {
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
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_statusItem->show();
    }

    m_folderWatcher = std::make_unique<QVFolderWatcher>(this, false, m_clock);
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
    return m_platform.companionLookup();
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

void AppDelegate::quorvikBuddyQuit(QObject* sender) {
    QuorvikBuddyViewController* const viewController = currentViewController();
    const Qt::KeyboardModifiers modifiers = m_platform.modifierKeys->current() & Qt::KeyboardModifierMask;
    const bool forced = senderForcesQuit(sender) || modifiers == kForceQuitModifiers;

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

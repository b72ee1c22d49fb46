#include "AppDelegate.h"

#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>

#include "platform/CompanionLookup.h"
#include "platform/SystemLog.h"
#include "watcher/QVFolderWatcher.h"

AppDelegate::AppDelegate(CompanionLookupFunction companionLookup, std::shared_ptr<Clock> clock,
                         QObject* parent)
    : QObject(parent),
      m_companionLookup(companionLookup ? std::move(companionLookup)
                                        : [] { return CompanionLookup::isInstalled(); }),
      m_clock(std::move(clock)) {}

AppDelegate::~AppDelegate() {
    // The watcher goes first: its threads may still be calling this object.
    m_folderWatcher.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    m_statusItem = new QSystemTrayIcon(this);
    m_statusItem->setToolTip(QStringLiteral("Quorvik Buddy"));
    QIcon icon(QStringLiteral(":/QuorvikBuddyStatus0.png"));
    icon.setIsMask(true);  // drawn in the panel's own colour where the panel supports it
    m_statusItem->setIcon(icon);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_statusItem->show();
    }

    m_folderWatcher = std::make_unique<QVFolderWatcher>(this, false, m_clock);
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::folderWatcherStatusChanged(const QString& status) {
    if (!m_hasPopover) {
        return;  // nothing shows a status line before the first click
    }
    QMetaObject::invokeMethod(
        this, [this, status] { emit statusLineChanged(status); }, Qt::QueuedConnection);
}

bool AppDelegate::quorvikIsInstalled() {
    return m_companionLookup();
}

void AppDelegate::folderWatcherLog(const QString& line) {
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}

void AppDelegate::appPreferencesSaved() {
    m_folderWatcher->readUserDefaults();
}

void AppDelegate::quorvikBuddyClose(QObject* /*sender*/) {}

void AppDelegate::quorvikBuddyQuit(QObject* /*sender*/) {
    QCoreApplication::quit();
}

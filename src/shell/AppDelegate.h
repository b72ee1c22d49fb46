#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>

#include "QuorvikBuddyViewControllerDelegate.h"
#include "watcher/QVFolderWatcherDelegate.h"

class QIcon;
class QVFolderWatcher;
class Clock;

// The application controller: owns the tray icon, the one folder watcher and
// the current popover, routes the watcher's messages and decides how to quit.
class AppDelegate : public QObject,
                    public QVFolderWatcherDelegate,
                    public QVFolderWatcherLogDelegate,
                    public QuorvikBuddyViewControllerDelegate {
    Q_OBJECT

public:
    using CompanionLookupFunction = std::function<bool()>;

    // The companion lookup and the clock may be replaced by tests.
    explicit AppDelegate(CompanionLookupFunction companionLookup = {}, std::shared_ptr<Clock> clock = nullptr,
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // Launch: the tray icon first, then the watcher.
    void applicationDidFinishLaunching();
    void applicationWillTerminate();

    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QVFolderWatcher* folderWatcher() const { return m_folderWatcher.get(); }

    // QVFolderWatcherDelegate, called on the watcher's threads.
    void folderWatcherStatusChanged(const QString& status) override;
    bool quorvikIsInstalled() override;
    void folderWatcherLog(const QString& line) override;

    // QuorvikBuddyViewControllerDelegate, called on the main thread.
    void appPreferencesSaved() override;
    void quorvikBuddyClose(QObject* sender) override;
    void quorvikBuddyQuit(QObject* sender) override;

signals:
    // The last status line, delivered on the main thread to whatever shows it.
    void statusLineChanged(const QString& status);

private:
    CompanionLookupFunction m_companionLookup;
    std::shared_ptr<Clock> m_clock;
    QPointer<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<QVFolderWatcher> m_folderWatcher;
    std::atomic<bool> m_hasPopover{false};
};

#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/desktop/ShellPlatform.h"
#include "shell/QuorvikBuddyViewControllerDelegate.h"

// Stand-ins for the desktop the tray shell talks to.

class FakeModifierKeys final : public ModifierKeys {
public:
    Qt::KeyboardModifiers current() const override { return held; }
    Qt::KeyboardModifiers held = Qt::NoModifier;
};

class FakeApplicationExit final : public ApplicationExit {
public:
    void quit() override {
        ++quits;
        if (onQuit) {
            onQuit();
        }
    }
    int quits = 0;
    std::function<void()> onQuit;  // sees the state at the moment of the quit
};

class FakeUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// Keeps every request; the test finishes it by calling its completion.
class FakeFileChooser final : public FileChooser {
public:
    struct Request {
        Options options;
        Completion completion;
    };
    void choose(const Options& options, Completion completion) override {
        requests.append({options, std::move(completion)});
    }
    QList<Request> requests;
};

// Asked from the watcher's threads too.
class FakeCompanion final : public Companion {
public:
    bool isInstalled() const override {
        ++asked;
        return installed;
    }
    std::atomic<bool> installed{true};
    mutable std::atomic<int> asked{0};
};

// Counts how often the shell asked Qt whether any tray is there.
class FakeSystemTray final : public SystemTray {
public:
    bool isAvailable() const override {
        ++queries;
        return available;
    }
    std::atomic<bool> available{true};
    mutable std::atomic<int> queries{0};
};

// A StatusNotifierItem tray the test brings and takes away: its watcher, and
// a host registered with it.
class FakeStatusNotifierWatch final : public StatusNotifierWatch {
public:
    void start() override {}
    bool sessionBusConnected() const override { return busConnected; }
    // A host registers (true), or the watcher goes away (false).
    void setHost(bool registered) {
        if (registered) {
            setWatcherRegistered(true);
        }
        setHostRegistered(registered);
        if (!registered) {
            setWatcherRegistered(false);
        }
    }
    // A watcher takes its name (without a host yet), or gives it up.
    void setWatcher(bool registered) {
        if (!registered) {
            setHostRegistered(false);
        }
        setWatcherRegistered(registered);
    }
    bool busConnected = true;
};

// The state of the session bus's tray when the shell starts watching it, and
// the watch the shell made.
struct FakeStatusNotifierTray {
    bool busConnected = true;
    bool watcherAtStart = false;
    bool hostAtStart = false;
    FakeStatusNotifierWatch* watch = nullptr;  // owned by the shell
};

// An XEmbed tray on the X display that the test brings and takes away.
class FakeXEmbedTray final : public XEmbedTray {
public:
    void start() override { ++starts; }
    void setTray(bool present) { setPresent(present); }
    int starts = 0;
};
struct FakeXEmbedDisplay {
    bool trayAtStart = false;
    FakeXEmbedTray* tray = nullptr;  // owned by the shell
};

// A tray icon that only keeps what it is given: no tray sees it.
class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(Kind kind) : m_kind(kind) {}
    Kind kind() const override { return m_kind; }
    // The tray's click.
    void click(QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Trigger) {
        emit activated(reason);
    }
    // How many looks it was given to show.
    int looksShown = 0;

protected:
    void lookChanged() override { ++looksShown; }
    void contextMenuChanged() override {}
    void shown() override {}

private:
    Kind m_kind;
};

// All of the above, handed to the shell as one ShellPlatform.
struct FakeDesktop {
    ShellPlatform platform() const {
        ShellPlatform result;
        result.modifierKeys = modifierKeys;
        result.applicationExit = applicationExit;
        result.urlOpener = urlOpener;
        result.fileChooser = fileChooser;
        result.companion = companion;
        result.systemTray = systemTray;
        result.windowSystem = windowSystem;
        result.statusNotifierWatch = [tray = statusNotifierTray] {
            auto watch = std::make_unique<FakeStatusNotifierWatch>();
            watch->busConnected = tray->busConnected;
            watch->setWatcher(tray->watcherAtStart || tray->hostAtStart);
            if (tray->hostAtStart) {
                watch->setHost(true);
            }
            tray->watch = watch.get();
            return std::unique_ptr<StatusNotifierWatch>(std::move(watch));
        };
        result.xembedTray = [display = xembedDisplay] {
            auto tray = std::make_unique<FakeXEmbedTray>();
            tray->setTray(display->trayAtStart);
            display->tray = tray.get();
            return std::unique_ptr<XEmbedTray>(std::move(tray));
        };
        result.trayIcon = [made = trayIconsMade](TrayIcon::Kind kind) -> std::unique_ptr<TrayIcon> {
            made->append(kind);
            return std::make_unique<FakeTrayIcon>(kind);
        };
        result.notifications = notifications;
        result.uptime = [now = uptime] { return *now; };
        result.doubleClickInterval = [] { return std::chrono::milliseconds(400); };
        return result;
    }

    std::shared_ptr<FakeModifierKeys> modifierKeys = std::make_shared<FakeModifierKeys>();
    std::shared_ptr<FakeApplicationExit> applicationExit = std::make_shared<FakeApplicationExit>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeFileChooser> fileChooser = std::make_shared<FakeFileChooser>();
    std::shared_ptr<FakeCompanion> companion = std::make_shared<FakeCompanion>();
    std::shared_ptr<FakeSystemTray> systemTray = std::make_shared<FakeSystemTray>();
    WindowSystem::Kind windowSystem = WindowSystem::Kind::Other;
    std::shared_ptr<FakeStatusNotifierTray> statusNotifierTray = std::make_shared<FakeStatusNotifierTray>();
    std::shared_ptr<FakeXEmbedDisplay> xembedDisplay = std::make_shared<FakeXEmbedDisplay>();
    // The kinds of tray icon the shell made, in order.
    std::shared_ptr<QList<TrayIcon::Kind>> trayIconsMade = std::make_shared<QList<TrayIcon::Kind>>();
    // No notifications unless a test brings a service.
    std::function<std::unique_ptr<DesktopNotifications>()> notifications = [] {
        return std::unique_ptr<DesktopNotifications>();
    };
    // The steady clock the shell tells a double click by; the interval is 400 ms.
    std::shared_ptr<std::chrono::milliseconds> uptime = std::make_shared<std::chrono::milliseconds>(1000);
};

// A view controller delegate that records what the view asks of it.
class RecordingViewDelegate final : public QuorvikBuddyViewControllerDelegate {
public:
    void appPreferencesSaved() override {
        ++saves;
        if (onSaved) {
            onSaved();
        }
    }
    void quorvikBuddyClose(QObject* sender) override { closeSenders.append(sender); }
    void quorvikBuddyQuit(QObject* sender) override { quitSenders.append(sender); }
    bool quorvikIsInstalled() override {
        ++installedQueries;
        return installed;
    }

    bool installed = true;
    int installedQueries = 0;
    int saves = 0;
    std::function<void()> onSaved;
    QList<QObject*> closeSenders;
    QList<QObject*> quitSenders;
};

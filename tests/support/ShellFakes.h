#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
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
    void openUrl(const QUrl& url) override { opened.append(url); }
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

class FakeSystemTray final : public SystemTray {
public:
    bool isAvailable() const override { return available; }
    std::atomic<bool> available{true};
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
        return result;
    }

    std::shared_ptr<FakeModifierKeys> modifierKeys = std::make_shared<FakeModifierKeys>();
    std::shared_ptr<FakeApplicationExit> applicationExit = std::make_shared<FakeApplicationExit>();
    std::shared_ptr<FakeUrlOpener> urlOpener = std::make_shared<FakeUrlOpener>();
    std::shared_ptr<FakeFileChooser> fileChooser = std::make_shared<FakeFileChooser>();
    std::shared_ptr<FakeCompanion> companion = std::make_shared<FakeCompanion>();
    std::shared_ptr<FakeSystemTray> systemTray = std::make_shared<FakeSystemTray>();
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

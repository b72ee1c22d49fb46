#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <future>

#include "LogCapture.h"
#include "ManualClock.h"
#include "ShellFakes.h"
#include "TempXdg.h"
#include "platform/desktop/Autostart.h"
#include "shell/AppDelegate.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "watcher/QVFolderWatcher.h"

namespace {

QAction* menuEntry(AppDelegate& appDelegate, const QString& text) {
    for (QAction* action : appDelegate.statusItemMenu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

TEST(DesktopIntegration, WithoutATrayTheWatcherRunsAndTheIconComesWithTheTray) {
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    desktop.systemTray->available = false;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();

    EXPECT_FALSE(appDelegate.statusItem()) << "no icon is made before a tray is there";
    EXPECT_TRUE(appDelegate.folderWatcher()) << "the watcher runs whatever the tray does";
    EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1);

    desktop.systemTray->available = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return appDelegate.statusItem() != nullptr; }, 60000));
    EXPECT_TRUE(appDelegate.statusItem()->toolTip().startsWith("Quorvik Buddy"));
    EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1) << "said once";
}

TEST(DesktopIntegration, TheTrayMenuOpensThePopoverAndQuitsThroughTheSameDecision) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(appDelegate.statusItemMenu());
    QStringList entries;
    emit appDelegate.statusItemMenu()->aboutToShow();
    for (QAction* action : appDelegate.statusItemMenu()->actions()) {
        if (action->isVisible()) {
            entries.append(action->text());
        }
    }
    EXPECT_EQ(entries, QStringList({"Open Quorvik Buddy", "Quit Quorvik Buddy"}));
    EXPECT_EQ(appDelegate.statusItem()->contextMenu(), appDelegate.statusItemMenu());

    menuEntry(appDelegate, "Open Quorvik Buddy")->trigger();
    ASSERT_TRUE(appDelegate.popover());

    // Busy: the quit is refused, and the refusal is shown in a new popover.
    ConversionQueue& queue = appDelegate.folderWatcher()->conversionQueue();
    std::promise<void> release;
    queue.addOperation([released = release.get_future().share()] { released.wait(); });
    QuorvikBuddyPopover* const before = appDelegate.popover();
    menuEntry(appDelegate, "Quit Quorvik Buddy")->trigger();
    EXPECT_EQ(desktop.applicationExit->quits, 0);
    ASSERT_NE(appDelegate.popover(), before);
    EXPECT_EQ(appDelegate.popover()->contentViewController()->lblStatus()->text(),
              "App not quit, conversion queue is busy");
    QLabel* const hint = appDelegate.popover()->contentViewController()->lblStatusHint();
    EXPECT_TRUE(hint->text().contains("Quit anyway") && hint->text().contains("hold Alt"))
        << "the refusal says how to quit anyway";
    EXPECT_TRUE(hint->isVisibleTo(appDelegate.popover()));
    // While conversions wait the menu offers a forced quit (holding Alt
    // closes a menu); it carries the same tag as a forced quit from the popover.
    emit appDelegate.statusItemMenu()->aboutToShow();
    QAction* quitAnyway = menuEntry(appDelegate, "Quit anyway");
    ASSERT_TRUE(quitAnyway);
    EXPECT_TRUE(quitAnyway->isVisible());
    EXPECT_EQ(quitAnyway->property("tag").toInt(), 1);
    release.set_value();
    queue.waitUntilAllOperationsAreFinished();

    // Idle: it quits without opening anything.
    QuorvikBuddyPopover* const shown = appDelegate.popover();
    menuEntry(appDelegate, "Quit Quorvik Buddy")->trigger();
    EXPECT_EQ(desktop.applicationExit->quits, 1);
    EXPECT_EQ(appDelegate.popover(), shown);
}

TEST(DesktopIntegration, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    const QString entry = xdg.configHome() + "/autostart/com.wendral.quorvikbuddy.desktop";

    appDelegate.showQuorvikBuddyPopover();
    QCheckBox* box = appDelegate.popover()->contentViewController()->chkStartAtLogin();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked()) << "off until the user ticks it";
    EXPECT_FALSE(box->parentWidget()->objectName() == "boxDJIParseTxt") << "not a converter setting";

    box->click();
    EXPECT_TRUE(box->isChecked());
    const QByteArray written = readFile(entry);
    EXPECT_TRUE(written.startsWith("[Desktop Entry]\nType=Application\nName=Quorvik Buddy\n"))
        << written.constData();
    EXPECT_TRUE(written.contains("\nExec=")) << written.constData();

    // The next popover reads the file back; a Hidden entry counts as off.
    appDelegate.showQuorvikBuddyPopover();
    box = appDelegate.popover()->contentViewController()->chkStartAtLogin();
    EXPECT_TRUE(box->isChecked());
    box->click();
    EXPECT_FALSE(QFile::exists(entry));
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=quorvik-buddy\nHidden=true\n");
    appDelegate.showQuorvikBuddyPopover();
    EXPECT_FALSE(appDelegate.popover()->contentViewController()->chkStartAtLogin()->isChecked());
}

TEST(DesktopIntegration, AutostartExecLinesAreQuotedAsDesktopEntriesRequire) {
    EXPECT_EQ(Autostart::execValue("/usr/bin/quorvik-buddy"), "/usr/bin/quorvik-buddy");
    EXPECT_EQ(Autostart::execValue("/opt/My Apps/quorvik-buddy"), "\"/opt/My Apps/quorvik-buddy\"");
    EXPECT_EQ(Autostart::execValue("/opt/100%/a\"b$c`d\\e"), "\"/opt/100%%/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
}

TEST(DesktopIntegration, TheIconWaitsForAStatusNotifierHostAndIsMadeAgainWhenThePanelComesBack) {
    for (const WindowSystem::Kind windowSystem : {WindowSystem::Kind::X11, WindowSystem::Kind::Wayland}) {
        SCOPED_TRACE(windowSystem == WindowSystem::Kind::X11 ? "X11" : "Wayland");
        TempXdg xdg;
        LogCapture systemLog;
        FakeDesktop desktop;
        desktop.windowSystem = windowSystem;
        AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
        appDelegate.applicationDidFinishLaunching();
        FakeStatusNotifierWatch* const watch = desktop.statusNotifierTray->watch;
        ASSERT_TRUE(watch);

        EXPECT_FALSE(appDelegate.statusItem()) << "no icon before a host is there";
        EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1);

        watch->setHost(true);
        ASSERT_TRUE(appDelegate.statusItem()) << "the icon comes with the host";
        EXPECT_TRUE(appDelegate.statusItem()->toolTip().startsWith("Quorvik Buddy"));
        EXPECT_TRUE(appDelegate.statusItem()->isVisible());
        EXPECT_EQ(systemLog.lines().filter("A system tray has appeared").size(), 1);

        // The panel restarts: its watcher goes, then comes back with a host.
        watch->setHost(false);
        EXPECT_FALSE(appDelegate.statusItem()) << "the icon goes with the watcher, to be registered anew";
        EXPECT_EQ(systemLog.lines().filter("The system tray has gone away").size(), 1);
        watch->setHost(true);
        ASSERT_TRUE(appDelegate.statusItem());
        ASSERT_TRUE(appDelegate.statusItemMenu());
        EXPECT_EQ(appDelegate.statusItem()->contextMenu(), appDelegate.statusItemMenu());

        EXPECT_EQ(desktop.systemTray->queries.load(), 0)
            << "Qt is not asked about trays while a StatusNotifierItem tray may still come";
    }
}

TEST(DesktopIntegration, AHostAlreadyThereGivesTheIconAtOnceWithoutATrayMissingLine) {
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    desktop.windowSystem = WindowSystem::Kind::Wayland;
    desktop.statusNotifierTray->hostAtStart = true;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_TRUE(appDelegate.statusItem());
    EXPECT_TRUE(systemLog.lines().filter("No system tray is available yet").isEmpty());
}

TEST(DesktopIntegration, OnX11AnXEmbedTrayIsTakenOnlyWithoutASessionBusOrAfterTheGracePeriod) {
    using std::chrono::hours;
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        WindowSystem::Kind windowSystem;
        bool busConnected;
        milliseconds grace;
        bool xembedTray;
        bool takesXEmbed;
    } cases[] = {
        {"X11, no session bus", WindowSystem::Kind::X11, false, hours(1), true, true},
        {"X11, grace period over", WindowSystem::Kind::X11, true, milliseconds(0), true, true},
        {"X11, within the grace period", WindowSystem::Kind::X11, true, hours(1), true, false},
        {"X11, grace period over but no XEmbed tray", WindowSystem::Kind::X11, true, milliseconds(0), false,
         false},
        {"Wayland, no session bus", WindowSystem::Kind::Wayland, false, milliseconds(0), true, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempXdg xdg;
        FakeDesktop desktop;
        desktop.windowSystem = testCase.windowSystem;
        desktop.statusNotifierTray->busConnected = testCase.busConnected;
        desktop.xembedGrace = testCase.grace;
        desktop.systemTray->xembedPresent = testCase.xembedTray;
        AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
        appDelegate.applicationDidFinishLaunching();
        if (testCase.takesXEmbed) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return appDelegate.statusItem() != nullptr; }, 60000))
                << "an XEmbed tray is taken";
            EXPECT_GT(desktop.systemTray->queries.load(), 0);
            continue;
        }
        if (testCase.grace.count() == 0 && testCase.windowSystem == WindowSystem::Kind::X11) {
            // Looked for, and not found.
            EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.systemTray->xembedQueries.load() > 1; }, 60000));
        }
        QCoreApplication::processEvents();
        EXPECT_FALSE(appDelegate.statusItem());
        // Qt settles on one kind of tray when first asked: until then a
        // StatusNotifierItem tray that comes now still gets the icon.
        EXPECT_EQ(desktop.systemTray->queries.load(), 0);
        desktop.statusNotifierTray->watch->setHost(true);
        EXPECT_TRUE(appDelegate.statusItem());
    }
}

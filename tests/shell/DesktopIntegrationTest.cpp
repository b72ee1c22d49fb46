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
    ASSERT_TRUE(QTest::qWaitFor([&] { return appDelegate.statusItem() != nullptr; }, 20000));
    EXPECT_EQ(appDelegate.statusItem()->toolTip(), "Quorvik Buddy");
    EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1) << "said once";
}

TEST(DesktopIntegration, TheTrayMenuOpensThePopoverAndQuitsThroughTheSameDecision) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(appDelegate.statusItemMenu());
    QStringList entries;
    for (QAction* action : appDelegate.statusItemMenu()->actions()) {
        entries.append(action->text());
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

/*
 * Runs the application delegate on a fake desktop and checks how it picks a tray, what it opens
 * when none comes, what its tray menu does and how start at login is stored. Except for the test
 * of Exec quoting, each test sets up the FakeDesktop before it launches the delegate, because the
 * tray is decided during the launch. Later changes go through the fakes that the launch has
 * connected to. Results are read from the delegate, the captured log, the counters of the fakes
 * and the files under TempXdg.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <functional>
#include <future>
#include <optional>

#include "ActivityEvents.h"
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

// Compares the whole text, in menu order and with hidden entries included, and gives null when
// nothing matches. A label changed in the menu has to be changed in these tests too.
QAction* menuEntry(AppDelegate& appDelegate, const QString& text) {
    for (QAction* action : appDelegate.statusItemMenu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

}  // namespace

TEST(DesktopIntegration, WithoutATrayTheWatcherRunsAndNothingLooksForOneAgain) {
    // Neither X11 nor Wayland (offscreen, a framebuffer): no tray there tells
    // of its coming, and none comes. Qt is asked once, at the start, and no
    // timer asks again; the trays that do come say so (see below).
    TempXdg xdg;
    // Made before the delegate, so that the lines logged during the launch are caught.
    LogCapture systemLog;
    FakeDesktop desktop;
    desktop.systemTray->available = false;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();

    EXPECT_FALSE(appDelegate.statusItem()) << "no icon is made without a tray";
    EXPECT_TRUE(appDelegate.folderWatcher()) << "the watcher runs whatever the tray does";
    EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1);
    EXPECT_EQ(desktop.systemTray->queries.load(), 1);
    // The fake's watch stays null until the program starts watching the session bus, so null here
    // proves that it never began.
    EXPECT_FALSE(desktop.statusNotifierTray->watch) << "no session bus is asked where no tray can come";
}

TEST(DesktopIntegration, WithNoTrayOnTheDesktopTheWindowOpensByItselfAndSaysHowToOpenItAgain) {
    // X11 with neither a StatusNotifierItem tray nor an XEmbed one (GNOME
    // without the AppIndicator extension).
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    desktop.windowSystem = WindowSystem::Kind::X11;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_FALSE(appDelegate.statusItem());

    // A few seconds on, still without a tray, the window opens by itself: an
    // ordinary window that says how to open it again.
    EXPECT_FALSE(appDelegate.popover()) << "the tray is given a few seconds first";
    // The test keeps no handle on the ManualClock, so the delay has to pass in the event loop,
    // which this call runs. It is an ASSERT because the window is dereferenced right after.
    ASSERT_TRUE(ActivityEvents::processEventsUntil(
        [&] { return appDelegate.popover() && appDelegate.popover()->isVisible(); }));
    QuorvikBuddyPopover* const window = appDelegate.popover();
    EXPECT_EQ(window->style(), QuorvikBuddyPopover::Style::Standalone);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint))
        << "a frame to move and close it by";
    ASSERT_TRUE(window->note());
    EXPECT_TRUE(window->note()->isVisible());
    EXPECT_TRUE(window->note()->text().contains("application menu")) << window->note()->text().toStdString();
    EXPECT_TRUE(window->note()->text().contains("quorvik-buddy --open"));
    // With the note, and room for a window system's frame, it fits the screen.
    EXPECT_LE(window->height() + 48, QGuiApplication::primaryScreen()->availableGeometry().height());
    // Exactly one line: the window opening by itself is logged once, not at each look for a tray.
    EXPECT_EQ(systemLog.lines().filter("No system tray has come: the Quorvik Buddy window is opened").size(),
              1);
    // Closed, it stays closed; --open (here the tray menu's way) opens it again, with the note.
    window->close();
    // Lets the event loop run for a moment, so that a timer still pending could open the window
    // again and be noticed.
    QTest::qWait(50);
    // Closing does not clear popover(); a different pointer here would mean that another window
    // had been made meanwhile.
    EXPECT_EQ(appDelegate.popover(), window);
    appDelegate.showQuorvikBuddyPopover();
    ASSERT_TRUE(appDelegate.popover()->note());
    EXPECT_EQ(appDelegate.popover()->note()->text(), window->note()->text());
}

TEST(DesktopIntegration, TheTrayMenuOpensThePopoverAndQuitsThroughTheSameDecision) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(appDelegate.statusItemMenu());
    QStringList entries;
    // Only visible entries are compared, but in their order, so moving an entry in the menu fails
    // the test as well as renaming it.
    for (QAction* action : appDelegate.statusItemMenu()->actions()) {
        if (action->isVisible()) {
            entries.append(action->text());
        }
    }
    EXPECT_EQ(entries, QStringList({"Open Quorvik Buddy", "Check now", "Quit Quorvik Buddy", "Quit anyway"}));
    EXPECT_EQ(appDelegate.statusItem()->contextMenu(), appDelegate.statusItemMenu());

    menuEntry(appDelegate, "Open Quorvik Buddy")->trigger();
    ASSERT_TRUE(appDelegate.popover());

    // Busy: the quit is refused, and the refusal is shown in a new popover.
    ConversionQueue& queue = appDelegate.folderWatcher()->conversionQueue();
    // Keeps the queue busy for as long as the test wants: the operation blocks until the promise
    // is fulfilled. The future is shared because the lambda may have to be copied, which a plain
    // std::future forbids. Should an ASSERT below leave the test early, the promise is destroyed
    // before the delegate, and a broken promise also ends the wait, so the queue is not left
    // hanging.
    std::promise<void> release;
    queue.addOperation([released = release.get_future().share()] { released.wait(); });
    // Kept for comparing pointers only: the refusal must come in another popover, not in the one
    // already open.
    QuorvikBuddyPopover* const before = appDelegate.popover();
    menuEntry(appDelegate, "Quit Quorvik Buddy")->trigger();
    EXPECT_EQ(desktop.applicationExit->quits, 0);
    ASSERT_NE(appDelegate.popover(), before);
    EXPECT_EQ(appDelegate.popover()->contentViewController()->lblStatus()->text(),
              "App not quit, conversion queue is busy");
    QLabel* const hint = appDelegate.popover()->contentViewController()->lblStatusHint();
    EXPECT_TRUE(hint->text().contains("Quit anyway") && hint->text().contains("hold Alt"))
        << "the refusal says how to quit anyway";
    // Asks whether the hint would show inside its popover, whatever the state of the popover
    // itself; a filled but hidden label would fail here.
    EXPECT_TRUE(hint->isVisibleTo(appDelegate.popover()));
    // The menu has a forced quit (holding Alt closes a menu); it carries the
    // same tag as a forced quit from the popover.
    QAction* quitAnyway = menuEntry(appDelegate, "Quit anyway");
    ASSERT_TRUE(quitAnyway);
    EXPECT_EQ(quitAnyway->property("tag").toInt(), 1);
    // Must come before the wait below, which would otherwise never return, as the operation waits
    // for this very promise.
    release.set_value();
    queue.waitUntilAllOperationsAreFinished();

    // Idle: it quits without opening anything.
    QuorvikBuddyPopover* const shown = appDelegate.popover();
    // The same entry that was refused above: with the queue empty, the count of quits goes from 0
    // to 1 and the popover stays the one that showed the refusal.
    menuEntry(appDelegate, "Quit Quorvik Buddy")->trigger();
    EXPECT_EQ(desktop.applicationExit->quits, 1);
    EXPECT_EQ(appDelegate.popover(), shown);
}

TEST(DesktopIntegration, StartAtLoginWritesAndRemovesTheAutostartEntry) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    // The path lies under the temporary configuration folder, so ticking the box leaves the
    // autostart entries of whoever runs the tests alone.
    const QString entry = xdg.configHome() + "/autostart/com.wendral.quorvikbuddy.desktop";

    appDelegate.showQuorvikBuddyPopover();
    QCheckBox* box = appDelegate.popover()->contentViewController()->chkStartAtLogin();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isChecked()) << "off until the user ticks it";
    EXPECT_FALSE(box->parentWidget()->objectName() == "boxDJIParseTxt") << "not a converter setting";

    // click() acts as a user's click does, toggling the box and emitting its signals. The file is
    // read straight afterwards without running the event loop, so it has to be written during the
    // click.
    box->click();
    EXPECT_TRUE(box->isChecked());
    const QByteArray written = readFile(entry);
    EXPECT_TRUE(written.startsWith("[Desktop Entry]\nType=Application\nName=Quorvik Buddy\n"))
        << written.constData();
    // Only the presence of the key is checked, at the start of a line; its value is covered by the
    // test of quoting below.
    EXPECT_TRUE(written.contains("\nExec=")) << written.constData();

    // The next popover reads the file back; a Hidden entry counts as off.
    appDelegate.showQuorvikBuddyPopover();
    // Fetched again, because the box belongs to the popover now open and the earlier pointer to
    // the one before it.
    box = appDelegate.popover()->contentViewController()->chkStartAtLogin();
    EXPECT_TRUE(box->isChecked());
    box->click();
    // Unticking deletes the entry; it is not kept with Hidden=true, although such an entry is
    // understood when read, as the next lines show.
    EXPECT_FALSE(QFile::exists(entry));
    // The file exists and has an Exec line, so a check for the file alone would wrongly show the
    // box ticked.
    writeFile(entry, "[Desktop Entry]\nType=Application\nExec=quorvik-buddy\nHidden=true\n");
    appDelegate.showQuorvikBuddyPopover();
    EXPECT_FALSE(appDelegate.popover()->contentViewController()->chkStartAtLogin()->isChecked());
}

TEST(DesktopIntegration, AutostartExecLinesAreQuotedAsDesktopEntriesRequire) {
    EXPECT_EQ(Autostart::execValue("/usr/bin/quorvik-buddy"), "/usr/bin/quorvik-buddy");
    // A space is enough to need the double quotes; the plain path above stays as it is.
    EXPECT_EQ(Autostart::execValue("/opt/My Apps/quorvik-buddy"), "\"/opt/My Apps/quorvik-buddy\"");
    // Two rounds of escaping add up here. Quoting puts a backslash before the double quote, the
    // dollar, the backtick and the backslash; then the rule for strings in desktop files doubles
    // every backslash. So a dollar ends with two backslashes before it, and a single backslash
    // becomes four. The percent sign is doubled instead, since a single one starts a field code.
    // The C++ literal doubles each backslash once more.
    EXPECT_EQ(Autostart::execValue("/opt/100%/a\"b$c`d\\e"), "\"/opt/100%%/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
}

TEST(DesktopIntegration, TheIconWaitsForAStatusNotifierHostAndIsMadeAgainWhenThePanelComesBack) {
    // Both window systems must behave alike here. Every object is made anew in each round, so log
    // lines and counters start from nothing.
    for (const WindowSystem::Kind windowSystem : {WindowSystem::Kind::X11, WindowSystem::Kind::Wayland}) {
        SCOPED_TRACE(windowSystem == WindowSystem::Kind::X11 ? "X11" : "Wayland");
        TempXdg xdg;
        LogCapture systemLog;
        FakeDesktop desktop;
        desktop.windowSystem = windowSystem;
        AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
        appDelegate.applicationDidFinishLaunching();
        // Can be fetched only after the launch, which creates the watch. The same pointer serves
        // to the end of the round, so the delegate has to keep its watch while the tray is away,
        // or it would miss the return.
        FakeStatusNotifierWatch* const watch = desktop.statusNotifierTray->watch;
        ASSERT_TRUE(watch);

        EXPECT_FALSE(appDelegate.statusItem()) << "no icon before a host is there";
        EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(), 1);

        // The fake reports the change within this call: the icon is expected on the next line,
        // with no event loop run in between.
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
        // The icon is a new one, so its menu has to be attached again; an icon without it would
        // look right but open nothing.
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
    // Set before the launch, so that the host is known on the first look; set later, the missing
    // tray would already have been logged.
    desktop.statusNotifierTray->hostAtStart = true;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_TRUE(appDelegate.statusItem());
    EXPECT_TRUE(systemLog.lines().filter("No system tray is available yet").isEmpty());
}

TEST(DesktopIntegration, TheTrayIsChosenByWhatIsThereAtOnceAndFollowsItsChanges) {
    using Kind = TrayIcon::Kind;
    using Change = std::function<void(FakeDesktop&)>;
    // The changes take the desktop as an argument and follow its pointers only when run, since
    // tray and watch do not exist before the launch. The XEmbed ones fit X11 cases only: on
    // Wayland the tray pointer stays null.
    const Change xembedComes = [](FakeDesktop& d) { d.xembedDisplay->tray->setTray(true); };
    const Change xembedGoes = [](FakeDesktop& d) { d.xembedDisplay->tray->setTray(false); };
    const Change watcherComes = [](FakeDesktop& d) { d.statusNotifierTray->watch->setWatcher(true); };
    // Stands for a watcher together with its host: the cases below also use it where no watcher is
    // there, for instance to bring a tray back after watcherGoes.
    const Change hostComes = [](FakeDesktop& d) { d.statusNotifierTray->watch->setHost(true); };
    const Change watcherGoes = [](FakeDesktop& d) { d.statusNotifierTray->watch->setWatcher(false); };
    struct Step {
        const char* what;
        Change change;
        std::optional<Kind> icon;  // the icon there is afterwards
    };
    // The cases are filled by position, the four flags being bus, watcher, host and XEmbed tray. A
    // watcher without a host counts differently by time: at launch it holds back the XEmbed icon,
    // so true, true, false, true gives no icon yet, but an XEmbed icon already shown stays until
    // the host registers.
    const struct {
        const char* name;
        WindowSystem::Kind windowSystem;
        bool bus;
        bool watcher;
        bool host;
        bool xembed;
        std::optional<Kind> atLaunch;
        QList<Step> steps;
    } cases[] = {
        {"X11 without a session bus: the XEmbed tray at once",
         WindowSystem::Kind::X11,
         false,
         false,
         false,
         true,
         Kind::Qt,
         {}},
        {"X11, a session bus but no watcher: the XEmbed tray at once",
         WindowSystem::Kind::X11,
         true,
         false,
         false,
         true,
         Kind::Qt,
         {}},
        {"Plasma: its own tray, never its XEmbed bridge",
         WindowSystem::Kind::X11,
         true,
         true,
         true,
         true,
         Kind::StatusNotifierItem,
         {}},
        {"Plasma still starting: its watcher is there, its host comes later",
         WindowSystem::Kind::X11,
         true,
         true,
         false,
         true,
         std::nullopt,
         {{"the host registers", hostComes, Kind::StatusNotifierItem}}},
        {"no tray at first, then an XEmbed one",
         WindowSystem::Kind::X11,
         true,
         false,
         false,
         false,
         std::nullopt,
         {{"trayer starts", xembedComes, Kind::Qt}}},
        {"no tray at first, then a StatusNotifierItem one",
         WindowSystem::Kind::X11,
         true,
         false,
         false,
         false,
         std::nullopt,
         {{"its watcher starts", watcherComes, std::nullopt},
          {"its host registers", hostComes, Kind::StatusNotifierItem}}},
        {"the XEmbed icon moves to a StatusNotifierItem tray that comes, and back when it goes",
         WindowSystem::Kind::X11,
         true,
         false,
         false,
         true,
         Kind::Qt,
         {{"a watcher starts without a host", watcherComes, Kind::Qt},
          {"its host registers", hostComes, Kind::StatusNotifierItem},
          {"the watcher goes", watcherGoes, Kind::Qt}}},
        {"the XEmbed icon stays while its tray restarts",
         WindowSystem::Kind::X11,
         true,
         false,
         false,
         true,
         Kind::Qt,
         {{"trayer ends", xembedGoes, Kind::Qt}, {"trayer starts again", xembedComes, Kind::Qt}}},
        {"a StatusNotifierItem tray that goes with no XEmbed tray there",
         WindowSystem::Kind::X11,
         true,
         true,
         true,
         false,
         Kind::StatusNotifierItem,
         {{"the watcher goes", watcherGoes, std::nullopt},
          {"it comes back", hostComes, Kind::StatusNotifierItem}}},
        {"Wayland has StatusNotifierItem trays only",
         WindowSystem::Kind::Wayland,
         true,
         false,
         false,
         true,
         std::nullopt,
         {{"a host registers", hostComes, Kind::StatusNotifierItem}}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        TempXdg xdg;
        LogCapture systemLog;
        FakeDesktop desktop;
        desktop.windowSystem = testCase.windowSystem;
        // These four describe the desktop as the launch finds it, so they have to be set before
        // the delegate starts; later changes go through the steps.
        desktop.statusNotifierTray->busConnected = testCase.bus;
        desktop.statusNotifierTray->watcherAtStart = testCase.watcher;
        desktop.statusNotifierTray->hostAtStart = testCase.host;
        desktop.xembedDisplay->trayAtStart = testCase.xembed;
        AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
        appDelegate.applicationDidFinishLaunching();

        // Asks the delegate anew at every call, because a step may remove the icon or replace it
        // by one of another kind. An empty optional means no icon.
        const auto icon = [&]() -> std::optional<Kind> {
            return appDelegate.statusItem() ? std::optional(appDelegate.statusItem()->kind()) : std::nullopt;
        };
        EXPECT_EQ(icon(), testCase.atLaunch) << "decided at launch, without waiting";
        // The condition tests whether the optional holds a kind, not which one: either sort of
        // icon at launch means no line, and none means exactly one.
        EXPECT_EQ(systemLog.lines().filter("No system tray is available yet").size(),
                  testCase.atLaunch ? 0 : 1);
        // The Wayland case has an XEmbed tray on offer too, so a null pointer there shows that it
        // was not looked for, not that it was missing.
        EXPECT_EQ(desktop.xembedDisplay->tray != nullptr, testCase.windowSystem == WindowSystem::Kind::X11)
            << "XEmbed trays are looked for on X11 only";
        for (const Step& step : testCase.steps) {
            SCOPED_TRACE(step.what);
            step.change(desktop);
            EXPECT_EQ(icon(), step.icon);
            // Some steps rightly end without an icon, which the comparison above has already
            // checked.
            if (appDelegate.statusItem()) {
                EXPECT_TRUE(appDelegate.statusItem()->isVisible());
                EXPECT_EQ(appDelegate.statusItem()->contextMenu(), appDelegate.statusItemMenu());
            }
        }
        EXPECT_EQ(desktop.systemTray->queries.load(), 0) << "Qt is never asked which tray there is";
        // The list keeps the kinds of all icons made, so even an XEmbed icon shown briefly and
        // then replaced is found. Cases that start without a watcher are left out, as an XEmbed
        // icon is right in several of them.
        if (testCase.host || testCase.watcher) {
            EXPECT_FALSE(desktop.trayIconsMade->contains(Kind::Qt))
                << "no XEmbed icon where a StatusNotifierItem watcher is";
        }
    }
}

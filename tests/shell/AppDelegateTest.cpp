/*
 * Drives an AppDelegate against fakes for the desktop, the companion, the clock and the settings
 * directory, and checks the tray icon, the popover, the status lines and the quit decision. Most
 * tests build a TempXdg and a FakeDesktop first, then the delegate, then call
 * applicationDidFinishLaunching, since the tray icon and the watcher are expected only after it.
 * Time moves only where a test adds to desktop.uptime, so click intervals are exact and need no
 * sleeping. Calls from other threads reach the labels through the main thread's event queue, which
 * a test has to run by hand before it looks at the result.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <future>
#include <thread>

#include "LogCapture.h"
#include "ManualClock.h"
#include "ShellFakes.h"
#include "TempXdg.h"
#include "preferences/Preferences.h"
#include "shell/AppDelegate.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// Runs the tasks queued for the main thread, what the watcher's threads
// handed over included. Nothing else: no painting, whose helper threads
// inside Qt ThreadSanitizer cannot follow.
void runQueuedTasks() {
    // A null receiver means the posted events of every object living in the calling thread; the
    // MetaCall filter leaves deferred deletions in the queue. With nothing queued it returns at
    // once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// The condition is tested before anything is run, so one that already holds leaves the queue
// untouched. The 60 seconds are real time and only bound a failing test, which gets false instead
// of hanging.
bool runQueuedTasksUntil(const std::function<bool()>& condition) {
    QDeadlineTimer timer(std::chrono::seconds(60));
    while (!condition()) {
        if (timer.hasExpired()) {
            return false;
        }
        runQueuedTasks();
    }
    return true;
}

// Unlike runQueuedTasksUntil this runs no queued tasks, so it suits only conditions that other
// threads bring about by themselves. Waiting here for a label to change would just run into the
// deadline.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(60)) {
    QDeadlineTimer timer(deadline);
    while (!condition()) {
        if (timer.hasExpired()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Calls the show method directly instead of statusItemActivated, so the timing rules for double
// clicks play no part. The view returned is that of the current popover; a later call replaces the
// popover, after which the pointer may be used only while the old one is still alive.
QuorvikBuddyViewController* clickTrayIcon(AppDelegate& appDelegate) {
    appDelegate.showQuorvikBuddyPopover();
    return appDelegate.popover()->contentViewController();
}

}  // namespace

TEST(AppDelegate, LaunchMakesTheTrayIconThenTheWatcher) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(appDelegate.statusItem());
    EXPECT_TRUE(appDelegate.statusItem()->toolTip().startsWith("Quorvik Buddy"));
    EXPECT_FALSE(appDelegate.statusItem()->icon().isNull());
    ASSERT_TRUE(appDelegate.folderWatcher());
    // The watcher reports back through this delegate, which is how its log and status lines come
    // to the methods tested below.
    EXPECT_EQ(appDelegate.folderWatcher()->delegate(), &appDelegate);
    EXPECT_FALSE(appDelegate.folderWatcher()->isSandboxed());
}

// The captured lines are compared as a whole list, so an entry for the empty string would fail the
// test just as an altered line would. The % sequences show that the text is not taken as a format
// string.
TEST(AppDelegate, WritesNonEmptyLogLinesLiterally) {
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform());
    appDelegate.folderWatcherLog("");
    appDelegate.folderWatcherLog("FolderWatcher: 100%s %n done");
    EXPECT_EQ(systemLog.lines(), QStringList{"FolderWatcher: 100%s %n done"});
}

TEST(AppDelegate, AsksForTheCompanionAtEveryCall) {
    TempXdg xdg;
    auto companion = std::make_shared<FakeCompanion>();
    companion->installed = false;
    ShellPlatform platform;
    platform.companion = companion;
    AppDelegate appDelegate(platform);
    EXPECT_FALSE(appDelegate.quorvikIsInstalled());
    companion->installed = true;
    EXPECT_TRUE(appDelegate.quorvikIsInstalled());
    // Two calls, two questions: a cached answer would leave the count at 1 and would also miss the
    // installation made in between.
    EXPECT_EQ(companion->asked, 2);

    // The default lookup reads the desktop entries afresh too.
    AppDelegate real;
    EXPECT_FALSE(real.quorvikIsInstalled());
    xdg.installCompanion();
    EXPECT_TRUE(real.quorvikIsInstalled());
}

TEST(AppDelegate, SavedPreferencesAreReadByTheWatcherAtOnce) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_FALSE(appDelegate.folderWatcher()->enabled());
    WatcherSettings settings;
    settings.enabled = true;
    // The settings are written through a separate Preferences object, so the watcher can learn of
    // them only by reading the store again when appPreferencesSaved is called.
    Preferences(xdg.settings()).save(settings);
    appDelegate.appPreferencesSaved();
    EXPECT_TRUE(appDelegate.folderWatcher()->enabled());
}

TEST(AppDelegate, EveryClickBuildsANewPopoverWithANewViewController) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    EXPECT_EQ(appDelegate.popover(), nullptr);

    // This has to be set before the click: the checkbox looked up below gets its state when the
    // popover is built, so one built later can differ from this one.
    desktop.companion->installed = false;
    // A QPointer turns null when its object is destroyed, and the last check of this test relies
    // on that. It starts out null here because no popover exists before the first click.
    QPointer<QuorvikBuddyPopover> first = appDelegate.popover();
    QuorvikBuddyViewController* firstView = clickTrayIcon(appDelegate);
    first = appDelegate.popover();
    EXPECT_EQ(firstView->delegate(), &appDelegate);
    EXPECT_EQ(firstView->folderWatcher(), appDelegate.folderWatcher());
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->screen()->availableGeometry().contains(first->frameGeometry()));
    EXPECT_FALSE(firstView->findChild<QWidget*>("chkFolderWatcherEnabled")->isEnabled());

    // Close hides the popover but keeps it as the current one.
    appDelegate.quorvikBuddyClose(nullptr);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(appDelegate.popover(), first);

    // The companion has been installed since: the next click sees it.
    desktop.companion->installed = true;
    QuorvikBuddyViewController* secondView = clickTrayIcon(appDelegate);
    EXPECT_NE(appDelegate.popover(), first);
    EXPECT_NE(secondView, firstView);
    EXPECT_TRUE(appDelegate.popover()->isVisible());
    EXPECT_TRUE(secondView->findChild<QWidget*>("chkFolderWatcherEnabled")->isEnabled());
    EXPECT_EQ(secondView->lblStatus()->text(), "");
    // Deferred deletions normally wait for the event loop, which does not run here, so they are
    // sent explicitly. This comes after the comparisons with the first popover and its view, which
    // must not depend on freed objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "the replaced popover is let go";
}

TEST(AppDelegate, StatusLinesReachOnlyTheNewestPopoverAndNoneBeforeTheFirstClick) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    // The watcher's own status line is what a fresh popover shows. Keeping it makes it possible to
    // tell "no line arrived" from "a line arrived" in the checks below.
    const QString ownLine = appDelegate.folderWatcher()->statusString();

    // Before the first click the line is dropped, not kept for later.
    std::thread([&] { appDelegate.folderWatcherStatusChanged("before any click"); }).join();
    QuorvikBuddyViewController* first = clickTrayIcon(appDelegate);
    // Gives a line that was wrongly kept or queued the chance to show itself; without this the
    // next check would pass even if one were still waiting.
    runQueuedTasks();
    EXPECT_EQ(first->lblStatusLastCheck()->text(), ownLine);

    // An open chooser keeps the first popover alive once it is replaced.
    QTest::mouseClick(first->findChild<QPushButton*>("btnSelectFolderToWatch"), Qt::LeftButton);
    QuorvikBuddyViewController* second = clickTrayIcon(appDelegate);

    // Lines come from the watcher's threads and are shown on the main thread,
    // in order.
    std::thread([&] {
        for (int i = 1; i <= 3; ++i) {
            appDelegate.folderWatcherStatusChanged(QStringLiteral("line %1").arg(i));
        }
    }).join();
    // The thread has been joined, so the three calls are over, yet no queued task has run since. A
    // label that already differs must have been changed from the other thread.
    EXPECT_EQ(second->lblStatusLastCheck()->text(), ownLine) << "labels change on the main thread only";
    EXPECT_TRUE(runQueuedTasksUntil([&] { return second->lblStatusLastCheck()->text() == "line 3"; }));
    EXPECT_EQ(first->lblStatusLastCheck()->text(), ownLine);

    // A closed popover is still the current one and keeps getting lines.
    appDelegate.quorvikBuddyClose(nullptr);
    appDelegate.folderWatcherStatusChanged("after close");
    EXPECT_TRUE(runQueuedTasksUntil([&] { return second->lblStatusLastCheck()->text() == "after close"; }));
}

// The quit decision, for every combination of a busy or idle conversion queue,
// the sender's tag and the modifier keys held.
TEST(AppDelegate, QuitDecisionTable) {
    // None stands for a sender on which this test sets no tag property, Zero and One for a sender
    // with the tag 0 or 1. None and Zero are expected to behave alike.
    enum class Tag { None, Zero, One };
    const struct {
        Qt::KeyboardModifiers held;
        const char* name;
    } modifierCases[] = {
        {Qt::NoModifier, "no modifier"},
        {Qt::AltModifier, "Alt"},
        {Qt::AltModifier | Qt::ShiftModifier, "Alt+Shift"},
    };

    for (const bool busy : {false, true}) {
        for (const Tag tag : {Tag::None, Tag::Zero, Tag::One}) {
            for (const auto& modifiers : modifierCases) {
                // Alt must be the only modifier held, hence the equality instead of a test for the
                // flag. With the tag 0, Alt alone forces the quit, while Alt+Shift does not and is
                // refused if the queue is busy. The tag 1 forces it whatever keys are held.
                const bool forced = tag == Tag::One || modifiers.held == Qt::AltModifier;
                SCOPED_TRACE(std::string(busy ? "busy" : "idle") + ", tag " +
                             (tag == Tag::None   ? "none"
                              : tag == Tag::Zero ? "0"
                                                 : "1") +
                             ", " + modifiers.name);
                // Everything is built anew for each of the 2 x 3 x 3 = 18 combinations, so counts
                // of quits and pauses start from zero and no queue carries work over.
                TempXdg xdg;
                FakeDesktop desktop;
                auto clock = std::make_shared<ManualClock>();
                AppDelegate appDelegate(desktop.platform(), clock);
                appDelegate.applicationDidFinishLaunching();
                QuorvikBuddyViewController* view = clickTrayIcon(appDelegate);
                ConversionQueue& queue = appDelegate.folderWatcher()->conversionQueue();

                std::promise<void> release;
                // The future is shared so that the operation can hold a copy of its own. If the
                // ASSERT below returns early, the promise is destroyed before the delegate, which
                // also ends the operation's wait.
                std::shared_future<void> released = release.get_future().share();
                if (busy) {
                    queue.addOperation([released] { released.wait(); });
                    queue.addOperation([] {});
                    // The first operation blocks and the second stays behind it. Operations start
                    // on another thread, so the count may still be 2 right after adding; 1 means
                    // that one is running and one is waiting, the state the quit is to meet.
                    ASSERT_TRUE(waitUntil([&] { return queue.waitingOperationCount() == 1; }));
                }

                // Holds what the program looked like at the moment the exit was requested, since
                // later changes could hide a wrong order. The -1 values are no possible counts, so
                // a callback that never ran cannot pass the checks for 0.
                struct {
                    QString status;
                    bool quitButtonEnabled = true;
                    qint64 waiting = -1;
                    int pauses = -1;
                } atQuit;
                desktop.applicationExit->onQuit = [&] {
                    atQuit.status = view->lblStatus()->text();
                    atQuit.quitButtonEnabled = view->btnQuit()->isEnabled();
                    atQuit.waiting = queue.waitingOperationCount();
                    atQuit.pauses = clock->shortPauseCount();
                };
                desktop.modifierKeys->held = modifiers.held;
                QObject taggedSender;
                taggedSender.setProperty("tag", tag == Tag::One ? 1 : 0);
                // The view serves as the untagged sender. The held keys and the onQuit callback
                // are set before this call because the decision is taken within it.
                appDelegate.quorvikBuddyQuit(tag == Tag::None ? static_cast<QObject*>(view) : &taggedSender);

                if (busy && !forced) {
                    EXPECT_EQ(desktop.applicationExit->quits, 0);
                    EXPECT_EQ(view->lblStatus()->text(), "App not quit, conversion queue is busy");
                    EXPECT_TRUE(view->btnQuit()->isEnabled());
                    // A refused quit must leave the queue as it was: the blocked operation still
                    // runs and the second one still waits.
                    EXPECT_EQ(queue.waitingOperationCount(), 1) << "nothing is cancelled";
                } else if (!forced) {
                    EXPECT_EQ(desktop.applicationExit->quits, 1);
                    EXPECT_EQ(atQuit.status, "");
                    EXPECT_TRUE(atQuit.quitButtonEnabled);
                    // An unforced quit with an idle queue goes straight to the exit, without the
                    // waiting that a forced quit may do.
                    EXPECT_EQ(atQuit.pauses, 0);
                } else {
                    EXPECT_EQ(desktop.applicationExit->quits, 1);
                    EXPECT_EQ(atQuit.status, "Force quitting, please wait");
                    EXPECT_FALSE(atQuit.quitButtonEnabled);
                    EXPECT_EQ(atQuit.waiting, 0) << "waiting conversions are dropped before the program ends";
                    if (busy) {
                        // The running conversion does not end: the wait gives up after about ten seconds.
                        EXPECT_GE(clock->shortPauseTotal(), 9.9);
                        EXPECT_LE(clock->shortPauseTotal(), 10.2);
                    }
                }
                // The blocked operation ends only through this, so it must come before the wait
                // for the queue, which would otherwise never return.
                release.set_value();
                queue.waitUntilAllOperationsAreFinished();
            }
        }
    }
}

TEST(AppDelegate, TheSecondClickOfADoubleClickKeepsThePopoverTheFirstOpened) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    using std::chrono::milliseconds;

    // The second press lands outside the popup, which closes it; then the
    // icon may report the click (or the double click) as well.
    for (const QSystemTrayIcon::ActivationReason second :
         {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
        SCOPED_TRACE(second == QSystemTrayIcon::Trigger ? "second click" : "double click");
        *desktop.uptime += milliseconds(1000);
        appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
        QuorvikBuddyPopover* const opened = appDelegate.popover();
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->isVisible());
        // Stands in for the popup closing itself on the press outside. The next activation then
        // comes 250 ms after the first click, which is still within the double-click interval.
        opened->close();
        *desktop.uptime += milliseconds(250);
        appDelegate.statusItemActivated(second);
        EXPECT_EQ(appDelegate.popover(), opened) << "no new popover within the double-click interval";
        // Showing the popover again may be left to a queued task, so the queue is run until it is
        // visible instead of checking at once.
        EXPECT_TRUE(runQueuedTasksUntil([&] { return opened->isVisible(); })) << "the popover is shown again";
        opened->close();
    }

    // A click once the interval is over opens a new popover.
    QuorvikBuddyPopover* const previous = appDelegate.popover();
    *desktop.uptime += milliseconds(1000);
    appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
    EXPECT_NE(appDelegate.popover(), previous);
    EXPECT_TRUE(appDelegate.popover()->isVisible());

    // The menu's and the middle button's activations open nothing.
    QuorvikBuddyPopover* const last = appDelegate.popover();
    *desktop.uptime += milliseconds(1000);
    // The clock was moved on by a full second, so it is the activation reason and not the interval
    // that keeps these two from opening a popover.
    appDelegate.statusItemActivated(QSystemTrayIcon::Context);
    appDelegate.statusItemActivated(QSystemTrayIcon::MiddleClick);
    EXPECT_EQ(appDelegate.popover(), last);
}

TEST(AppDelegate, AClickOnTheIconClosesTheOpenPopoverInsteadOfOpeningAnother) {
    using std::chrono::milliseconds;
    const struct {
        const char* name;
        WindowSystem::Kind windowSystem;  // Wayland gets a window of its own, the others a popup
    } styles[] = {{"popup", WindowSystem::Kind::Other}, {"window", WindowSystem::Kind::Wayland}};
    // The state of the popover when the deciding click arrives: still open, closed 100 ms earlier,
    // or closed 1000 ms earlier. Only the last is expected to give a new popover.
    enum class Before { Open, JustClosed, ClosedLongAgo };
    const struct {
        const char* name;
        Before before;
        bool opensAnother;
    } cases[] = {
        {"open: the click closes it", Before::Open, false},
        // The press on the panel closed it a moment before the click came:
        // a popup closes on a press outside, a window when the panel takes
        // the focus.
        {"closed by the click's own press: it stays closed", Before::JustClosed, false},
        {"closed a while ago: the click opens a new one", Before::ClosedLongAgo, true},
    };
    for (const auto& style : styles) {
        for (const auto& testCase : cases) {
            SCOPED_TRACE(std::string(style.name) + ", " + testCase.name);
            TempXdg xdg;
            FakeDesktop desktop;
            // Chosen before platform() is called, so that the delegate is built for this window
            // system; the popover's style checked below follows from it.
            desktop.windowSystem = style.windowSystem;
            desktop.statusNotifierTray->hostAtStart = true;  // the icon is in a tray
            AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
            appDelegate.applicationDidFinishLaunching();
            ASSERT_TRUE(appDelegate.statusItem());
            *desktop.uptime += milliseconds(1000);
            appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
            QuorvikBuddyPopover* const opened = appDelegate.popover();
            ASSERT_TRUE(opened && opened->isVisible());
            EXPECT_EQ(opened->style(), style.windowSystem == WindowSystem::Kind::Wayland
                                           ? QuorvikBuddyPopover::Style::Window
                                           : QuorvikBuddyPopover::Style::Popup);

            *desktop.uptime += milliseconds(1000);  // past the double click that opened it
            if (testCase.before == Before::JustClosed) {
                opened->close();
                *desktop.uptime += milliseconds(100);
            } else if (testCase.before == Before::ClosedLongAgo) {
                opened->close();
                *desktop.uptime += milliseconds(1000);
            }
            appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
            if (testCase.opensAnother) {
                EXPECT_NE(appDelegate.popover(), opened);
                EXPECT_TRUE(appDelegate.popover()->isVisible());
            } else {
                EXPECT_EQ(appDelegate.popover(), opened);
                EXPECT_FALSE(opened->isVisible());
                // The click after the one that closed it opens it again at once.
                *desktop.uptime += milliseconds(testCase.before == Before::Open ? 100 : 600);
                // After a click that closed an open popover, 100 ms are enough, so closing must
                // not start a double-click interval. Where the press had closed it, the wait is
                // 600 ms, which puts this click 100 + 600 = 700 ms after the close.
                appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
                EXPECT_NE(appDelegate.popover(), opened);
                EXPECT_TRUE(appDelegate.popover()->isVisible());
            }
        }
    }
}

TEST(AppDelegate, APressOnTheIconWithinTheDoubleClickIntervalLeavesThePopupOpen) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    using std::chrono::milliseconds;

    // The time runs from the click that opened the popover to the press. 300 ms counts as part of
    // a double click and 401 ms no longer does; the third case is quick enough at 100 ms but
    // misses the icon, so both conditions are needed to keep the popup open.
    const struct {
        const char* name;
        milliseconds after;
        bool onTheIcon;
        bool staysOpen;
    } cases[] = {
        {"second press of the double click, on the icon", milliseconds(300), true, true},
        {"press on the icon after the interval", milliseconds(401), true, false},
        {"quick press elsewhere", milliseconds(100), false, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        *desktop.uptime += milliseconds(1000);
        appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
        QuorvikBuddyPopover* const popover = appDelegate.popover();
        ASSERT_TRUE(popover && popover->isVisible());
        ASSERT_EQ(popover->style(), QuorvikBuddyPopover::Style::Popup);
        // The icon is where the popover was anchored: at the pointer here.
        const QPoint icon = QCursor::pos();
        // Forty pixels beyond the bottom right corner in both directions, so the point is outside
        // the popup and away from the anchor.
        const QPoint elsewhere = popover->geometry().bottomRight() + QPoint(40, 40);
        *desktop.uptime += testCase.after;
        // The press is sent to the popup itself although the point may lie outside it, as an open
        // popup receives presses made elsewhere. QTest expects coordinates local to the widget,
        // hence the mapping from global ones.
        QTest::mousePress(popover, Qt::LeftButton, Qt::NoModifier,
                          popover->mapFromGlobal(testCase.onTheIcon ? icon : elsewhere));
        EXPECT_EQ(popover->isVisible(), testCase.staysOpen);
        // Cases where the popup stayed open need this so that the next round's click opens a new
        // one instead of closing this one.
        popover->close();
    }
}

// A popover opened without a click (--open, a second start, the tray's menu)
// goes where the icon was last clicked, and before any click to the top
// right corner where most trays are; never to wherever the pointer happens
// to be.
TEST(AppDelegate, APopoverOpenedWithoutAClickGoesWhereTheIconIs) {
    TempXdg xdg;
    FakeDesktop desktop;
    AppDelegate appDelegate(desktop.platform(), std::make_shared<ManualClock>());
    appDelegate.applicationDidFinishLaunching();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();

    // The pointer is put far from the expected corner, so a popover that followed it would fail
    // the checks.
    QCursor::setPos(available.center());
    appDelegate.showQuorvikBuddyPopover();
    QRect placed = appDelegate.popover()->frameGeometry();
    EXPECT_EQ(placed.right(), available.right()) << "at the right edge";
    EXPECT_LE(placed.top(), available.top() + 8) << "at the top";

    // A click on the icon (at its place in a bottom-left panel, say).
    appDelegate.quorvikBuddyClose(nullptr);
    *desktop.uptime += std::chrono::seconds(5);  // well past a double click
    const QPoint icon(available.left() + 40, available.bottom() - 10);
    QCursor::setPos(icon);
    // This activation is what makes the icon's place known, taken from the pointer. The earlier
    // showQuorvikBuddyPopover call had no such place to go by.
    appDelegate.statusItemActivated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(appDelegate.popover()->isVisible());
    appDelegate.quorvikBuddyClose(nullptr);
    *desktop.uptime += std::chrono::seconds(5);

    // The pointer leaves the icon again, so only a remembered place can bring the popover back to
    // the bottom left.
    QCursor::setPos(available.center());
    appDelegate.showQuorvikBuddyPopover();
    placed = appDelegate.popover()->frameGeometry();
    // The popover's bottom edge must lie 0 to 16 pixels above the clicked point. On a screen area
    // of 1024 x 768 starting at 0,0 the icon is at 40,757, so the bottom must be between 741 and
    // 757 and the left edge at 40 or less.
    EXPECT_LE(placed.bottom(), icon.y()) << "above the icon";
    EXPECT_GE(placed.bottom(), icon.y() - 16);
    EXPECT_LE(placed.left(), icon.x());
}

/*
 * Checks what a user sees of the flight logs' progress: the tray icon with its tooltip and menu,
 * and the activity list in the popover, with fakes in place of the desktop. TrayWiringTest and
 * ListActions launch a whole AppDelegate, ActivityListTest puts a view controller over a real
 * watcher and a model it fills itself, and the ActivityRows tests need just a model and a view.
 * News from the watcher's side reaches the shell through the main thread's event loop, so such
 * results are awaited with processEventsUntil, while effects of a direct call are checked straight
 * after it. TrayWiringTest and ActivityListTest let the first check start before a test acts, so
 * that later checks can be told from it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>
#include <QUrl>
#include <thread>

#include "ActivityEvents.h"
#include "FlightRecords.h"
#include "ShellFakes.h"
#include "platform/core/SystemLog.h"
#include "shell/ActivityModel.h"
#include "shell/ActivityView.h"
#include "shell/AppDelegate.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "shell/TrayStatus.h"
#include "watcher/QVFolderWatcher.h"

using namespace ActivityEvents;

namespace {

// A launched application controller whose watcher watches a real folder with
// a converter that fails; its book is worked on as the watcher's threads would.
class TrayWiringTest : public ::testing::Test {
protected:
    // The settings are stored before the controller is made, so that it starts out watching this
    // folder. A fatal assertion in here keeps the test's body from running, so the tests may use
    // statusItem() without checking it again.
    void SetUp() override {
        folder = xdg.makeDir(QStringLiteral("flights"));
        storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"));
        appDelegate = std::make_unique<AppDelegate>(desktop.platform());
        appDelegate->applicationDidFinishLaunching();
        ASSERT_TRUE(appDelegate->statusItem());
        // The check at the start is over: no check of the folder comes after
        // it for an hour to let go of the logs the book is told of here.
        ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
        // The log line tells only that the check began. Without this wait its scan could still be
        // working on the book while the test's own steps change it.
        appDelegate->folderWatcher()->waitForScanToFinish();
    }

    // From a thread of its own, as the watcher's threads work on the book.
    void work(const std::function<void(FlightLogBook&)>& step) {
        // Joining at once keeps the references captured by the lambdas valid and finishes each
        // step before the next begins. The main thread handles no events meanwhile, so what the
        // step sent is seen only when the test processes events again.
        std::thread([&] { step(appDelegate->folderWatcher()->flightLogs()); }).join();
    }
    // Cuts the four characters of ".txt" and adds the ending of the converted file: "/a/x.txt"
    // gives "/a/x_DPT.csv". The name must therefore end in a dot and three letters.
    static QString csvOf(const QString& log) { return log.chopped(4) + QStringLiteral("_DPT.csv"); }
    void queue(const QString& log) {
        work([&](FlightLogBook& book) { book.candidateFound(log, csvOf(log), {}, false); });
    }
    void start(const QString& log) {
        work([&](FlightLogBook& book) { book.conversionStarting(log, csvOf(log)); });
    }
    // Ends a conversion that start() began. A successful one first reports its CSV in place, and
    // csvInPlace takes no path, so the call has to stay between the start and the finish of the
    // same log; a failed one goes straight to its outcome.
    void finish(const QString& log, const ConversionOutcome& outcome) {
        work([&](FlightLogBook& book) {
            if (outcome.isConverted()) {
                book.csvInPlace();
            }
            book.conversionFinished(log, csvOf(log), {}, outcome);
        });
    }

    // Waits until the state, the icon's name and the tooltip agree in the same look, so a tray
    // that has changed only one of them does not pass. The tooltip is matched by a part of it,
    // which lets a caller leave out lines it does not care about.
    bool trayShows(TrayStatus::State state, const QString& toolTipPart) {
        return processEventsUntil([&] {
            return appDelegate->trayStatus().state == state &&
                   appDelegate->trayStatus().iconName == TrayStatus::iconNameFor(state) &&
                   appDelegate->statusItem()->toolTip().contains(toolTipPart);
        });
    }

    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    QString folder;
    // Members are destroyed in reverse order, so the controller, declared last, goes first, while
    // the fake desktop, the log capture and the temporary folders it works with still exist.
    std::unique_ptr<AppDelegate> appDelegate;
};

}  // namespace

// Follows two logs through one batch, then a retry, then the loss of the folder. The steps build
// on each other: each expected count depends on the outcomes given before it.
TEST_F(TrayWiringTest, EventsAndPathsChangeTheIconAndTooltip) {
    EXPECT_TRUE(trayShows(TrayStatus::State::Idle, "Quorvik Buddy"));
    const QString log = folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[10-00-00].txt");
    const QString other = folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[11-00-00].txt");

    // Both logs are queued before the first starts, so the batch is known to hold two and the
    // tooltip reads "converting 1 of 2".
    queue(log);
    queue(other);
    start(log);
    EXPECT_TRUE(trayShows(TrayStatus::State::Converting, "converting 1 of 2"))
        << appDelegate->statusItem()->toolTip().toStdString();

    finish(log, ConversionOutcome::failed(ConversionOutcome::Cause::ExitStatus,
                                          "the converter ended with status 3", 3));
    // The second log starts before the tray is looked at, so a failure and a running conversion
    // hold at the same time. Attention must win for the icon, while the tooltip tells of both.
    start(other);
    EXPECT_TRUE(trayShows(TrayStatus::State::Attention, "1 flight log could not be converted"))
        << appDelegate->statusItem()->toolTip().toStdString();
    // The failed log still counts as the first of the batch, which makes the running one 2 of 2.
    // The tooltip needs no further waiting, as trayShows has already seen this update.
    EXPECT_TRUE(appDelegate->statusItem()->toolTip().contains("converting 2 of 2"));
    EXPECT_TRUE(appDelegate->statusItem()->toolTip().contains("the converter ended with status 3"));

    // A success of another log must not clear the failure of the first.
    finish(other, ConversionOutcome::converted());
    EXPECT_TRUE(trayShows(TrayStatus::State::Attention, "1 flight log could not be converted"));

    // The failed log's next try: the failure stands while it waits and runs.
    work([](FlightLogBook& book) {
        book.scanStarted(3600);
        book.scanStarted(3600);
    });
    // Nothing waited or ran before this, so the batch counts afresh: "1 of 1", not "3 of 3". The
    // expected text holds the line break as well, so the failure must come first with the progress
    // right below it.
    queue(log);
    start(log);
    EXPECT_TRUE(
        trayShows(TrayStatus::State::Attention, "1 flight log could not be converted\nconverting 1 of 1"))
        << appDelegate->statusItem()->toolTip().toStdString();
    EXPECT_TRUE(appDelegate->statusItem()->toolTip().contains("the converter ended with status 3"));
    EXPECT_TRUE(appDelegate->trayStatus().needsAttention());
    finish(log, ConversionOutcome::converted());
    // The retried log moves from failed to converted, so the total is 2, one for each log, and the
    // failure is gone. "flights" in the first line is the name of the watched folder made in
    // SetUp.
    EXPECT_TRUE(trayShows(TrayStatus::State::Idle, "Quorvik Buddy — watching flights\n2 converted"))
        << appDelegate->statusItem()->toolTip().toStdString();
    EXPECT_FALSE(appDelegate->trayStatus().needsAttention());

    // No flight log's event tells that the folder went: the watcher sees it
    // through the kernel's notifications for the folder's parent, and tells.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_TRUE(trayShows(TrayStatus::State::Attention, "the watched folder is missing"))
        << appDelegate->statusItem()->toolTip().toStdString();
    // The folder coming back is enough to end the warning: no settings are saved and no check is
    // asked for here.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(trayShows(TrayStatus::State::Idle, "Quorvik Buddy"));
}

TEST_F(TrayWiringTest, ABurstOfNewsIsShownInOneUpdateOfTheTray) {
    // A card's worth converted while the main thread was busy: the tray takes
    // all that came in one go, and shows only where it ended.
    EXPECT_TRUE(trayShows(TrayStatus::State::Idle, "Quorvik Buddy"));
    // The controller hands out the general tray icon type; only the fake counts how many times a
    // new look was shown.
    auto* const icon = dynamic_cast<FakeTrayIcon*>(appDelegate->statusItem());
    ASSERT_TRUE(icon);
    // Read after the idle state has been seen, so that the looks shown while starting up are not
    // counted as part of the burst.
    const int looksBefore = icon->looksShown;
    constexpr int kLogs = 200;
    // The whole burst runs in a single work() call. With one call for each log the main thread
    // would still handle no events in between, but processing events inside the loop would let the
    // tray show steps on the way and break the count below.
    work([&](FlightLogBook& book) {
        for (int i = 0; i < kLogs; ++i) {
            const QString log =
                folder + QStringLiteral("/DJIFlightRecord_burst_%1.txt").arg(i, 3, 10, QChar('0'));
            book.conversionStarting(log, csvOf(log));
            book.csvInPlace();
            book.conversionFinished(log, csvOf(log), {}, ConversionOutcome::converted());
        }
    });
    EXPECT_TRUE(trayShows(TrayStatus::State::Idle, QStringLiteral("%1 converted").arg(kLogs)))
        << appDelegate->statusItem()->toolTip().toStdString();
    // 200 logs with a start and a finish each still make one look, the final one. A tray that
    // showed each event would raise the count by hundreds.
    EXPECT_EQ(icon->looksShown, looksBefore + 1);
}

// Takes a snapshot of the menu when idle, one while a conversion runs and one afterwards, and
// compares them, so an item that appears, vanishes, is renamed or switches its state unexpectedly
// is caught.
TEST_F(TrayWiringTest, TheTrayMenuKeepsItsItemsAndEnablesQuitAnywayOnlyWhileConversionsWait) {
    QMenu* menu = appDelegate->statusItemMenu();
    QAction* quitAnyway = menu->findChild<QAction*>("quitAnyway");
    ASSERT_TRUE(quitAnyway);
    // What a tray draws: each item's text, whether it shows and whether it can be chosen.
    const auto layout = [&] {
        QStringList items;
        for (const QAction* action : menu->actions()) {
            items << QStringLiteral("%1 %2 %3")
                         .arg(action->text())
                         .arg(action->isVisible())
                         .arg(action->isEnabled());
        }
        return items;
    };
    // Kept to be compared with the menu after the conversion: everything must return to exactly
    // this.
    const QStringList idle = layout();
    EXPECT_FALSE(quitAnyway->isEnabled()) << "nothing waits";
    // The item is greyed out rather than hidden while nothing waits, so the menu keeps its shape.
    EXPECT_TRUE(quitAnyway->isVisible());

    const QString log = folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[10-00-00].txt");
    queue(log);
    start(log);
    ASSERT_TRUE(processEventsUntil([&] { return quitAnyway->isEnabled(); })) << "a conversion runs";
    const QStringList converting = layout();
    // Opening the menu changes nothing in it.
    emit menu->aboutToShow();
    EXPECT_EQ(layout(), converting);
    // actions() holds hidden items and separators too, so four means that there is nothing besides
    // the four texts listed below.
    EXPECT_EQ(menu->actions().size(), 4);
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, QStringList({"Open Quorvik Buddy", "Check now", "Quit Quorvik Buddy", "Quit anyway"}));

    finish(log, ConversionOutcome::converted());
    ASSERT_TRUE(processEventsUntil([&] { return !quitAnyway->isEnabled(); }));
    EXPECT_EQ(layout(), idle);

    // Check now asks the watcher for a check, and can be chosen only while
    // watching is on.
    QAction* checkNow = menu->findChild<QAction*>("checkNow");
    ASSERT_TRUE(checkNow);
    EXPECT_TRUE(checkNow->isEnabled());
    checkNow->trigger();
    // Looked for without processing events first: the request is logged during the click itself.
    // Only the check that follows has to be waited for.
    EXPECT_EQ(systemLog.lines().filter("A check was asked for from the tray icon's menu").size(), 1);
    EXPECT_TRUE(processEventsUntil([&] {
        return !systemLog.lines().filter("Checking for changes in").isEmpty();
    })) << systemLog.lines().join('\n').toStdString();
    WatcherSettings off = Preferences().load();
    off.enabled = false;
    Preferences().save(off);
    // Storing the settings alone does not tell the running controller; this call makes it read
    // them again. The item is checked straight after, so it has to be updated within the call.
    appDelegate->appPreferencesSaved();
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_EQ(menu->actions().size(), 4);
}

namespace {

// A view controller over a watcher that checks by the system clock, with an
// activity list of a failed and a converted flight log.
class ActivityListTest : public ::testing::Test {
protected:
    // Fills the model before the view is built on it, so the list starts with two rows: one log
    // that can be retried and one with a CSV to open.
    void SetUp() override {
        folder = xdg.makeDir(QStringLiteral("flights"));
        storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"));
        watcher = std::make_unique<QVFolderWatcher>(&watcherDelegate, false);
        watcher->readUserDefaults();
        failed = folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[10-00-00].txt");
        converted = folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[11-00-00].txt");
        // The counts are running totals in the order converted, waiting, converting, failed. They
        // go from (1, 0, 0) to (1, 0, 0, 1): the second event adds a failure and keeps the earlier
        // success.
        apply(model, record(converted, State::Converted), counts(1, 0, 0));
        apply(model, record(failed, State::Failed, "the converter ended with status 3"), counts(1, 0, 0, 1));

        viewController.setDelegate(&viewDelegate);
        viewController.setFolderWatcher(watcher.get());
        viewController.setUrlOpener(desktop.urlOpener);
        viewController.setFileChooser(desktop.fileChooser);
        viewController.setActivityModel(&model);
        viewController.view();
        list = viewController.activityView();
        ASSERT_TRUE(list);
        // The first check, then only those asked for.
        ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
    }

    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    RecordingViewDelegate viewDelegate;
    // Stands in for the application controller: it drops status texts, reports Quorvik as
    // installed, and passes the watcher's lines on to the system log, from which the tests count
    // the checks that were started.
    class Delegate final : public QVFolderWatcherDelegate {
    public:
        void folderWatcherStatusChanged(const QString&) override {}
        bool quorvikIsInstalled() override { return true; }
        void folderWatcherLog(const QString& line) override { SystemLog::write(line); }
    } watcherDelegate;
    QString folder;
    QString failed;
    QString converted;
    // The model and the watcher are handed to the view controller as plain pointers. Both are
    // declared before it and so outlive it, just as watcherDelegate outlives the watcher that
    // calls it.
    ActivityModel model;
    std::unique_ptr<QVFolderWatcher> watcher;
    QuorvikBuddyViewController viewController;
    ActivityView* list = nullptr;
};

}  // namespace

// rowButton returns null for a button the row does not have, so these lines check which buttons
// exist as well as what they do.
TEST_F(ActivityListTest, RowsOfferWhatFitsTheirState) {
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_TRUE(list->rowButton(failed, "btnRetry"));
    EXPECT_FALSE(list->rowButton(failed, "btnOpenCsv"));
    EXPECT_TRUE(list->rowButton(converted, "btnOpenCsv"));
    EXPECT_FALSE(list->rowButton(converted, "btnRetry"));
    EXPECT_TRUE(list->rowButton(converted, "btnShowInFolder"));

    // Show in folder opens the folder that holds the log, not the log itself, while Open CSV opens
    // the file at the record's csvPath. The opener keeps the order of the clicks, so the expected
    // list must follow it.
    list->rowButton(failed, "btnShowInFolder")->click();
    list->rowButton(converted, "btnOpenCsv")->click();
    EXPECT_EQ(desktop.urlOpener->opened,
              (QList<QUrl>{QUrl::fromLocalFile(folder),
                           QUrl::fromLocalFile(record(converted, State::Converted).csvPath)}));

    // Live: a new event adds a row and a converted retry loses its button.
    apply(model, record(failed, State::Converted), counts(2, 0, 0));
    // The event carries the failed log's own path, so that row changes what it offers. The button
    // is looked up anew on each try instead of being kept as a pointer.
    EXPECT_TRUE(processEventsUntil([&] { return list->rowButton(failed, "btnOpenCsv") != nullptr; }));
    EXPECT_FALSE(list->rowButton(failed, "btnRetry"));
}

TEST_F(ActivityListTest, RetryAndCheckNowMakeTheWatcherCheck) {
    // The check at the start is already in the log, so a click is proved by a rise in the count
    // and not by the count being above zero.
    const int before = checksStarted(systemLog);
    list->rowButton(failed, "btnRetry")->click();
    EXPECT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) > before; }));

    // Read again after the retry, so that the check Retry caused cannot pass for the one from
    // Check now.
    const int afterRetry = checksStarted(systemLog);
    list->checkNowButton()->click();
    EXPECT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) > afterRetry; }));
}

TEST_F(ActivityListTest, TheNotificationsSwitchIsStored) {
    EXPECT_TRUE(list->notificationsBox()->isChecked()) << "on as stored";
    list->notificationsBox()->click();
    // A fresh Preferences on the same settings reads what was stored, not what the box shows.
    EXPECT_FALSE(Preferences(xdg.settings()).load().notificationsEnabled);
    // One click is one save: the delegate must hear of it once, neither missed nor repeated.
    EXPECT_EQ(viewDelegate.saves, 1);
}

// The size with a short status line is the measure. Longer lines and then a longer list, with
// reasons too wide for one line, must leave the size hint as it was.
TEST_F(ActivityListTest, ThePanelKeepsItsSizeAsTheStatusLineAndTheListGrow) {
    QLabel* status = viewController.lblStatusLastCheck();
    status->setText("7 files converted, last checked 13:39:26");
    const QSize small = viewController.sizeHint();
    for (const char* text : {"123 files converted, last checked 2026-05-01 13:39:26",
                             "123456 files converted, last checked Wednesday 31 December 2026 13:39:26"}) {
        SCOPED_TRACE(text);
        status->setText(text);
        EXPECT_EQ(viewController.sizeHint(), small);
    }
    for (int i = 0; i < 20; ++i) {
        apply(model,
              record(folder + QStringLiteral("/DJIFlightRecord_%1.txt").arg(i), State::Failed,
                     QStringLiteral("a very long reason that would not fit in one line of the popover ")
                         .repeated(3)),
              counts(1, 0, 0, i + 1));
    }
    // The two rows from SetUp and the 20 added here. This shows that the list did grow, so the
    // unchanged size below means something.
    EXPECT_EQ(list->rowCount(), 22);
    EXPECT_EQ(viewController.sizeHint(), small);
}

// Both passes use the same controller and popover, so the second also shows that the first left
// nothing behind. What differs is how the popover was closed while the chooser was open.
TEST_F(TrayWiringTest, AFileChooserReopensThePopoverUnlessTheUserClosedIt) {
    for (const bool closedByUser : {false, true}) {
        SCOPED_TRACE(closedByUser ? "closed with Close" : "closed by the chooser");
        appDelegate->showQuorvikBuddyPopover();
        QuorvikBuddyPopover* popover = appDelegate->popover();
        QuorvikBuddyViewController* view = popover->contentViewController();
        const QPoint placed = popover->pos();
        view->findChild<QPushButton*>("btnSelectFolderToWatch")->click();
        ASSERT_FALSE(desktop.fileChooser->requests.isEmpty());
        if (closedByUser) {
            // Closing through the controller, as the Close button does, counts as the user's wish.
            // A bare close() on the popover does not, and only then may it come back.
            appDelegate->quorvikBuddyClose(nullptr);
        } else {
            popover->close();  // as the chooser taking the focus does
        }
        // The chooser ends without a choice. takeFirst also removes the request, so in the second
        // pass the check for a waiting request cannot be met by the old one.
        desktop.fileChooser->requests.takeFirst().completion(false, QString());
        EXPECT_EQ(popover->isVisible(), !closedByUser);
        if (!closedByUser) {
            EXPECT_EQ(popover->pos(), placed) << "where it was";
        }
    }
}

TEST_F(TrayWiringTest, TheInstallMessageOpensQuorvikPage) {
    // Changed after the launch, so the message appears only because showing the popover looks
    // again whether Quorvik is installed.
    desktop.companion->installed = false;
    appDelegate->showQuorvikBuddyPopover();
    QLabel* message = appDelegate->popover()->contentViewController()->lblStatus();
    ASSERT_EQ(message->text(), "Please install Quorvik to use Quorvik Buddy");
    QTest::mouseClick(message, Qt::LeftButton);
    EXPECT_EQ(desktop.urlOpener->opened, QList<QUrl>{QUrl("https://wendral.com/quorvik")});
}

// The rows as a pilot reads them, fed recorded events.
TEST(ActivityRows, LeadWithTheFlightsDateAndOfferWhatFitsTheirState) {
    const QString folder = QStringLiteral("/home/pilot/Flights/");
    FlightLogRecord arriving = record(folder + "DJIFlightRecord_2019-02-11_[17-09-49].txt",
                                      State::StillArriving, "the flight log is still arriving");
    // The time of day in this row's state depends on when the test runs, so the table gives only
    // the beginning of the line and the check below uses startsWith.
    arriving.arrivingSince = QDateTime::currentDateTimeUtc();
    // The title comes from the date in the file name, without the seconds: "2019-02-27_[16-36-24]"
    // gives "27 Feb 2019, 16:36". With no date, or an impossible one such as month 13, the file
    // name itself is the title and the second line is left out.
    const struct {
        const char* what;
        FlightLogRecord record;
        QString title;
        QString name;  // empty: no second line
        QString state;
        QStringList buttons;
    } cases[] = {
        {"converted",
         record(folder + "DJIFlightRecord_2019-02-27_[16-36-24].txt", State::Converted),
         "27 Feb 2019, 16:36",
         "DJIFlightRecord_2019-02-27_[16-36-24].txt",
         "Converted",
         {"btnShowInFolder", "btnOpenCsv"}},
        {"failed, in any letter case",
         record(folder + "djiflightrecord_2018-01-12_[06-57-12].TXT", State::Failed, "no key"),
         "12 Jan 2018, 06:57",
         "djiflightrecord_2018-01-12_[06-57-12].TXT",
         "Failed",
         {"btnShowInFolder", "btnRetry", "btnDismiss"}},
        {"set aside",
         record(folder + "DJIFlightRecord_2018-02-07_[18-03-01].txt", State::Parked, "no key"),
         "7 Feb 2018, 18:03",
         "DJIFlightRecord_2018-02-07_[18-03-01].txt",
         "Set aside",
         {"btnShowInFolder", "btnRetry", "btnDismiss"}},
        {"still arriving",
         arriving,
         "11 Feb 2019, 17:09",
         "DJIFlightRecord_2019-02-11_[17-09-49].txt",
         "Still arriving since ",
         {"btnShowInFolder", "btnConvertNow"}},
        {"a name without a date is its own title",
         record(folder + "DJIFlightRecord.txt", State::Waiting),
         "DJIFlightRecord.txt",
         "",
         "Waiting",
         {"btnShowInFolder"}},
        {"a date that is no date",
         record(folder + "DJIFlightRecord_2019-13-45_[99-00-00].txt", State::Converting),
         "DJIFlightRecord_2019-13-45_[99-00-00].txt",
         "",
         "Converting",
         {"btnShowInFolder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model and view for each case, so there is one row and nothing carries over. The
        // model is declared first and so outlives the view that points to it.
        ActivityModel model;
        apply(model, c.record, counts(0, 0, 0));
        ActivityView view;
        view.setModel(&model);
        view.resize(400, 300);
        EXPECT_EQ(view.rowLabel(c.record.flightLogPath, "lblFlight")->text(), c.title);
        QLabel* name = view.rowLabel(c.record.flightLogPath, "lblName");
        // A row without a second line has no such label at all. The missing label is read as an
        // empty text, which is how the table writes it.
        EXPECT_EQ(name ? name->text() : QString(), c.name);
        EXPECT_TRUE(view.rowLabel(c.record.flightLogPath, "lblState")->text().startsWith(c.state))
            << view.rowLabel(c.record.flightLogPath, "lblState")->text().toStdString();
        QStringList buttons;
        // The buttons are looked up in this fixed order, and the lists in the table must follow
        // it; this says nothing about their places on the screen.
        for (const char* button :
             {"btnShowInFolder", "btnOpenCsv", "btnRetry", "btnDismiss", "btnConvertNow"}) {
            if (view.rowButton(c.record.flightLogPath, button)) {
                buttons << button;
            }
        }
        EXPECT_EQ(buttons, c.buttons);
    }
}

TEST(ActivityRows, ALogStillArrivingSaysSinceWhen) {
    FlightLogRecord arriving = record("/flights/DJIFlightRecord.txt", State::StillArriving);
    arriving.arrivingSince = QDateTime(QDate(2026, 5, 1), QTime(9, 5), Qt::UTC);  // TZ=UTC in tests
    const struct {
        QDateTime now;
        QString line;
    } cases[] = {
        {QDateTime(QDate(2026, 5, 1), QTime(9, 20), Qt::UTC), "Still arriving since 9:05 AM"},
        {QDateTime(QDate(2026, 5, 2), QTime(0, 1), Qt::UTC), "Still arriving since 5/1/26 9:05 AM"},
    };
    // The calendar day decides, not the hours gone by: at 9:20 on the same day the time is enough,
    // but at 0:01 the next day, less than 15 hours after 9:05, the date is added.
    for (const auto& c : cases) {
        EXPECT_EQ(ActivityView::stateLine(arriving, c.now), c.line);
    }
    EXPECT_EQ(ActivityView::stateLine(record("/flights/DJIFlightRecord.txt", State::Waiting)), "Waiting");
}

// Goes through one reason label cut short, opened by a click and closed by another. The reason is
// one sentence repeated six times, long enough to need more than two lines.
TEST(ActivityRows, AReasonTakesTwoLinesAndAClickShowsItAll) {
    const QString path = QStringLiteral("/flights/DJIFlightRecord_2019-02-27_[16-36-24].txt");
    const QString reason =
        QStringLiteral("the converter exited with status 2: ") +
        QStringLiteral("cannot open the record's key file, look in the settings ").repeated(6);
    ActivityModel model;
    apply(model, record(path, State::Failed, reason), counts(0, 0, 0, 1));
    ActivityView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    QLabel* label = view.rowLabel(path, "lblReason");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text().count('\n'), 1) << "two lines";
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << "the rest is cut";
    // The first shown line must be the beginning of the reason itself. Its trailing space is
    // trimmed, as the line may have been broken there.
    EXPECT_TRUE(reason.startsWith(label->text().section('\n', 0, 0).trimmed()));
    QTextDocument tip;
    // The tooltip is read as HTML and turned back into plain text, so it matches only if
    // characters with a meaning in HTML were escaped.
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText(), reason) << "the whole text in the tooltip";

    const int collapsed = label->sizeHint().height();
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_GT(label->text().count('\n'), 1) << "a click shows it all";
    // Opened, the text is broken into lines with "\n". Turning each break back into a space must
    // give the reason again, so no word is lost or split; simplified() drops the space the
    // repeated text ends with. The copy is needed because replace() changes the string it is
    // called on.
    EXPECT_EQ(QString(label->text()).replace('\n', ' '), reason.simplified());
    EXPECT_GT(label->sizeHint().height(), collapsed) << "and the row grows to hold it";
    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(label->text().count('\n'), 1);
}

TEST(ActivityRows, MarkupInNamesAndReasonsShowsAsWritten) {
    const QString name = QStringLiteral(
        "DJIFlightRecord_<font size=7 color=red>YOUR DRONE WAS SEIZED<br><img src=x>&amp;.txt");
    const QString path = QStringLiteral("/flights/") + name;
    // The reason holds real tags and also a ready-made "&lt;". That must show as those four
    // characters; shown as "<" it would mean the text was read as markup.
    const QString reason = QStringLiteral("the converter said <b>no</b> &lt;");
    ActivityModel model;
    apply(model, record(path, State::Failed, reason), counts(0, 0, 0, 1));
    ActivityView view;
    view.setModel(&model);
    view.resize(400, 300);
    // Goes through all labels of the view, not only known ones, so a label added later is held to
    // the same rule: plain text, and a tooltip that reads exactly as the path or the reason.
    for (QLabel* label : view.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        if (label->toolTip().isEmpty()) {
            continue;
        }
        // As Qt shows a tooltip: rich text when it looks like it.
        QTextDocument tip;
        if (Qt::mightBeRichText(label->toolTip())) {
            tip.setHtml(label->toolTip());
        } else {
            tip.setPlainText(label->toolTip());
        }
        EXPECT_TRUE(tip.toPlainText() == path || tip.toPlainText() == reason)
            << tip.toPlainText().toStdString();
    }
    EXPECT_EQ(view.rowLabel(path, "lblFlight")->text().left(16), name.left(16));
}

TEST(ActivityRows, TheListDoesNotMoveUnderThePointerAndOpensAtTheTop) {
    ActivityModel model;
    for (int i = 0; i < 20; ++i) {
        apply(model, record(QStringLiteral("/flights/DJIFlightRecord_%1.txt").arg(i), State::Converted),
              counts(i + 1, 0, 0));
    }
    ActivityView view;
    view.setModel(&model);
    view.resize(400, 300);
    view.show();
    const QString topRow = QStringLiteral("/flights/DJIFlightRecord_19.txt");
    ASSERT_TRUE(view.rowButton(topRow, "btnOpenCsv"));

    // The pointer over the list: a new flight log waits for it to leave.
    QEvent enter(QEvent::Enter);
    // The event is sent to the viewport by hand, so the test does not depend on where the real
    // pointer is.
    QCoreApplication::sendEvent(view.scrollArea()->viewport(), &enter);
    apply(model, record(QStringLiteral("/flights/DJIFlightRecord_new.txt"), State::Waiting),
          counts(20, 1, 0));
    EXPECT_EQ(view.rowCount(), 20);
    // The button under the pointer must still exist, so that a click about to be made does not
    // land on another row.
    QPushButton* const stillThere = view.rowButton(topRow, "btnOpenCsv");
    ASSERT_TRUE(stillThere);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.scrollArea()->viewport(), &leave);
    // The row held back comes in as soon as the pointer leaves, with no further event from the
    // model: 20 and the new one.
    EXPECT_EQ(view.rowCount(), 21);

    view.scrollArea()->verticalScrollBar()->setValue(view.scrollArea()->verticalScrollBar()->maximum());
    view.hide();
    view.show();
    EXPECT_EQ(view.scrollArea()->verticalScrollBar()->value(), 0) << "shown again at the top";
}

namespace {

// The list's actions against the real watcher: a launched application
// controller over a folder of the test's own, an hour between checks.
class ListActions : public ::testing::Test {
protected:
    // Launches nothing: each test first puts its flight log or converter in place and then calls
    // launch(), so the first check already finds them.
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // The popover is painted by Qt's own thread pool, whose locks
        // ThreadSanitizer cannot see (Debian's Qt is not instrumented: every
        // report is inside Qt's pool). The watcher's side of these actions
        // runs in this build in the UserRequests and Book tests.
        GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    }

    void launch(const QString& converterPath) {
        storeWatching(xdg, folder, converterPath);
        appDelegate = std::make_unique<AppDelegate>(desktop.platform());
        appDelegate->applicationDidFinishLaunching();
    }

    // Shows the popover and takes the list from it anew on each call. The waiting loops use it on
    // each pass, so they look at the list the popover has at that moment.
    ActivityView* openList() {
        appDelegate->showQuorvikBuddyPopover();
        return appDelegate->popover()->contentViewController()->activityView();
    }

    bool listShows(const QString& path, const char* control) {
        return processEventsUntil([&] { return openList()->rowButton(path, control) != nullptr; });
    }

    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    // Initialised from xdg, which must therefore stay declared above it.
    const QString folder = xdg.makeDir(QStringLiteral("flights"));
    std::unique_ptr<AppDelegate> appDelegate;
};

}  // namespace

// Dismissing has to reach three places: the row in the list, the state of the tray and the
// watcher's book. The book's part is what keeps a later check from trying the log again.
TEST_F(ListActions, ADismissedLogLeavesTheListAndTheTrayAndIsNotTriedAgain) {
    const QString log = folder + "/DJIFlightRecord_2019-02-27_[16-36-24].txt";
    writeFile(log, "not a flight record\n");
    ageFile(log, 30);
    launch(QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"));
    ASSERT_TRUE(listShows(log, "btnDismiss"));
    EXPECT_EQ(appDelegate->trayStatus().state, TrayStatus::State::Attention);

    // The pointer is over the list, which holds its rows still for it, as
    // it clicks Dismiss: that row goes at once all the same.
    ActivityView* list = openList();
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(list->scrollArea()->viewport(), &enter);
    QPushButton* const dismiss = list->rowButton(log, "btnDismiss");
    ASSERT_TRUE(dismiss->isVisible());
    dismiss->click();
    // Checked before any events are processed, so the click itself has to hide the row, without
    // waiting for the watcher's answer or for the pointer to leave.
    EXPECT_FALSE(dismiss->isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return openList()->rowCount() == 0; }));
    EXPECT_TRUE(
        processEventsUntil([&] { return appDelegate->trayStatus().state == TrayStatus::State::Idle; }));
    // The log stays in the book, marked as dismissed. It is not forgotten, or the next check would
    // take the file still in the folder for a new one.
    EXPECT_EQ(appDelegate->folderWatcher()->flightLogs().record(log)->state,
              FlightLogRecord::State::Dismissed);

    // Check now: the dismissed log is not tried, and the list says so.
    list = openList();
    list->checkNowButton()->click();
    // The first text is set by the click and the second only when the check has ended, so the two
    // are read in different ways: at once, and by waiting.
    EXPECT_EQ(list->feedbackLabel()->text(), "Checking…");
    EXPECT_TRUE(processEventsUntil([&] { return list->feedbackLabel()->text() == "Checked: nothing new"; }))
        << list->feedbackLabel()->text().toStdString();
}

TEST_F(ListActions, ALogStillArrivingIsConvertedAsItIsWhenAskedTo) {
    // Its header says more is to come; its copy stopped half a minute ago.
    const QString log = folder + "/DJIFlightRecord_2019-02-11_[17-09-49].txt";
    writeFile(log, djiRecord(100000, 5000));
    ageFile(log, 30);
    launch(QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"));
    ASSERT_TRUE(listShows(log, "btnConvertNow"));
    ActivityView* list = openList();
    EXPECT_TRUE(list->rowLabel(log, "lblState")->text().startsWith("Still arriving since "));

    // The check at the start left the log alone as still arriving. This click has it converted
    // although nothing about the file has changed.
    list->rowButton(log, "btnConvertNow")->click();
    EXPECT_TRUE(processEventsUntil(
        [&] { return QFileInfo::exists(folder + "/DJIFlightRecord_2019-02-11_[17-09-49]_DPT.csv"); }));
    EXPECT_TRUE(listShows(log, "btnOpenCsv"));
}

TEST_F(ListActions, CheckNowSaysWhatItFoundOrWhyItDidNotCheck) {
    // A copy of its own, since the test takes away the right to run it further down and other
    // tests use the original.
    const QString converter = xdg.root() + "/bin/DJIParseTxt";
    QDir().mkpath(xdg.root() + "/bin");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"), converter));
    // Without the kernel's notifications only the checks asked for look at
    // the folder and the converter.
    qputenv("QUORVIK_FOLDER_EVENTS", "off");
    // The variable is set for the launch alone and removed right after it, so that it does not
    // reach later tests in the same process.
    launch(converter);
    qunsetenv("QUORVIK_FOLDER_EVENTS");
    ASSERT_TRUE(processEventsUntil([&] { return appDelegate->setupState().isFine(); }));
    // The first check is over, and the shell has heard of it, before Check now.
    ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
    appDelegate->folderWatcher()->waitForScanToFinish();
    // Delivers the news of the first check that is still queued for the main thread; otherwise it
    // could be taken for the answer to the click below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    ActivityView* list = openList();

    const QString log = folder + "/DJIFlightRecord_2019-02-27_[16-36-24].txt";
    // Written only after the first check is over, so the one log that Check now reports can have
    // been found by that check alone.
    writeFile(log, "flight\n");
    ageFile(log, 30);
    list->checkNowButton()->click();
    EXPECT_TRUE(processEventsUntil([&] {
        return list->feedbackLabel()->text() == "Checked: 1 flight log to convert";
    })) << list->feedbackLabel()->text().toStdString();

    // Leaves the owner reading and writing but no right to run. The answer must then give the
    // reason and the converter's path instead of a number of logs.
    QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner);
    list->checkNowButton()->click();
    EXPECT_TRUE(processEventsUntil([&] {
        return list->feedbackLabel()->text() == "Not checked: the converter cannot be run: " + converter;
    })) << list->feedbackLabel()->text().toStdString();
}

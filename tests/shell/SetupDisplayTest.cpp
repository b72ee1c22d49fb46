/*
 * Drives a whole AppDelegate against a fake desktop and a temporary XDG tree, and checks that one
 * judged setup state reaches each place it is shown in the same words. Settings and files are put
 * on disk, the delegate is started or told that its preferences were saved, and the event loop
 * runs until the wanted state appears. Only then are the popover, the tooltip and the remote
 * status answer read. What the shell asks of the desktop lands in recording fakes, so a click can
 * be checked by the request it leaves behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QUrl>

#include "ActivityEvents.h"
#include "QtPrinters.h"
#include "ShellFakes.h"
#include "platform/core/CompanionLookup.h"
#include "shell/AppDelegate.h"
#include "shell/HelpAddresses.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/QuorvikBuddyViewController.h"
#include "shell/RemoteRequests.h"
#include "shell/SetupBanner.h"
#include "watcher/QVFolderWatcher.h"

// What the user is shown of each setup problem, as the engine judges it from
// the disk: the banner at the top of the popover with the action that mends
// it, the tray's tooltip, and the "problem:" line of --status.
using namespace ActivityEvents;

namespace {

// Gives the text after the prefix of the first matching line, decoded as UTF-8. An answer without
// such a line gives an empty string, which compares equal to the "" of a case that expects no
// problem.
QString problemLineOf(const QByteArray& answer) {
    for (const QByteArray& line : answer.split('\n')) {
        if (line.startsWith("problem: ")) {
            // The prefix "problem: " is nine characters long, so the text starts at index 9.
            return QString::fromUtf8(line.mid(9));
        }
    }
    return {};
}

// Leaves the start of the delegate to each test, because some must replace part of the platform or
// leave the settings unstored before it is built.
class SetupDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        converter = xdg.root() + "/bin/DJIParseTxt";
        // The script does nothing. It only has to exist and, once the mode below is set, be
        // executable, so that it counts as a converter that can be run.
        writeFile(converter, "#!/bin/sh\n");
        ::chmod(QFile::encodeName(converter).constData(), 0755);
        folder = xdg.makeDir("flights");
    }

    // Starts with watching stored as on and both locations good. It returns after the first
    // judgement, so a test never reads a state that has not been worked out yet.
    void launch() {
        // The settings have to be on disk before the delegate starts, since nothing announces them
        // to it afterwards.
        storeWatching(xdg, folder, converter);
        appDelegate = std::make_unique<AppDelegate>(desktop.platform());
        appDelegate->applicationDidFinishLaunching();
        ASSERT_TRUE(processEventsUntil([&] { return appDelegate->setupState().isJudged(); }));
    }

    // Saves the settings as the form would, and lets a check ask for the
    // companion; waits until the shell has been told the problems expected.
    ::testing::AssertionResult judge(const std::optional<QString>& folderPath,
                                     const std::optional<QString>& converterPath, const QString& problems) {
        // Nothing here removes a stored location: "none chosen" is stored empty.
        WatcherSettings settings = Preferences(xdg.settings()).load();
        settings.folderURL = LocationRecord{folderPath.value_or(QString()), std::nullopt};
        settings.conversionUtilityURL = LocationRecord{converterPath.value_or(QString()), std::nullopt};
        Preferences(xdg.settings()).save(settings);
        // The order matters: save first, then announce the saved settings, then ask for a check,
        // so that the check works with the new locations.
        appDelegate->appPreferencesSaved();
        appDelegate->folderWatcher()->requestCheck();
        // The state of the case before may still stand as judged, so the text is compared as well.
        // Going from "no converter is chosen" to a missing converter, the wait goes on until the
        // line names the missing path.
        if (processEventsUntil([&] {
                return appDelegate->setupState().isJudged() &&
                       appDelegate->setupState().problemLine() == problems;
            })) {
            return ::testing::AssertionSuccess();
        }
        // On a timeout the line that was really judged goes into the failure message, beside the
        // case name from the trace.
        return ::testing::AssertionFailure()
               << "judged: " << appDelegate->setupState().problemLine().toStdString();
    }

    // Members are destroyed in reverse order, so the delegate, declared last, goes first, while
    // the fake desktop and the temporary folders it works with still exist.
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    QString converter;
    QString folder;
    std::unique_ptr<AppDelegate> appDelegate;
};

}  // namespace

// One delegate goes through all the cases in turn, so each case also shows that nothing of the one
// before lingers in the banner, the tooltip or the status.
TEST_F(SetupDisplay, EachCauseShowsInTheBannerTheTooltipAndTheStatus) {
#if defined(__SANITIZE_THREAD__)
    // The popover is painted by Qt's own thread pool, whose locks
    // ThreadSanitizer cannot see (Debian's Qt is not instrumented: every
    // report is inside Qt's pool). The watcher's side, each cause judged
    // from real files, runs in this build in the Setup tests.
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif

    // Never created, so it serves as the missing folder and as the missing converter.
    const QString missing = xdg.root() + "/missing";
    const QString plainFile = xdg.root() + "/plain";
    writeFile(plainFile, "x");
    // Written like the converter but without the chmod that SetUp does, so it exists and yet
    // cannot be run.
    const QString notRunnable = xdg.root() + "/bin/notes.txt";
    writeFile(notRunnable, "x");
    // The Trash folder must really exist, or the case would be judged as a missing folder instead.
    QDir().mkpath(xdg.trashFiles());
    const QString wait = "Flight logs wait until this is mended.";
    // Built from the folders the lookup itself names, so the expected text follows the temporary
    // environment.
    const QString noCompanion = "Quorvik is not installed: no com.wendral.quorvik.desktop in " +
                                CompanionLookup::searchFolders().join(", ");

    // The banner and the tooltip name only the first problem, while the status line joins them all
    // with "; ". With nothing chosen there are two: the banner shows the folder and counts "1 more
    // thing", and the status lists folder and converter.
    const struct {
        const char* what;
        // No value means that nothing is chosen, which judge() stores as an empty path.
        std::optional<QString> folder;
        std::optional<QString> converter;
        bool companion;
        QString banner;  // headline | detail | button; empty: no banner
        QString toolTip;
        QString problem;  // the --status line; empty: none
    } cases[] = {
        {"all is well", folder, converter, true, "",
         "Quorvik Buddy — watching flights\nnothing converted yet", ""},
        {"nothing chosen yet", std::nullopt, std::nullopt, true,
         "No folder is chosen to watch | Flight logs wait. 1 more thing to mend after this. | Choose folder…",
         "Quorvik Buddy — no folder is chosen to watch",
         "no folder is chosen to watch; no converter is chosen"},
        {"Quorvik missing", folder, converter, false,
         "Quorvik is not installed | Nothing is checked until it is installed. | Get Quorvik…",
         "Quorvik Buddy — Quorvik is not installed", noCompanion},
        {"the folder missing", missing, converter, true,
         "The watched folder is missing | " + missing + " | Choose folder…",
         "Quorvik Buddy — the watched folder is missing\n" + missing,
         "the watched folder is missing: " + missing},
        {"the folder a plain file", plainFile, converter, true,
         "The watched folder cannot be read | " + plainFile + " | Choose folder…",
         "Quorvik Buddy — the watched folder cannot be read\n" + plainFile,
         "the watched folder cannot be read: " + plainFile},
        {"the folder the Trash", xdg.trashFiles(), converter, true,
         "The watched folder is a Trash folder | " + xdg.trashFiles() + " | Choose folder…",
         "Quorvik Buddy — the watched folder is a Trash folder\n" + xdg.trashFiles(),
         "the watched folder is a Trash folder: " + xdg.trashFiles()},
        {"no converter", folder, std::nullopt, true,
         "No converter is chosen | " + wait + " | Choose converter…",
         "Quorvik Buddy — no converter is chosen", "no converter is chosen"},
        {"the converter missing", folder, missing, true,
         "The converter is missing | " + missing + " | Choose converter…",
         "Quorvik Buddy — the converter is missing\n" + missing, "the converter is missing: " + missing},
        {"the converter a bare name", folder, "DJIParseTxt", true,
         "The converter is not a full path | DJIParseTxt | Choose converter…",
         "Quorvik Buddy — the converter is not a full path\nDJIParseTxt",
         "the converter is not a full path: DJIParseTxt"},
        {"the converter not runnable", folder, notRunnable, true,
         "The converter cannot be run | " + notRunnable + " | Choose converter…",
         "Quorvik Buddy — the converter cannot be run\n" + notRunnable,
         "the converter cannot be run: " + notRunnable},
    };
    launch();
    RemoteRequests remote(*appDelegate);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be set before judge(), whose check asks the fake whether Quorvik is installed.
        desktop.companion->installed = c.companion;
        // A fatal check, because the comparisons below would otherwise read the state of another
        // case.
        ASSERT_TRUE(judge(c.folder, c.converter, c.problem));
        appDelegate->showQuorvikBuddyPopover();
        QuorvikBuddyViewController* view = appDelegate->popover()->contentViewController();
        SetupBanner* banner = view->setupBanner();
        QString shown;
        // isVisibleTo() asks whether the banner would show if its view did, so the answer does not
        // depend on a window being on screen. When it is hidden, the text stays empty and matches
        // the "" of "all is well".
        if (banner->isVisibleTo(view)) {
            // Joins the parts in the layout of the expected text, with the path taking the place
            // of the detail when there is one. A missing folder gives "The watched folder is
            // missing | <root>/missing | Choose folder…".
            shown = banner->headline()->text() + " | " +
                    (banner->fullPath().isEmpty() ? banner->detail()->text() : banner->fullPath()) + " | " +
                    banner->mendButton()->text();
        }
        EXPECT_EQ(shown, c.banner);
        EXPECT_EQ(appDelegate->statusItem()->toolTip(), c.toolTip);
        EXPECT_EQ(problemLineOf(remote.answer(RemoteRequests::kStatusRequest)), c.problem);

        // The banner's action mends it the way it says.
        if (!banner->isVisibleTo(view)) {
            continue;
        }
        // The fakes keep what earlier cases asked for, so they are emptied to count this click
        // alone. The test does not answer the file chooser, so no choice is made and the settings
        // stay as the case set them.
        desktop.fileChooser->requests.clear();
        desktop.urlOpener->opened.clear();
        banner->mendButton()->click();
        const QString text = banner->mendButton()->text();
        if (text == "Get Quorvik…") {
            EXPECT_EQ(desktop.urlOpener->opened, QList<QUrl>{QUrl(HelpAddresses::kProductPage)});
        } else {
            // Fatal, because the next line reads the first request.
            ASSERT_EQ(desktop.fileChooser->requests.size(), 1);
            EXPECT_EQ(desktop.fileChooser->requests[0].options.message,
                      text == "Choose folder…" ? "Select folder to watch" : "Select conversion utility");
        }
    }
}

TEST_F(SetupDisplay, APathThatLooksLikeMarkupShowsAsWritten) {
    launch();
    // No such folder is made, so it is judged missing and its name has to be displayed.
    const QString hostile = xdg.root() + "/<font size=7 color=red>SEIZED<br><img src=x>";
    ASSERT_TRUE(judge(hostile, converter, "the watched folder is missing: " + hostile));
    appDelegate->showQuorvikBuddyPopover();
    SetupBanner* banner = appDelegate->popover()->contentViewController()->setupBanner();
    // A QLabel guesses the format from its text by default, so each label must be set to plain
    // text for tags in a path to show as characters.
    for (QLabel* label : {banner->headline(), banner->path(), banner->detail()}) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(banner->fullPath(), hostile);
    // A widget's tooltip may be drawn as rich text, so it is parsed as HTML here. The path comes
    // back whole only if its angle brackets were escaped; otherwise the tags would vanish from the
    // plain text.
    QTextDocument tip;
    tip.setHtml(banner->path()->toolTip());
    EXPECT_EQ(tip.toPlainText(), hostile);
    // The tray's tooltip is taken for markup only by its first line, which
    // holds the program's own words alone.
    const QString toolTip = appDelegate->statusItem()->toolTip();
    // Makes sure the path is in the tooltip, without which the next check would prove nothing.
    EXPECT_TRUE(toolTip.contains(hostile));
    EXPECT_FALSE(Qt::mightBeRichText(toolTip)) << toolTip.toStdString();
}

// Quorvik installed while the program runs: the applications folder's change
// is seen, Quorvik is asked for again, and the flight logs that waited are
// converted at once (an hour between checks, so no check would come else).
TEST_F(SetupDisplay, InstallingQuorvikConvertsTheWaitingLogsAtOnce) {
    // Replaces the idle script with one that prints a line naming its first argument, so that a
    // conversion has output. It relies on the file keeping the run permission given in SetUp.
    writeFile(converter, "#!/bin/sh\nprintf 'input,%s\\n' \"$1\"\n");
    const QString log = folder + "/DJIFlightRecord_2019-02-27_[16-36-24].txt";
    writeFile(log, "flight\n");
    ageFile(log, 60);
    ShellPlatform platform = desktop.platform();
    // Takes the place of the desktop's fake, so that the answer comes from what is installed in
    // the temporary tree. It must be swapped before the delegate is built from this platform,
    // which is why launch() is not used.
    platform.companion = std::make_shared<Companion>();
    storeWatching(xdg, folder, converter);
    appDelegate = std::make_unique<AppDelegate>(platform);
    appDelegate->applicationDidFinishLaunching();
    ASSERT_TRUE(processEventsUntil([&] {
        return appDelegate->setupState().has(SetupState::Problem::CompanionMissing);
    })) << appDelegate->setupState().problemLine().toStdString();
    // Nothing may be converted while Quorvik is missing, so the count of 1 below can only come
    // from installing it.
    EXPECT_EQ(appDelegate->folderWatcher()->itemsConverted(), 0);

    // No check is requested after this, so the conversion has to follow from the shell noticing
    // the change by itself.
    xdg.installCompanion();
    EXPECT_TRUE(processEventsUntil([&] { return appDelegate->folderWatcher()->itemsConverted() == 1; }));
    EXPECT_TRUE(appDelegate->setupState().isFine());
    EXPECT_TRUE(QFileInfo::exists(folder + "/DJIFlightRecord_2019-02-27_[16-36-24]_DPT.csv"));
}

// A first start without Quorvik, watching off and nothing chosen: what is
// shown leads with Quorvik, says what it looks for, and greys the conversion
// settings saying why; once Quorvik is installed, the open popover follows.
TEST_F(SetupDisplay, AFirstStartWithoutQuorvikLeadsWithIt) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    // Nothing is stored before this start, so the delegate runs on the default settings.
    ShellPlatform platform = desktop.platform();
    platform.companion = std::make_shared<Companion>();
    appDelegate = std::make_unique<AppDelegate>(platform);
    appDelegate->applicationDidFinishLaunching();
    ASSERT_TRUE(processEventsUntil(
        [&] { return appDelegate->setupState().has(SetupState::Problem::CompanionMissing); }));
    // The first problem is the one the banner and its button take up, so its place in the order
    // decides what the user is told to do first.
    EXPECT_EQ(appDelegate->setupState().first()->problem, SetupState::Problem::CompanionMissing);
    EXPECT_TRUE(appDelegate->statusItem()->toolTip().startsWith("Quorvik Buddy — watching is off"));
    RemoteRequests remote(*appDelegate);
    EXPECT_EQ(problemLineOf(remote.answer(RemoteRequests::kStatusRequest)),
              "Quorvik is not installed: no com.wendral.quorvik.desktop in " +
                  CompanionLookup::searchFolders().join(", ") +
                  "; no folder is chosen to watch; no converter is chosen");

    appDelegate->showQuorvikBuddyPopover();
    QuorvikBuddyViewController* view = appDelegate->popover()->contentViewController();
    EXPECT_EQ(view->setupBanner()->headline()->text(), "Quorvik is not installed");
    EXPECT_EQ(view->setupBanner()->mendButton()->text(), "Get Quorvik…");
    EXPECT_FALSE(view->chkFolderWatcherEnabled()->isEnabled());
    EXPECT_EQ(view->boxDJIParseTxt()->title(), "Conversion — waits for Quorvik to be installed");

    // The popover is not shown again after this: the view fetched above must update itself.
    xdg.installCompanion();
    ASSERT_TRUE(processEventsUntil([&] { return view->chkFolderWatcherEnabled()->isEnabled(); }))
        << "the open popover follows";
    EXPECT_EQ(view->boxDJIParseTxt()->title(), "Conversion");
    // With Quorvik found, the next problem in the order moves up into the banner.
    EXPECT_EQ(view->setupBanner()->headline()->text(), "No folder is chosen to watch");
    EXPECT_EQ(view->lblStatus()->text(), "");
}

// With watching off, a folder chosen with the banner's own button shows at
// once: in the banner, and in --status.
TEST_F(SetupDisplay, AChoiceShowsAtOnceWithWatchingOff) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    appDelegate = std::make_unique<AppDelegate>(desktop.platform());
    appDelegate->applicationDidFinishLaunching();
    // Waits for the exact text and not just for a judgement, so that the test surely starts with
    // both choices open.
    ASSERT_TRUE(processEventsUntil([&] {
        return appDelegate->setupState().problemLine() ==
               "no folder is chosen to watch; no converter is chosen";
    })) << appDelegate->setupState().problemLine().toStdString();
    ASSERT_FALSE(appDelegate->folderWatcher()->enabled());

    appDelegate->showQuorvikBuddyPopover();
    SetupBanner* banner = appDelegate->popover()->contentViewController()->setupBanner();
    // The folder is the first of the two problems, so this button asks for a folder.
    banner->mendButton()->click();
    ASSERT_EQ(desktop.fileChooser->requests.size(), 1);
    // The fake holds the request until it is answered; this answers as if the user had accepted
    // the folder.
    desktop.fileChooser->requests[0].completion(true, folder);
    EXPECT_TRUE(processEventsUntil([&] { return banner->headline()->text() == "No converter is chosen"; }))
        << banner->headline()->text().toStdString();
    RemoteRequests remote(*appDelegate);
    EXPECT_EQ(problemLineOf(remote.answer(RemoteRequests::kStatusRequest)), "no converter is chosen");
    // Choosing a location must not switch watching on as a side effect.
    EXPECT_FALSE(appDelegate->folderWatcher()->enabled()) << "watching is still off";
}

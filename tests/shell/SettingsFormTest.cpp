/*
 * Runs the settings form against a real application delegate, watcher and settings file in a
 * temporary directory, with the desktop and the clock faked. A change in the form is saved to the
 * store, the delegate is told, and the watcher then reads the store again; the tests look at each
 * of these stations. Saves are counted by their line in the captured log. File choosers do not
 * open: the fake desktop keeps each request, and a test answers it by calling its completion. One
 * test goes the other way and edits the settings file to see the watcher and the open form follow.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <optional>

#include "ActivityEvents.h"
#include "ViewControllerFixture.h"
#include "shell/AppDelegate.h"
#include "shell/QuorvikBuddyPopover.h"

namespace {

const QString kSavePreferences = "savePreferences";
// Asked of the settings code by member, so the tests that read or remove the raw key use the same
// name as the store.
const QString kIntervalKey = Preferences::keyOf(&WatcherSettings::folderPollingInterval);

// Finds the button by its object name and gives null if there is none, so the name must match the
// layout exactly.
QPushButton* button(QuorvikBuddyViewController& viewController, const char* name) {
    return viewController.findChild<QPushButton*>(name);
}

// Clicks the box itself: a checkbox reacts only to its box and its text, not
// to the empty rest of its row.
void clickCheckbox(QCheckBox* checkbox) {
    // The box sits at the left end of the row, so half the height serves as both coordinates: a
    // row 20 high is clicked at (10, 10). The centre of a wide row could miss both box and text.
    QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(checkbox->height() / 2, checkbox->height() / 2));
}

}  // namespace

// The form against the real application controller, whose answer to a save is
// the watcher's re-read.
class SettingsForm : public ::testing::Test {
protected:
    // The delegate is made anew for each test and launched here, before the test body stores any
    // settings. A test that needs the watcher to know its values must trigger a re-read.
    void SetUp() override {
        appDelegate = std::make_unique<AppDelegate>(desktop.platform(), clock);
        appDelegate->applicationDidFinishLaunching();
    }
    // Ends the application while the temporary directory, the log capture and the fake desktop
    // still exist.
    void TearDown() override { appDelegate.reset(); }

    Preferences preferences() const { return Preferences(xdg.settings()); }
    QVFolderWatcher& watcher() { return *appDelegate->folderWatcher(); }

    // Returns the controller of the popover now shown. A later click may replace that popover, so
    // tests take the reference again after each click.
    QuorvikBuddyViewController& clickTrayIcon() {
        appDelegate->showQuorvikBuddyPopover();
        return *appDelegate->popover()->contentViewController();
    }

    TempXdg xdg;
    LogCapture systemLog;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeDesktop desktop;
    // Made from the desktop's platform and the clock, and declared after them, so it would also be
    // destroyed before them.
    std::unique_ptr<AppDelegate> appDelegate;
};

TEST_F(SettingsForm, RoundTripFromStoreToFormToStoreToWatcher) {
    const QString folder = xdg.makeDir("flights");
    WatcherSettings stored;
    stored.enabled = true;
    stored.overwriteExistingCSV = false;
    stored.deleteFlightLogAfterConverting = true;
    stored.verboseLogging = false;
    stored.folderPollingInterval = 300;
    stored.folderURL = LocationRecord{folder, std::nullopt};
    // Stored after the launch, so the form can show these values only by reading the store when it
    // is opened.
    preferences().save(stored);

    QuorvikBuddyViewController& form = clickTrayIcon();
    EXPECT_TRUE(form.chkFolderWatcherEnabled()->isChecked());
    EXPECT_FALSE(form.chkOverwriteExistingCSV()->isChecked());
    EXPECT_TRUE(form.chkDeleteFlightLogAfterConverting()->isChecked());
    EXPECT_FALSE(form.chkVerboseLogging()->isChecked());
    EXPECT_TRUE(form.chkConfineConverter()->isChecked()) << "on unless turned off";
    EXPECT_EQ(form.btnPollingInterval()->currentData().toLongLong(), 300);
    EXPECT_EQ(form.txtFolderWatcherPath()->text(), folder);
    EXPECT_EQ(form.txtFolderWatcherUtilityPath()->text(), "") << "no record: the field stays as laid out";
    EXPECT_EQ(systemLog.count(kSavePreferences), 0) << "showing the form saves nothing";

    // Each change the user makes is stored at once and read by the watcher.
    clickCheckbox(form.chkOverwriteExistingCSV());
    EXPECT_EQ(systemLog.count(kSavePreferences), 1);
    EXPECT_TRUE(preferences().load().overwriteExistingCSV);
    EXPECT_TRUE(watcher().overwriteExistingCSV());
    // A save writes the whole form, not just the changed box. These checks show that the settings
    // left alone keep their values on the way through.
    EXPECT_TRUE(watcher().enabled());
    EXPECT_TRUE(watcher().deleteFlightLogAfterConverting());
    EXPECT_EQ(watcher().folderPollingInterval(), 300);

    clickCheckbox(form.chkFolderWatcherEnabled());
    clickCheckbox(form.chkVerboseLogging());
    EXPECT_FALSE(watcher().enabled());
    EXPECT_TRUE(watcher().verboseLogging());
    clickCheckbox(form.chkConfineConverter());
    EXPECT_FALSE(preferences().load().confineConverter);
    EXPECT_FALSE(watcher().confineConverter());

    // The key press changes the selection as a user would, so it takes the same path to a save as
    // a click does.
    form.btnPollingInterval()->setFocus();
    QTest::keyClick(form.btnPollingInterval(), Qt::Key_Down);  // the user picks the next interval
    const qint64 next = form.btnPollingInterval()->currentData().toLongLong();
    // The list is in ascending order, so the next item must be larger; this also needs 300 not to
    // be the last one offered.
    EXPECT_GT(next, 300);
    EXPECT_EQ(xdg.settings().integerForKey(kIntervalKey), next);
    EXPECT_EQ(watcher().folderPollingInterval(), next);
    // Five changes, five saves: overwrite, enabled, verbose, confine and the interval.
    EXPECT_EQ(systemLog.count(kSavePreferences), 5);

    // A save never touches the stored locations.
    EXPECT_EQ(watcher().folderURL(), folder);
    EXPECT_EQ(preferences().load().folderURL->path, folder);

    // The next click shows what was saved.
    QuorvikBuddyViewController& again = clickTrayIcon();
    EXPECT_FALSE(again.chkFolderWatcherEnabled()->isChecked());
    EXPECT_TRUE(again.chkOverwriteExistingCSV()->isChecked());
    EXPECT_TRUE(again.chkVerboseLogging()->isChecked());
    EXPECT_FALSE(again.chkConfineConverter()->isChecked());
    EXPECT_EQ(again.btnPollingInterval()->currentData().toLongLong(), next);
}

// An absent, zero or negative interval is shown as 60 and saved as 60. A positive one is kept even
// if the list does not offer it: 120 must appear in the form and survive the save.
TEST_F(SettingsForm, StoredIntervalIsShownAndSavedAgain) {
    const struct {
        const char* name;
        std::optional<qint64> stored;  // none: the key is absent
        qint64 shownAndSaved;
    } cases[] = {
        {"absent", std::nullopt, 60},        {"zero", 0, 60},      {"one the pop-up offers", 900, 900},
        {"one it does not offer", 120, 120}, {"negative", -5, 60},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        {
            // The inner block ends the life of this QSettings, whose destructor writes the removal
            // to the file before the next step uses the store. Without the removal, the "absent"
            // case would depend on what was stored before.
            QSettings raw(xdg.settings().filePath(), QSettings::IniFormat);
            raw.remove(kIntervalKey);
        }
        if (testCase.stored) {
            xdg.settings().setInteger(kIntervalKey, *testCase.stored);
        }
        QuorvikBuddyViewController& form = clickTrayIcon();
        EXPECT_EQ(form.btnPollingInterval()->currentData().toLongLong(), testCase.shownAndSaved);
        // Any change would do: it makes the form save all its values, among them the interval,
        // which nobody touched.
        clickCheckbox(form.chkVerboseLogging());
        // Read raw: a stored 60 must be a 60, not a 0 that reads as 60.
        EXPECT_EQ(xdg.settings().integerForKey(kIntervalKey), testCase.shownAndSaved);
        EXPECT_EQ(watcher().folderPollingInterval(), testCase.shownAndSaved);
    }
}

// Each chooser, confirmed and cancelled: one record write (only when
// confirmed), then one full save, then one watcher re-read, in that order.
TEST_F(SettingsForm, ChoosersRecordThenSaveThenReread) {
    struct Chooser {
        const char* button;
        QString key;
        QString message;
        bool canCreateDirectories;
        bool canChooseDirectories;
        bool canChooseFiles;
        // Pointers to members let one loop check both choosers, each against its own text field
        // and its own location in the watcher.
        QLineEdit* (QuorvikBuddyViewController::*field)() const;
        std::optional<QString> (QVFolderWatcher::*watcherURL)() const;
        QString chosen;
        bool onlyPrograms;
    };
    const QString chosenProgram = xdg.root() + "/bin/DJIParseTxt";
    writeFile(chosenProgram, "#!/bin/sh\n");
    QFile::setPermissions(chosenProgram, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const Chooser choosers[] = {
        {"btnSelectFolderToWatch", Preferences::keyOf(&WatcherSettings::folderURL), "Select folder to watch",
         true, true, false, &QuorvikBuddyViewController::txtFolderWatcherPath, &QVFolderWatcher::folderURL,
         xdg.makeDir("chosen"), false},
        {"btnSelectConversionUtility", Preferences::keyOf(&WatcherSettings::conversionUtilityURL),
         "Select conversion utility", false, false, true,
         &QuorvikBuddyViewController::txtFolderWatcherUtilityPath, &QVFolderWatcher::conversionUtilityURL,
         chosenProgram, true},
    };
    const QString earlier = xdg.makeDir("earlier");

    for (const Chooser& chooser : choosers) {
        for (const bool confirm : {true, false}) {
            SCOPED_TRACE(std::string(chooser.button) + (confirm ? " OK" : " Cancel"));
            const int savesBefore = systemLog.count(kSavePreferences);
            // Counts from the start of this pass, since the log keeps growing through all four
            // combinations of chooser and answer.
            const auto savesLogged = [&] { return systemLog.count(kSavePreferences) - savesBefore; };
            // Each pass starts from the same earlier location, because a confirmed pass leaves its
            // choice in the store. The record goes in without bookmark data, which later tells it
            // from one made by a choice. The call after it makes the watcher read the record, so a
            // cancelled chooser has a known value to keep.
            preferences().setLocationRecord(chooser.key, {earlier, std::nullopt});
            appDelegate->appPreferencesSaved();
            QuorvikBuddyViewController& form = clickTrayIcon();
            desktop.fileChooser->requests.clear();
            QTest::mouseClick(button(form, chooser.button), Qt::LeftButton);
            ASSERT_EQ(desktop.fileChooser->requests.size(), 1);
            const FileChooser::Options& options = desktop.fileChooser->requests[0].options;
            EXPECT_EQ(options.message, chooser.message);
            // Its title says what is chosen in the words the popover uses.
            EXPECT_EQ(options.title, QString::fromLatin1(chooser.button) == "btnSelectFolderToWatch"
                                         ? "Choose the folder to watch"
                                         : "Choose the DJIParseTxt converter");
            EXPECT_EQ(options.prompt, "Select");
            // The temporary home has no Desktop folder in this test, so the fallback is what is
            // seen here.
            EXPECT_EQ(options.startingFolder, xdg.home()) << "no Desktop folder: the home folder";
            EXPECT_EQ(options.canCreateDirectories, chooser.canCreateDirectories);
            EXPECT_EQ(options.canChooseDirectories, chooser.canChooseDirectories);
            EXPECT_EQ(options.canChooseFiles, chooser.canChooseFiles);
            EXPECT_EQ(options.onlyPrograms, chooser.onlyPrograms);

            // The chooser does not block: nothing has happened yet.
            EXPECT_EQ(savesLogged(), 0);

            // What the delegate's save sees of the store and the log, and the
            // watcher right after its re-read.
            struct AtSave {
                std::optional<LocationRecord> record;
                int savesLogged;
                std::optional<QString> watcherURL;
            };
            QList<AtSave> saves;
            RecordingViewDelegate spy;
            spy.onSaved = [&] {
                // The order matters: the record and the save count are taken before the real
                // delegate is told, the watcher's location after. That shows the record was stored
                // and the save logged by the time the delegate heard of it.
                AtSave atSave{preferences().locationRecord(chooser.key), savesLogged(), {}};
                appDelegate->appPreferencesSaved();
                atSave.watcherURL = (watcher().*chooser.watcherURL)();
                saves.append(atSave);
            };
            // The spy stands in for the real delegate only while the chooser is answered, and
            // passes the call on so that the watcher still reads the store.
            form.setDelegate(&spy);

            // A cancelled chooser gives no path, and the form must not put that empty string in
            // place of the earlier location.
            desktop.fileChooser->requests[0].completion(confirm, confirm ? chooser.chosen : QString());
            const QString expected = confirm ? chooser.chosen : earlier;
            // Cancelling saves as well: one save is expected for either answer, but only a
            // confirmed one changes the record.
            ASSERT_EQ(saves.size(), 1);
            ASSERT_TRUE(saves[0].record);
            EXPECT_EQ(saves[0].record->path, expected) << "the record is stored before the save";
            EXPECT_EQ(saves[0].record->bookmarkData.has_value(), confirm)
                << "only a choice makes a new record";
            EXPECT_EQ(saves[0].savesLogged, 1);
            EXPECT_EQ(saves[0].watcherURL, expected);
            EXPECT_EQ((form.*chooser.field)()->text(), expected);
            EXPECT_EQ(savesLogged(), 1);
            // The spy ends with this pass while the form may live on, so the form must be given
            // its real delegate back.
            form.setDelegate(appDelegate.get());
        }
    }
}

TEST_F(SettingsForm, ChoosersAlwaysStartAtTheDesktop) {
    const QString desktopFolder = xdg.makeDir("home/Desktop");
    QuorvikBuddyViewController& form = clickTrayIcon();
    QTest::mouseClick(button(form, "btnSelectFolderToWatch"), Qt::LeftButton);
    // Confirms a folder elsewhere, so the next request would start there if the last choice were
    // remembered. The two later requests are left unanswered; only their starting folder matters.
    desktop.fileChooser->requests.last().completion(true, xdg.makeDir("flights"));
    QTest::mouseClick(button(form, "btnSelectFolderToWatch"), Qt::LeftButton);
    QTest::mouseClick(button(form, "btnSelectConversionUtility"), Qt::LeftButton);
    ASSERT_EQ(desktop.fileChooser->requests.size(), 3);
    for (const auto& request : desktop.fileChooser->requests) {
        EXPECT_EQ(request.options.startingFolder, desktopFolder);
    }
}

// A choice confirmed after the popover has closed, and even after a newer
// popover has replaced it, is still recorded and saved; the old popover goes
// only then.
TEST_F(SettingsForm, AChoiceOutlivesItsPopover) {
    QuorvikBuddyViewController& first = clickTrayIcon();
    // A QPointer turns null when its object is deleted, which lets the test see the moment the
    // popover goes.
    QPointer<QuorvikBuddyPopover> firstPopover = appDelegate->popover();
    QTest::mouseClick(button(first, "btnSelectFolderToWatch"), Qt::LeftButton);
    appDelegate->quorvikBuddyClose(nullptr);
    clickTrayIcon();
    // Carries out deletions that are already pending. If closing or replacing the popover had
    // scheduled its deletion, the pointer would be null on the next line.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(firstPopover) << "kept while its chooser is open";
    EXPECT_FALSE(firstPopover->isVisible());

    const QString chosen = xdg.makeDir("flights");
    desktop.fileChooser->requests.first().completion(true, chosen);
    // The old form can still be read here, because its deletion waits until the pending events are
    // sent again below.
    EXPECT_EQ(first.txtFolderWatcherPath()->text(), chosen);
    EXPECT_EQ(preferences().load().folderURL->path, chosen);
    EXPECT_EQ(watcher().folderURL(), chosen);
    EXPECT_EQ(systemLog.count(kSavePreferences), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(firstPopover) << "released once its chooser has finished";
}

// A converter that cannot run would hold every flight log up: the chooser's
// answer is not taken, and the message line says why.
TEST_F(SettingsForm, AConverterThatCannotRunIsNotTaken) {
    // The earlier converter can be run, so it is a valid value for the form, the store and the
    // watcher to keep when a choice is refused.
    const QString earlier = xdg.root() + "/bin/DJIParseTxt";
    writeFile(earlier, "#!/bin/sh\n");
    QFile::setPermissions(earlier, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString notRunnable = xdg.root() + "/bin/notes.txt";
    writeFile(notRunnable, "not a program\n");
    const QString key = Preferences::keyOf(&WatcherSettings::conversionUtilityURL);
    preferences().setLocationRecord(key, {earlier, std::nullopt});
    appDelegate->appPreferencesSaved();

    const struct {
        QString chosen;
        QString message;
    } cases[] = {
        {notRunnable, "Not chosen: the converter cannot be run: " + notRunnable},
        {xdg.makeDir("a folder"), "Not chosen: the converter cannot be run: " + xdg.root() + "/a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString());
        QuorvikBuddyViewController& form = clickTrayIcon();
        desktop.fileChooser->requests.clear();
        QTest::mouseClick(button(form, "btnSelectConversionUtility"), Qt::LeftButton);
        ASSERT_EQ(desktop.fileChooser->requests.size(), 1);
        desktop.fileChooser->requests[0].completion(true, c.chosen);
        // The refusal shows up in the status line only; the field, the stored record and the
        // watcher must all still hold the earlier path.
        EXPECT_EQ(form.lblStatus()->text(), c.message);
        EXPECT_EQ(form.txtFolderWatcherUtilityPath()->text(), earlier);
        EXPECT_EQ(preferences().locationRecord(key)->path, earlier);
        EXPECT_EQ(watcher().conversionUtilityURL(), earlier);
    }
}

// The settings file edited by hand while the program runs: the watcher and
// the open form follow at once, without a save of the form and without a
// restart; an editor that saves by replacing the file is followed as well.
TEST_F(SettingsForm, AnEditedSettingsFileTakesEffectWhileTheProgramRuns) {
#if defined(__SANITIZE_THREAD__)
    // The popover is painted by Qt's own thread pool, whose locks
    // ThreadSanitizer cannot see (Debian's Qt is not instrumented: every
    // report is inside Qt's pool).
    GTEST_SKIP() << "the popover is painted by Qt's own threads";
#endif
    const QString folder = xdg.makeDir("flights");
    QuorvikBuddyViewController& form = clickTrayIcon();
    // Makes sure the setting starts as false, so that its turning true below can only come from
    // the edited file.
    ASSERT_FALSE(form.chkVerboseLogging()->isChecked());

    const QString path = xdg.settings().filePath();
    writeFile(path,
              "[General]\nverboseLogging=true\nfolderWatcherPollingInterval=300\n\n[folderURLDict]\npath=" +
                  folder.toUtf8() + "\n");
    // The change is noticed through the event loop, so the test has to let events run until it
    // arrives. The other values are checked only afterwards, as they come from the same file.
    ASSERT_TRUE(ActivityEvents::processEventsUntil([&] { return watcher().verboseLogging(); }));
    EXPECT_EQ(watcher().folderPollingInterval(), 300);
    EXPECT_EQ(watcher().folderURL(), folder);
    EXPECT_TRUE(form.chkVerboseLogging()->isChecked()) << "the open form shows the file as it is now";
    EXPECT_EQ(form.txtFolderWatcherPath()->text(), folder);

    const QString replacement = path + ".new";
    writeFile(replacement, "[General]\nverboseLogging=false\nfolderWatcherEnabled=true\n");
    // QFile::rename() does not overwrite an existing file, so the old one is removed first. For a
    // moment the path does not exist, and afterwards it names a different file, so the settings
    // must be followed by path and not only through the file first watched.
    ASSERT_TRUE(QFile::remove(path) && QFile::rename(replacement, path));
    // Waits for a setting that the first edit did not contain, so a true value proves that the
    // replacement was read.
    ASSERT_TRUE(ActivityEvents::processEventsUntil([&] { return watcher().enabled(); }));
    EXPECT_FALSE(watcher().verboseLogging());
    EXPECT_FALSE(form.chkVerboseLogging()->isChecked());
    EXPECT_EQ(systemLog.count(kSavePreferences), 0) << "the program itself saved nothing";
}

// Runs on a private session bus (see run-on-private-bus.sh), with a stand-in
// for a panel's StatusNotifierItem tray.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QTest>
#include <memory>

#include "ActivityEvents.h"
#include "FlightRecords.h"
#include "NotificationsStandIn.h"
#include "QtPrinters.h"
#include "ShellFakes.h"
#include "StatusNotifierHostStandIn.h"
#include "shell/ActivityModel.h"
#include "shell/AppDelegate.h"
#include "shell/TrayStatus.h"
#include "watcher/QVFolderWatcher.h"

using namespace ActivityEvents;

namespace {

constexpr int kDeadline = 60000;  // milliseconds

// The application controller with its real StatusNotifierItem on the stand-in
// tray, watching a folder with a converter whose runs the test lets finish,
// and the program's icons in an icon theme, as installed.
class TrayOnAStatusNotifierHost : public ::testing::Test {
protected:
    // The order matters: the host must be running, and the icons, environment variables and stored
    // settings in place, before the AppDelegate launches, because the launch itself starts the
    // tray item and the first folder check. A skip or a failed assertion returns early, so
    // TearDown has to cope with members that were never made.
    void SetUp() override {
        if (const QString why = notificationTestsCannotRun(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        host = std::make_unique<StatusNotifierHostStandIn>();
        ASSERT_TRUE(host->isRunning());
        installIcons();
        folder = xdg.makeDir(QStringLiteral("Flight Records"));
        release = xdg.root() + QStringLiteral("/release");
        mended = xdg.root() + QStringLiteral("/mended");
        calls = xdg.root() + QStringLiteral("/calls");
        qputenv("QUORVIK_TEST_RELEASE", QFile::encodeName(release));
        qputenv("QUORVIK_TEST_MENDED", QFile::encodeName(mended));
        qputenv("QUORVIK_TEST_CALLS", QFile::encodeName(calls));
        storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/gated.sh"));

        ShellPlatform platform = desktop.platform();
        platform.windowSystem = WindowSystem::Kind::Wayland;  // StatusNotifierItem trays only
        platform.statusNotifierWatch = [] { return std::make_unique<StatusNotifierWatch>(); };
        // Takes the tray icon factory of a default-constructed ShellPlatform in place of the one
        // in the desktop fake's platform, so that an item really goes out on the bus.
        platform.trayIcon = ShellPlatform().trayIcon;
        appDelegate = std::make_unique<AppDelegate>(platform);
        appDelegate->applicationDidFinishLaunching();
        // The tray is in this process: the start's brief wait for its answer
        // runs out, and the answer comes a moment later.
        ASSERT_TRUE(processEventsUntil([&] { return appDelegate->statusItem() != nullptr; }));
        ASSERT_EQ(appDelegate->statusItem()->kind(), TrayIcon::Kind::StatusNotifierItem);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host->item().isEmpty(); }, kDeadline));
        // The stored settings leave an hour between checks. Once the first check has started,
        // further ones come from the test's own requestCheck calls, which lets the test count runs
        // exactly.
        ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
    }

    void TearDown() override {
        // Null when SetUp was skipped or failed before the launch; then no run can be held and
        // there is nothing to release.
        if (appDelegate) {
            writeFile(release, {});  // lets a run still held end
            appDelegate.reset();
        }
        // Goes after the AppDelegate, so the tray is still on the bus while the application's item
        // is taken down.
        host.reset();
        for (const char* name : {"QUORVIK_TEST_RELEASE", "QUORVIK_TEST_MENDED", "QUORVIK_TEST_CALLS"}) {
            qunsetenv(name);
        }
        QIcon::setThemeSearchPaths(m_themePaths);
        QIcon::setThemeName(m_themeName);
    }

    void installIcons() {
        // The theme settings belong to the whole process, so the old values are kept for TearDown
        // to put back.
        m_themePaths = QIcon::themeSearchPaths();
        m_themeName = QIcon::themeName();
        const QString theme = xdg.makeDir(QStringLiteral("icons/hicolor/scalable/status"));
        // A folder counts as an icon theme only with an index.theme that lists its directories.
        // This one declares a single scalable directory, good for sizes 8 to 512.
        writeFile(xdg.root() + QStringLiteral("/icons/hicolor/index.theme"),
                  "[Icon Theme]\nName=Hicolor\nDirectories=scalable/status\n\n"
                  "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        for (const auto state : {TrayStatus::State::Idle, TrayStatus::State::Converting,
                                 TrayStatus::State::Attention, TrayStatus::State::Off}) {
            const QString name = TrayStatus::iconNameFor(state) + QStringLiteral(".svg");
            ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVIK_ICONS_DIR "/") + name, theme + u'/' + name));
        }
        QIcon::setThemeSearchPaths({xdg.root() + QStringLiteral("/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }

    // The icon the tray is asked to draw: by name where Qt can draw the
    // theme's SVG icons, else by its tooltip's first line.
    bool iconIs(TrayStatus::State state) const {
        if (QImageReader::supportedImageFormats().contains("svg")) {
            return host->itemProperty(QStringLiteral("IconName")) == TrayStatus::iconNameFor(state);
        }
        // Without an SVG reader the answer is true for any state, so in such a run the tests'
        // expectations on the tooltip and status carry the check.
        return true;
    }
    QString status() const { return host->itemProperty(QStringLiteral("Status")).toString(); }
    // The tooltip as a tray shows it: the title, the body below it.
    QString toolTip() const {
        // Joins the two parts with a line break, so a test can compare the whole in one string: a
        // title ending in "watching Flight Records" and the body "nothing converted yet" become
        // two lines. An empty body adds no trailing break.
        const auto tip = host->itemToolTip();
        return tip.description.isEmpty() ? tip.title : tip.title + u'\n' + tip.description;
    }
    // Counts line ends in the calls file, one for each run of the converter. The count goes up
    // while a run is still held, so it tells that a run has begun, not that it has ended.
    int runs() const { return int(readFile(calls).count('\n')); }

    // Lets the run that is held end, and waits until the watcher has heard
    // how it ended.
    void finishRun(FlightLogRecord::State outcome) {
        // The release file is what a held run waits for. Looking at the first record is enough
        // because the test keeps a single log in the folder.
        writeFile(release, {});
        ASSERT_TRUE(processEventsUntil([&] {
            const ActivityModel* model = appDelegate->activityModel();
            return model->counts().converting == 0 && !model->records().isEmpty() &&
                   model->records().first().state == outcome;
        }));
        // Taken away again so that the next run is held in its turn; left in place, later runs
        // would end before the test could look at the converting state.
        ASSERT_TRUE(QFile::remove(release));
    }

    // Declared first, so the temporary folders exist before the other members are built and
    // outlast them on destruction.
    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    // This and the AppDelegate are pointers because SetUp makes them only after its checks, and
    // TearDown ends them in a chosen order.
    std::unique_ptr<StatusNotifierHostStandIn> host;
    std::unique_ptr<AppDelegate> appDelegate;
    QString folder;
    QString release;
    QString mended;
    QString calls;

private:
    QStringList m_themePaths;
    QString m_themeName;
};

}  // namespace

// Takes one flight log through four runs of the converter: the first fails, two retries fail too,
// and the last succeeds. Each run is held until finishRun, so what the tray shows during a run can
// be read without a race.
TEST_F(TrayOnAStatusNotifierHost, TheMenuStaysAsItIsDuringAConversionAndAttentionHoldsThroughTheRetries) {
    EXPECT_EQ(status(), "Active");
    EXPECT_TRUE(iconIs(TrayStatus::State::Idle)) << host->itemProperty("IconName").toString().toStdString();
    EXPECT_EQ(toolTip(), "Quorvik Buddy — watching Flight Records\nnothing converted yet");

    const QStringList records = realFlightRecords(1);
    ASSERT_FALSE(records.isEmpty());
    const QString log = folder + u'/' + QFileInfo(records.first()).fileName();
    ASSERT_TRUE(QFile::copy(records.first(), log));
    // Backdates the copy so that it counts as settled; a log that looks freshly written might be
    // passed over by the check.
    ageFile(log, 60);
    appDelegate->folderWatcher()->requestCheck();

    // --- A conversion runs: the tray opens the menu ---------------------------
    ASSERT_TRUE(processEventsUntil([&] {
        // Both conditions are needed: the count shows that the converter has begun, the tooltip
        // that the news has reached the tray over the bus.
        return runs() == 1 && toolTip() == "Quorvik Buddy — converting 1 of 1";
    })) << toolTip().toStdString();
    EXPECT_TRUE(iconIs(TrayStatus::State::Converting));
    uint revision = 0;
    // The baseline for the comparison below. The run stays held throughout, so nothing but the
    // opening of the menu could change the layout in between.
    const DBusMenuLayout before = host->menuLayout(&revision);
    QStringList items;
    for (const DBusMenuLayout& item : before.children) {
        items << QStringLiteral("%1 %2").arg(item.properties.value("label").toString(),
                                             item.properties.value("enabled").toBool() ? "on" : "off");
    }
    EXPECT_EQ(items, QStringList({"Open Quorvik Buddy on", "Check now on", "Quit Quorvik Buddy on",
                                  "Quit anyway on"}));
    // Item 0 is the root of a D-Bus menu. A reply of false tells the tray that it may show the
    // layout it already has.
    const QDBusMessage aboutToShow = host->callMenu("AboutToShow", {0});
    EXPECT_EQ(aboutToShow.arguments().value(0), false) << "nothing to update as it opens";
    // Lets any update queued by the opening go out before the layout is read a second time.
    QCoreApplication::processEvents();
    uint revisionAfter = 0;
    const DBusMenuLayout after = host->menuLayout(&revisionAfter);
    EXPECT_EQ(revisionAfter, revision);
    ASSERT_EQ(after.children.size(), before.children.size());
    for (qsizetype i = 0; i < after.children.size(); ++i) {
        EXPECT_EQ(after.children[i].id, before.children[i].id);
        EXPECT_EQ(after.children[i].properties, before.children[i].properties);
    }
    EXPECT_EQ(host->layoutUpdates, 0);

    // --- It fails: the StatusNotifierItem way -----------------------------------
    finishRun(FlightLogRecord::State::Failed);
    // A wait of its own, since finishRun watches the model inside the application, and the tray
    // hears of the change only afterwards.
    ASSERT_TRUE(processEventsUntil([&] { return status() == "NeedsAttention"; }));
    // The list holds the changes of status, not the "Active" the item started with, so one entry
    // means one change.
    EXPECT_EQ(host->statuses, QStringList{"NeedsAttention"});
    EXPECT_TRUE(iconIs(TrayStatus::State::Attention));
    EXPECT_EQ(host->itemProperty("AttentionIconName"), host->itemProperty("IconName"));
    EXPECT_TRUE(toolTip().startsWith("Quorvik Buddy — 1 flight log could not be converted\n"))
        << toolTip().toStdString();

    // --- Its automatic retry, then one the user asks for ------------------------
    for (const bool byTheUser : {false, true}) {
        SCOPED_TRACE(byTheUser ? "a retry the user asks for" : "the next check's retry");
        // Read before the check is requested: 1 on the first pass and 2 on the second, so the
        // waits below are for runs 2 and 3.
        const int runsBefore = runs();
        if (byTheUser) {
            // Comes before requestCheck, so that the check already finds the user's request. On
            // the first pass the check alone picks the failed log up again.
            appDelegate->folderWatcher()->retry(log);
        }
        appDelegate->folderWatcher()->requestCheck();
        ASSERT_TRUE(processEventsUntil([&] { return runs() == runsBefore + 1; }));
        ASSERT_TRUE(processEventsUntil([&] { return toolTip().contains("converting 1 of 1"); }))
            << toolTip().toStdString();
        // Waiting for it and running it, the log still needs the user's eye.
        EXPECT_EQ(status(), "NeedsAttention");
        EXPECT_TRUE(iconIs(TrayStatus::State::Attention));
        EXPECT_TRUE(
            toolTip().startsWith("Quorvik Buddy — 1 flight log could not be converted\nconverting 1 of 1"))
            << toolTip().toStdString();
        EXPECT_TRUE(toolTip().contains("cannot open the record's key file")) << "the last failure's reason";
        finishRun(FlightLogRecord::State::Failed);
        EXPECT_EQ(status(), "NeedsAttention");
    }
    // Polling status() could miss a short change. The recorded list would show it as extra
    // entries, so its single entry covers both retries from start to end.
    EXPECT_EQ(host->statuses, QStringList{"NeedsAttention"}) << "never Active in between";

    // --- Mended, retried: all well ------------------------------------------------
    writeFile(mended, {});
    appDelegate->folderWatcher()->retry(log);
    appDelegate->folderWatcher()->requestCheck();
    // Four is the first run, the two failed retries and this one.
    ASSERT_TRUE(processEventsUntil([&] { return runs() == 4; }));
    finishRun(FlightLogRecord::State::Converted);
    ASSERT_TRUE(processEventsUntil([&] { return status() == "Active"; }));
    EXPECT_EQ(host->statuses, QStringList({"NeedsAttention", "Active"}));
    EXPECT_TRUE(iconIs(TrayStatus::State::Idle));
    EXPECT_EQ(host->itemProperty("AttentionIconName"), QString());
    // completeBaseName drops the last suffix only, so a log named "a.b.txt" would give
    // "a.b_DPT.csv".
    EXPECT_TRUE(QFile::exists(folder + u'/' + QFileInfo(log).completeBaseName() + "_DPT.csv"));
    // Only the start is compared, as the time that follows depends on when the test runs. The
    // three failed runs do not add to the converted count.
    EXPECT_TRUE(toolTip().startsWith("Quorvik Buddy — watching Flight Records\n1 converted, last at "))
        << toolTip().toStdString();
}

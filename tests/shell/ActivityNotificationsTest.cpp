// Runs on a private session bus (see run-on-private-bus.sh), where the only
// notification service is the stand-in a test starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QFile>
#include <QUrl>
#include <memory>
#include <thread>

#include "ActivityEvents.h"
#include "NotificationsStandIn.h"
#include "QtPrinters.h"
#include "ShellFakes.h"
#include "shell/ActivityModel.h"
#include "shell/AppDelegate.h"
#include "watcher/QVFolderWatcher.h"

using namespace ActivityEvents;

namespace {

// The application controller, launched over a folder with a failing
// converter, with the stand-in notification service.
class ActivityNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = notificationTestsCannotRun(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        service = std::make_unique<NotificationsStandIn>(QStringList{"actions", "body", "body-markup"});
        ASSERT_TRUE(service->isRunning());
        folder = xdg.makeDir(QStringLiteral("flights"));
        desktop.notifications = [] { return std::make_unique<DesktopNotifications>(); };
    }

    void launch(const QString& converter = QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"),
                bool notificationsEnabled = true) {
        storeWatching(xdg, folder, converter, notificationsEnabled);
        appDelegate = std::make_unique<AppDelegate>(desktop.platform());
        appDelegate->applicationDidFinishLaunching();
        // The first check, and its scan, are over before the test plays its events.
        ASSERT_TRUE(processEventsUntil([&] { return appDelegate->setupState().isJudged(); }));
        if (appDelegate->setupState().isFine()) {
            ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
            appDelegate->folderWatcher()->waitForScanToFinish();
        }
    }

    // As the watcher's threads send them.
    void send(const FlightLogRecord& r, const FlightLogCounts& c) {
        std::thread([&] { appDelegate->folderWatcherFlightLogChanged(r, c); }).join();
    }
    void checkFinished() {
        std::thread([&] { appDelegate->folderWatcherCheckFinished({}); }).join();
    }

    QString log(const QString& time) const {
        return folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[%1].txt").arg(time);
    }

    QStringList shown() const {
        QStringList result;
        for (const auto& received : service->received) {
            result << received.summary + QStringLiteral(" | ") + received.body;
        }
        return result;
    }

    // A check of three logs: two fail for the same cause (for the given time
    // in a row), one converts.
    void runCheck(int attempts = 1) {
        const auto failed = [&](const QString& path) {
            FlightLogRecord r = record(path, State::Failed, "the converter exited with status 3");
            r.attempts = attempts;
            return r;
        };
        send(record(log("10-00-00"), State::Waiting), counts(0, 1, 0));
        send(record(log("11-00-00"), State::Waiting), counts(0, 2, 0));
        send(record(log("12-00-00"), State::Waiting), counts(0, 3, 0));
        checkFinished();
        send(record(log("10-00-00"), State::Converting), counts(0, 2, 1));
        send(failed(log("10-00-00")), counts(0, 2, 0, 1));
        send(record(log("11-00-00"), State::Converting), counts(0, 1, 1, 1));
        send(record(log("11-00-00"), State::Converted), counts(1, 1, 0, 1));
        send(record(log("12-00-00"), State::Converting), counts(1, 0, 1, 1));
        send(failed(log("12-00-00")), counts(1, 0, 0, 2));
    }

    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    QString folder;
    std::unique_ptr<NotificationsStandIn> service;
    std::unique_ptr<AppDelegate> appDelegate;
};

}  // namespace

TEST_F(ActivityNotificationsTest, OnePerCauseAndOneSummaryPerCheck) {
    launch();
    runCheck();
    // The summary is sent last, so anything sent twice is in by then.
    ASSERT_TRUE(processEventsUntil([&] {
        // ("could not be converted" ends so too: that is not the summary.)
        return !service->received.isEmpty() && service->received.last().summary.endsWith("converted") &&
               !service->received.last().summary.contains("could not");
    }));
    EXPECT_EQ(shown(), (QStringList{"2 flight logs could not be converted | the converter exited with status "
                                    "3\nDJIFlightRecord_2026-05-01_[10-00-00].txt, "
                                    "DJIFlightRecord_2026-05-01_[12-00-00].txt",
                                    "1 flight log converted | "}));
    EXPECT_EQ(service->received[0].actions, (QStringList{"show-in-folder", "Show in folder"}));

    // The same logs failing again at a later check: already told.
    runCheck(2);
    ASSERT_TRUE(processEventsUntil([&] { return service->received.size() >= 3; }));
    EXPECT_EQ(service->received.last().summary, "1 flight log converted");
}

TEST_F(ActivityNotificationsTest, ActionsShowTheFolderAndRetry) {
    launch();
    send(record(log("10-00-00"), State::Failed, "the converter exited with status 3"), counts(0, 0, 0, 1));
    checkFinished();
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
    EXPECT_EQ(service->received.first().actions,
              (QStringList{"show-in-folder", "Show in folder", "retry", "Retry"}));
    const uint id = service->received.first().id;

    service->invokeAction(id, "show-in-folder");
    EXPECT_TRUE(processEventsUntil([&] { return !desktop.urlOpener->opened.isEmpty(); }));
    EXPECT_EQ(desktop.urlOpener->opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    const int before = checksStarted(systemLog);
    service->invokeAction(id, "retry");
    EXPECT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) > before; }))
        << "Retry makes the watcher check now";
}

TEST_F(ActivityNotificationsTest, NoneWhenSwitchedOff) {
    launch(QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"), false);
    runCheck();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // the shell has heard it all
    EXPECT_TRUE(service->received.isEmpty());

    // Switched on again: the next failure is the first thing the service hears.
    storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"), true);
    appDelegate->appPreferencesSaved();
    send(record(log("16-00-00"), State::Failed, "the converter exited with status 3"), counts(1, 0, 0, 3));
    checkFinished();
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
    EXPECT_EQ(shown(),
              QStringList{"A flight log could not be converted | "
                          "DJIFlightRecord_2026-05-01_[16-00-00].txt: the converter exited with status 3"});
}

TEST_F(ActivityNotificationsTest, MarkupInANameShowsAsWritten) {
    launch();
    const QString name = QStringLiteral("<font size=7 color=red>SEIZED<br><img src=x>&amp;");
    send(record(log(name), State::Failed, "the converter said <b>no</b>"), counts(0, 0, 0, 1));
    checkFinished();
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
    EXPECT_EQ(
        service->received.first().body,
        QStringLiteral("DJIFlightRecord_2026-05-01_[&lt;font size=7 color=red&gt;SEIZED&lt;br&gt;&lt;img "
                       "src=x&gt;&amp;amp;].txt: the converter said &lt;b&gt;no&lt;/b&gt;"));
}

// The real watcher with a converter nobody may run and twelve flight logs: one
// notification says so, and nothing fails. Made runnable, it converts all
// twelve at once (the interval is an hour), and one summary says so.
TEST_F(ActivityNotificationsTest, ABrokenConverterAndTwelveLogsGiveOneNotificationAndTheMendConvertsThem) {
    const QString converter = xdg.root() + QStringLiteral("/bin/DJIParseTxt");
    QDir().mkpath(xdg.root() + QStringLiteral("/bin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUORVIK_TEST_CONVERTERS "/echo-size.sh"), converter));
    ASSERT_EQ(::chmod(QFile::encodeName(converter).constData(), 0644), 0);
    QStringList logs;
    for (int i = 0; i < 12; ++i) {
        logs << log(QStringLiteral("%1-00-00").arg(i, 2, 10, QChar('0')));
        writeFile(logs.last(), "flight " + QByteArray::number(i) + "\n");
        ageFile(logs.last(), 60);
    }
    launch(converter);
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
    EXPECT_EQ(shown(), QStringList{"The converter cannot be run | " + converter +
                                   "\nFlight logs wait until this is mended."});
    EXPECT_EQ(service->received.first().actions, (QStringList{"open", "Open Quorvik Buddy"}));
    EXPECT_EQ(appDelegate->trayStatus().state, TrayStatus::State::Attention);

    ASSERT_EQ(::chmod(QFile::encodeName(converter).constData(), 0755), 0);
    ASSERT_TRUE(processEventsUntil([&] { return appDelegate->folderWatcher()->itemsConverted() == 12; }));
    ASSERT_TRUE(processEventsUntil([&] { return service->received.size() >= 2; }));
    EXPECT_EQ(shown().last(), "12 flight logs converted | ");
    EXPECT_EQ(service->received.size(), 2);
    const FlightLogCounts totals = appDelegate->folderWatcher()->counts();
    EXPECT_EQ(totals.failed + totals.parked + totals.held, 0);
}

// Runs on a private session bus (see run-on-private-bus.sh), where the only
// notification service is the stand-in a test starts.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QUrl>
#include <memory>
#include <thread>

#include "ActivityEvents.h"
#include "NotificationsStandIn.h"
#include "QtPrinters.h"
#include "ShellFakes.h"
#include "shell/ActivityModel.h"
#include "shell/AppDelegate.h"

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
        service = std::make_unique<NotificationsStandIn>(QStringList{"actions", "body"});
        ASSERT_TRUE(service->isRunning());
        folder = xdg.makeDir(QStringLiteral("flights"));
        desktop.notifications = [] { return std::make_unique<DesktopNotifications>(); };
    }

    void launch(bool notificationsEnabled = true) {
        storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"),
                      notificationsEnabled);
        appDelegate = std::make_unique<AppDelegate>(desktop.platform());
        appDelegate->applicationDidFinishLaunching();
        ASSERT_TRUE(processEventsUntil([&] { return checksStarted(systemLog) >= 1; }));
    }

    void send(const FlightLogRecord& r, const FlightLogCounts& c) {
        std::thread([&] { appDelegate->folderWatcherFlightLogChanged(r, c); }).join();
    }

    QString log(int hour) const {
        return folder + QStringLiteral("/DJIFlightRecord_2026-05-01_[%1-00-00].txt").arg(hour);
    }

    QStringList summaries() const {
        QStringList result;
        for (const auto& received : service->received) {
            result << received.summary + QStringLiteral(" | ") + received.body;
        }
        return result;
    }

    // A check of five logs: two fail (one of them twice), three convert.
    void runCheck() {
        send(record(log(10), State::Waiting), counts(0, 5, 0));
        send(record(log(10), State::Converting), counts(0, 4, 1));
        send(record(log(10), State::Failed, "the converter ended with status 3"), counts(0, 4, 0, 1));
        send(record(log(11), State::Converting), counts(0, 3, 1, 1));
        send(record(log(11), State::Converted), counts(1, 3, 0, 1));
        send(record(log(12), State::Converting), counts(1, 2, 1, 1));
        send(record(log(12), State::Parked, "set aside after 5 failed runs"), counts(1, 2, 0, 1, 1));
        send(record(log(13), State::Converting), counts(1, 1, 1, 1, 1));
        send(record(log(13), State::Converted), counts(2, 1, 0, 1, 1));
        send(record(log(10), State::Converting), counts(2, 0, 1, 0, 1));
        send(record(log(10), State::Failed, "the converter ended with status 3"), counts(2, 0, 0, 1, 1));
        send(record(log(14), State::Converted), counts(3, 0, 0, 1, 1));
    }

    TempXdg xdg;
    LogCapture systemLog;
    FakeDesktop desktop;
    QString folder;
    std::unique_ptr<NotificationsStandIn> service;
    std::unique_ptr<AppDelegate> appDelegate;
};

}  // namespace

TEST_F(ActivityNotificationsTest, OneForEachFailureAndOneSummaryPerCheck) {
    launch();
    runCheck();
    const QStringList expected{
        "A flight log could not be converted | DJIFlightRecord_2026-05-01_[10-00-00].txt: the converter "
        "ended with "
        "status 3",
        "A flight log could not be converted | DJIFlightRecord_2026-05-01_[12-00-00].txt: set aside after 5 "
        "failed "
        "runs",
        "3 flight logs converted | ",
    };
    // The summary is sent last, so anything sent twice is in by then.
    EXPECT_TRUE(processEventsUntil([&] {
        return !service->received.isEmpty() && service->received.last().summary.endsWith("logs converted");
    }));
    EXPECT_EQ(summaries(), expected);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(service->received[i].actions,
                  (QStringList{"show-in-folder", "Show in folder", "retry", "Retry"}));
    }

    // The next check converts one: a summary of its own, in the singular.
    send(record(log(15), State::Waiting), counts(3, 1, 0, 1, 1));
    send(record(log(15), State::Converting), counts(3, 0, 1, 1, 1));
    send(record(log(15), State::Converted), counts(4, 0, 0, 1, 1));
    EXPECT_TRUE(processEventsUntil([&] { return service->received.size() >= 4; }));
    EXPECT_EQ(service->received.last().summary, "1 flight log converted");
}

TEST_F(ActivityNotificationsTest, ActionsShowTheFolderAndRetry) {
    launch();
    send(record(log(10), State::Failed, "the converter ended with status 3"), counts(0, 0, 0, 1));
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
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
    launch(false);
    runCheck();
    ASSERT_TRUE(processEventsUntil([&] { return appDelegate->activityModel()->records().size() == 5; }));

    // Switched on again: the next failure is the first thing the service hears.
    storeWatching(xdg, folder, QStringLiteral(QUORVIK_TEST_CONVERTERS "/exit-3.sh"), true);
    appDelegate->appPreferencesSaved();
    send(record(log(16), State::Failed, "the converter ended with status 3"), counts(3, 0, 0, 2, 1));
    ASSERT_TRUE(processEventsUntil([&] { return !service->received.isEmpty(); }));
    EXPECT_EQ(summaries(),
              QStringList{"A flight log could not be converted | "
                          "DJIFlightRecord_2026-05-01_[16-00-00].txt: the converter ended with status 3"});
}

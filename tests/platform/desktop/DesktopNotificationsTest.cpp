// Runs on a private session bus (see run-on-private-bus.sh), where the only
// notification service is the stand-in a test starts.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "NotificationsStandIn.h"
#include "platform/desktop/DesktopNotifications.h"

namespace {

// An upper limit for each wait. A wait ends as soon as its condition holds, so the length costs
// time only when a test fails.
constexpr int kDeadlineMs = 30000;

// A payload that must come back unchanged, with brackets and dashes as in a real log name.
const QString kLog = QStringLiteral("/home/pilot/Flights/DJIFlightRecord_2026-05-01_[10-00-00].txt");

// Asks the bus itself who is registered, independent of what DesktopNotifications believes.
bool serviceOnBus() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QString::fromLatin1(DesktopNotifications::kService));
}

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const QString why = notificationTestsCannotRun(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        ASSERT_FALSE(serviceOnBus()) << "a notification service left over, or the bus is not private";
    }

    void startService(const QStringList& capabilities, bool answers = true) {
        service = std::make_unique<NotificationsStandIn>(capabilities, answers);
        ASSERT_TRUE(service->isRunning());
    }

    // Sends one notification with both actions and waits until it is shown.
    uint notifyAndWait(DesktopNotifications& notifications, const QVariant& payload) {
        // The spy has to exist before notify() is called, so that no signal can be missed.
        QSignalSpy shown(&notifications, &DesktopNotifications::notificationShown);
        notifications.notify("Could not convert a flight log", "DJIFlightRecord.txt: the converter failed",
                             {DesktopNotifications::showInFolder(), DesktopNotifications::retry()}, payload);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, kDeadlineMs));
        // Zero stands for "not shown in time", which the notification specification never uses as
        // an id. Callers can therefore compare the result without a separate flag.
        return shown.isEmpty() ? 0 : shown.first().at(0).toUInt();
    }

    std::unique_ptr<NotificationsStandIn> service;
};

}  // namespace

// Actions travel as one flat list of key and label in turn, so two actions make four strings.
// Where the service does not list "actions" among its capabilities, the list must be empty,
// although the same two actions were asked for.
TEST_F(DesktopNotificationsTest, ANotificationArrivesWithItsFieldsAndActionsOnlyWhereShown) {
    const struct {
        const char* name;
        QStringList capabilities;
        QStringList actions;
    } cases[] = {
        {"service with actions", {"body", "actions"}, {"show-in-folder", "Show in folder", "retry", "Retry"}},
        {"service without actions", {"body", "persistence"}, {}},
        {"service that says nothing", {}, {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        startService(testCase.capabilities);
        DesktopNotifications notifications;
        const uint id = notifyAndWait(notifications, kLog);
        ASSERT_EQ(service->received.size(), 1);
        const NotificationsStandIn::Received& received = service->received.first();
        EXPECT_EQ(received.id, id);
        EXPECT_EQ(received.appName, "Quorvik Buddy");
        EXPECT_EQ(received.appIcon, "com.wendral.quorvikbuddy");
        // Zero means that no earlier notification is replaced, and the timeout of -1 below leaves
        // the duration to the service.
        EXPECT_EQ(received.replacesId, 0U);
        EXPECT_EQ(received.summary, "Could not convert a flight log");
        EXPECT_EQ(received.body, "DJIFlightRecord.txt: the converter failed");
        EXPECT_EQ(received.actions, testCase.actions);
        EXPECT_EQ(received.hints.value("desktop-entry").toString(), "com.wendral.quorvikbuddy");
        EXPECT_EQ(received.expireTimeout, -1);
        // Frees the bus name before the next case starts its own service.
        service.reset();
    }
}

// Escaping turns "<" into "&lt;" and "&" into "&amp;", so the "&amp;" already in the name becomes
// "&amp;amp;" and is displayed as it was written. When the question about capabilities fails, the
// body is escaped as well, even though nothing is known about the service.
TEST_F(DesktopNotificationsTest, ABodyIsEscapedUnlessTheServiceIsKnownToTakePlainText) {
    const QString body = "DJIFlightRecord_<font size=7 color=red>SEIZED<br><img src=x> &amp;.txt";
    const QString escaped =
        "DJIFlightRecord_&lt;font size=7 color=red&gt;SEIZED&lt;br&gt;&lt;img src=x&gt; &amp;amp;.txt";
    const struct {
        const char* what;
        QStringList capabilities;
        bool failCapabilities;
        QString expected;
    } cases[] = {
        {"a service that reads markup", {"actions", "body", "body-markup"}, false, escaped},
        {"a service that takes plain text", {"actions", "body"}, false, body},
        {"a service that does not say what it can do", {"body-markup"}, true, escaped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startService(c.capabilities);
        // Set before the DesktopNotifications object exists, so that its very first question
        // already fails.
        service->failCapabilities = c.failCapabilities;
        DesktopNotifications notifications;
        notifications.setAppIcon("com.wendral.quorvikbuddy-attention-symbolic");
        QSignalSpy shown(&notifications, &DesktopNotifications::notificationShown);
        // Twice: what the first answer (or its absence) decided holds for the next.
        for (int i = 0; i < 2; ++i) {
            notifications.notify("Could not convert", body, {}, {});
        }
        // Both must arrive, so a failed question about capabilities delays neither of them for
        // good.
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, kDeadlineMs));
        ASSERT_EQ(service->received.size(), 2);
        for (const auto& received : service->received) {
            EXPECT_EQ(received.body, c.expected);
            EXPECT_EQ(received.summary, "Could not convert");
        }
        EXPECT_EQ(service->received.first().appIcon, "com.wendral.quorvikbuddy-attention-symbolic");
        service.reset();
    }
}

TEST_F(DesktopNotificationsTest, AClickedActionComesBackWithItsPayloadAndOnlyOurs) {
    startService({"actions", "body"});
    DesktopNotifications notifications;
    QSignalSpy invoked(&notifications, &DesktopNotifications::actionInvoked);
    QSignalSpy closed(&notifications, &DesktopNotifications::notificationClosed);
    const uint first = notifyAndWait(notifications, kLog);
    const uint second = notifyAndWait(notifications, QStringLiteral("/elsewhere/DJIFlightRecord_2.txt"));
    ASSERT_NE(first, 0U);
    ASSERT_NE(first, second);

    // Another program's notification first: the bus keeps the order, so once
    // ours has come back, the other one would have too.
    service->invokeAction(second + 100, "retry");
    service->invokeAction(first, "retry");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !invoked.isEmpty(); }, kDeadlineMs));
    // Sent only after the first click has arrived. An exact count of two afterwards shows that the
    // foreign id produced no signal.
    service->invokeAction(second, "show-in-folder");
    ASSERT_TRUE(QTest::qWaitFor([&] { return invoked.size() >= 2; }, kDeadlineMs));
    ASSERT_EQ(invoked.size(), 2);
    // The signal carries the id, the key of the action and the payload given to notify(), in that
    // order.
    EXPECT_EQ(invoked[0].at(0).toUInt(), first);
    EXPECT_EQ(invoked[0].at(1).toString(), "retry");
    EXPECT_EQ(invoked[0].at(2).toString(), kLog);
    EXPECT_EQ(invoked[1].at(0).toUInt(), second);
    EXPECT_EQ(invoked[1].at(1).toString(), "show-in-folder");
    EXPECT_EQ(invoked[1].at(2).toString(), "/elsewhere/DJIFlightRecord_2.txt");

    // Once closed, a notification is forgotten: a late click on it does nothing.
    service->closeNotification(first, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closed.isEmpty(); }, kDeadlineMs));
    EXPECT_EQ(closed[0].at(0).toUInt(), first);
    EXPECT_EQ(closed[0].at(1).toUInt(), 2U);
    EXPECT_EQ(closed[0].at(2).toString(), kLog);
    // The late click is sent before the second closing. As the bus keeps the order, the click has
    // been delivered by the time that closing arrives, and the count of two below proves that it
    // was ignored.
    service->invokeAction(first, "retry");
    service->closeNotification(second, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.size() >= 2; }, kDeadlineMs));
    EXPECT_EQ(invoked.size(), 2);
    EXPECT_EQ(closed.size(), 2);
}

TEST_F(DesktopNotificationsTest, ANotificationOfOursCanBeTakenAway) {
    startService({"actions"});
    DesktopNotifications notifications;
    QSignalSpy closed(&notifications, &DesktopNotifications::notificationClosed);
    const uint id = notifyAndWait(notifications, kLog);
    notifications.close(id + 100);  // not ours: not sent
    notifications.close(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closed.isEmpty(); }, kDeadlineMs));
    // The list holds exactly one id, so the request for the foreign one never reached the service.
    EXPECT_EQ(service->closed, QList<uint>{id});
    EXPECT_EQ(closed[0].at(0).toUInt(), id);
    // Reason 3 is the specification's value for a notification closed by a call, here the one made
    // through close().
    EXPECT_EQ(closed[0].at(1).toUInt(), 3U);
    EXPECT_EQ(closed[0].at(2).toString(), kLog);
}

TEST_F(DesktopNotificationsTest, WithNoServiceNotificationsAreDroppedQuietly) {
    DesktopNotifications notifications;
    QSignalSpy failed(&notifications, &DesktopNotifications::notifyFailed);
    QSignalSpy shown(&notifications, &DesktopNotifications::notificationShown);
    for (int i = 0; i < 3; ++i) {
        // The loop counter is the payload, which lets the test tell the three failures apart.
        notifications.notify("Converted", "3 flight logs converted", {DesktopNotifications::retry()}, i);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.size() == 3; }, kDeadlineMs));
    EXPECT_TRUE(shown.isEmpty());
    // Each failure names its notification; the bus's answers to separate
    // calls need not come back in the order of the calls.
    QSet<int> payloads;
    for (const QList<QVariant>& failure : failed) {
        payloads.insert(failure.at(0).toInt());
    }
    // Three failures with three different payloads mean that each notification was reported once
    // and none twice.
    EXPECT_EQ(payloads, (QSet<int>{0, 1, 2}));
    EXPECT_TRUE(notifications.capabilities().isEmpty());
}

TEST_F(DesktopNotificationsTest, WithNoBusAtAllNotificationsAreDroppedQuietly) {
    const QString name = QStringLiteral("no bus");
    // A named connection leaves the ordinary session bus of the other tests alone.
    const QDBusConnection noBus =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(noBus.isConnected());
    {
        // The object lives in an inner block so that it is gone before the connection it uses is
        // dropped by name.
        DesktopNotifications notifications(noBus);
        QSignalSpy failed(&notifications, &DesktopNotifications::notifyFailed);
        notifications.notify("Converted", "3 flight logs converted", {}, 7);
        // The failure is not signalled from within notify(), so a caller does not have to expect
        // its handler to run in the middle of the call.
        EXPECT_TRUE(failed.isEmpty()) << "told later, from the event loop";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kDeadlineMs));
        EXPECT_EQ(failed[0].at(0).toInt(), 7);
    }
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(DesktopNotificationsTest, AServiceThatNeverAnswersDoesNotHoldTheCallerUp) {
    startService({"actions"}, /*answers=*/false);
    DesktopNotifications notifications;
    QSignalSpy shown(&notifications, &DesktopNotifications::notificationShown);
    QSignalSpy failed(&notifications, &DesktopNotifications::notifyFailed);
    // notify() returns at once, and the program's event loop keeps running
    // while the service sits on the call.
    notifications.notify("Converted", "1 flight log converted", {}, {});
    // Waiting for an unanswered call makes sure the request has really reached the service before
    // the event loop is tested.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->unansweredCalls() > 0; }, kDeadlineMs));
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return timerRan; }, kDeadlineMs));
    // Silence is neither success nor failure: the notification simply stays pending.
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(failed.isEmpty());
}

TEST_F(DesktopNotificationsTest, AServiceThatStartsLaterIsAskedAgainWhatItCanDo) {
    DesktopNotifications notifications;
    QSignalSpy failed(&notifications, &DesktopNotifications::notifyFailed);
    notifications.notify("Converted", "2 flight logs converted", {}, {});
    // The failure has to be seen first, so that the missing service has already been noticed when
    // the real one starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, kDeadlineMs));

    startService({"actions"});
    // The capabilities fill in without a further notify(), so the start of a service is enough to
    // have it asked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.capabilities().isEmpty(); }, kDeadlineMs));
    notifyAndWait(notifications, kLog);
    ASSERT_EQ(service->received.size(), 1);
    // Actions are present, so the empty capabilities from the time without a service were not
    // kept.
    EXPECT_EQ(service->received.first().actions,
              (QStringList{"show-in-folder", "Show in folder", "retry", "Retry"}));
}

// The notification is held back while the capabilities are unknown. It must wait for the new
// service's answer and then go to that service once, with its action and payload intact.
TEST_F(DesktopNotificationsTest, AServiceReplacedWhileAskedIsAskedAgain) {
    startService({}, /*answers=*/false);
    DesktopNotifications notifications;
    QSignalSpy shown(&notifications, &DesktopNotifications::notificationShown);
    notifications.notify("Could not convert a flight log", "DJIFlightRecord.txt: the converter failed",
                         {DesktopNotifications::retry()}, kLog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->unansweredCalls() > 0; }, kDeadlineMs));

    // A new service takes the name over; the old one then leaves the bus, so
    // the question it never answered fails. What it would have said must not
    // count for the new one.
    auto replaced = std::move(service);
    // The old service is kept in "replaced", so it is still on the bus while the new one takes the
    // name.
    startService({"actions"});
    // Only now does the pending question fail, at a time when the new service already owns the
    // name.
    replaced.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, kDeadlineMs));
    // Exactly one arrival shows that the restart neither lost the notification nor sent it twice.
    ASSERT_EQ(service->received.size(), 1);
    EXPECT_EQ(service->received.first().actions, (QStringList{"retry", "Retry"}));
    EXPECT_EQ(shown[0].at(1).toString(), kLog);
}

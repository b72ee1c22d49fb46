// Runs on a private session bus (see run-on-private-bus.sh), with a stand-in
// for a panel's StatusNotifierItem tray.
#include <gtest/gtest.h>

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QtEndian>
#include <memory>

#include "NotificationsStandIn.h"
#include "QtPrinters.h"
#include "StatusNotifierHostStandIn.h"
#include "platform/desktop/StatusNotifierItem.h"
#include "shell/TrayStatus.h"

namespace {

constexpr int kDeadline = 30000;  // milliseconds

TrayIcon::Look lookOf(TrayStatus::State state, const QStringList& details, bool attention = false) {
    return {TrayStatus::iconNameFor(state), TrayStatus::fallbackIconFor(state),
            QStringLiteral("Quorvik Buddy"), details, attention};
}

// An item with a menu of three actions, shown to the stand-in tray.
class StatusNotifierItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running. TearDown still runs, and resetting
        // the two empty pointers does nothing.
        if (const QString why = notificationTestsCannotRun(); !why.isEmpty()) {
            GTEST_SKIP() << why.toStdString();
        }
        host = std::make_unique<StatusNotifierHostStandIn>();
        ASSERT_TRUE(host->isRunning());
        open = menu.addAction(QStringLiteral("&Open Quorvik_Buddy"));
        quit = menu.addAction(QStringLiteral("R&&D quit"));
        quitAnyway = menu.addAction(QStringLiteral("Quit anyway"));
        quitAnyway->setEnabled(false);
        item = std::make_unique<StatusNotifierItem>();
        // The look and the menu are set before show(), so the tray's first reading already finds
        // them complete.
        item->setLook(lookOf(TrayStatus::State::Idle, {"watching Flight Records", "nothing converted yet"}));
        item->setContextMenu(&menu);
        item->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return host->item() == item->serviceName(); }, kDeadline))
            << "the item registers with the watcher";
    }

    void TearDown() override {
        item.reset();
        host.reset();
    }

    std::unique_ptr<StatusNotifierHostStandIn> host;
    QMenu menu;
    // The three actions belong to menu; these pointers are only for the tests to change them.
    QAction* open = nullptr;
    QAction* quit = nullptr;
    QAction* quitAnyway = nullptr;
    std::unique_ptr<StatusNotifierItem> item;
};

}  // namespace

TEST_F(StatusNotifierItemTest, ATrayReadsWhatTheIconShowsAndHearsItChange) {
    EXPECT_TRUE(item->serviceName().startsWith("org.kde.StatusNotifierItem-"));
    const struct {
        const char* property;
        QVariant value;
    } fixed[] = {
        {"Category", QStringLiteral("ApplicationStatus")},
        {"Id", QStringLiteral("com.wendral.quorvikbuddy")},
        {"Title", QStringLiteral("Quorvik Buddy")},
        {"Status", QStringLiteral("Active")},
        {"ItemIsMenu", false},
        {"AttentionIconName", QString()},
    };
    for (const auto& expected : fixed) {
        SCOPED_TRACE(expected.property);
        EXPECT_EQ(host->itemProperty(expected.property), expected.value);
    }
    EXPECT_EQ(host->itemProperty("Menu").value<QDBusObjectPath>().path(), "/MenuBar");

    // The pictures: square, for small panels up to 200 %, ARGB in network
    // byte order, the same pixels Qt draws.
    const DBusImageList pictures = host->itemPictures("IconPixmap");
    ASSERT_GE(pictures.size(), 4);
    for (const DBusImage& picture : pictures) {
        EXPECT_EQ(picture.width, picture.height);
        // Four bytes per pixel and no padding between rows, so a 16 x 16 picture takes 1024 bytes.
        EXPECT_EQ(picture.pixels.size(), qsizetype(picture.width) * picture.height * 4);
    }
    EXPECT_EQ(pictures.first().width, 16);
    const QImage expected =
        item->icon().pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    const auto* pixels = reinterpret_cast<const quint32*>(pictures.first().pixels.constData());
    for (const QPoint point : {QPoint(0, 0), QPoint(3, 3), QPoint(8, 8), QPoint(12, 4)}) {
        // Rows are 16 pixels long, so the point (12, 4) is pixel 4 * 16 + 12 = 76. Converting from
        // big-endian gives the host's 0xAARRGGBB value, the form in which QImage::pixel reports a
        // colour.
        EXPECT_EQ(qFromBigEndian(pixels[point.y() * 16 + point.x()]), expected.pixel(point));
    }
    EXPECT_TRUE(host->itemPictures("AttentionIconPixmap").isEmpty());

    const DBusToolTip toolTip = host->itemToolTip();
    EXPECT_EQ(toolTip.title, "Quorvik Buddy");
    EXPECT_EQ(toolTip.description, "watching Flight Records\nnothing converted yet");

    // Attention, the StatusNotifierItem way: the status and the attention icon.
    item->setLook(lookOf(TrayStatus::State::Attention, {"1 flight log could not be converted"}, true));
    // The whole list is compared, so a status sent earlier, while nothing had changed, would keep
    // this from ever holding.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->statuses == QStringList{"NeedsAttention"}; }, kDeadline))
        << host->statuses.join(',').toStdString();
    EXPECT_EQ(host->itemProperty("Status"), QStringLiteral("NeedsAttention"));
    EXPECT_EQ(host->itemPictures("AttentionIconPixmap"), host->itemPictures("IconPixmap"));
    EXPECT_NE(host->itemPictures("IconPixmap"), pictures) << "the attention icon's own pictures";
    EXPECT_EQ(host->itemProperty("AttentionIconName"), host->itemProperty("IconName"));
    EXPECT_GE(host->newIcons, 1);
    EXPECT_EQ(host->itemToolTip().description, "1 flight log could not be converted");

    // The same look again says nothing; back to idle says Active.
    item->setLook(lookOf(TrayStatus::State::Attention, {"1 flight log could not be converted"}, true));
    // Nothing is waited for between the two looks. A status sent for the repeated one would arrive
    // before "Active" and spoil the comparison of the list below.
    item->setLook(lookOf(TrayStatus::State::Idle, {"watching Flight Records"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->statuses.size() == 2; }, kDeadline));
    EXPECT_EQ(host->statuses, QStringList({"NeedsAttention", "Active"}));
    EXPECT_EQ(host->itemPictures("IconPixmap"), pictures);
    EXPECT_TRUE(host->itemPictures("AttentionIconPixmap").isEmpty());
}

TEST_F(StatusNotifierItemTest, TheTraysClicksReachTheIcon) {
    QList<QSystemTrayIcon::ActivationReason> reasons;
    QObject::connect(item.get(), &TrayIcon::activated,
                     [&](QSystemTrayIcon::ActivationReason reason) { reasons.append(reason); });
    const struct {
        const char* method;
        QVariantList arguments;
        QSystemTrayIcon::ActivationReason reason;
    } clicks[] = {
        {"Activate", {400, 12}, QSystemTrayIcon::Trigger},
        {"SecondaryActivate", {400, 12}, QSystemTrayIcon::MiddleClick},
        {"ContextMenu", {400, 12}, QSystemTrayIcon::Context},
    };
    for (const auto& click : clicks) {
        SCOPED_TRACE(click.method);
        // Emptied for each click, so the comparison below also catches a click that is reported
        // twice.
        reasons.clear();
        const QDBusMessage reply = host->callItem(click.method, click.arguments);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // There is no wait here: the icon must have signalled the click by the time the tray has
        // its reply.
        EXPECT_EQ(reasons, QList<QSystemTrayIcon::ActivationReason>{click.reason});
    }
    // A token that lets the window a click opens take the focus on Wayland.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    // The variable was cleared just before, so the value read below can only come from this call.
    // It is cleared again afterwards because later tests in this process share the environment.
    EXPECT_EQ(host->callItem("ProvideXdgActivationToken", {QStringLiteral("token-1")}).type(),
              QDBusMessage::ReplyMessage);
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "token-1");
    qunsetenv("XDG_ACTIVATION_TOKEN");
}

TEST_F(StatusNotifierItemTest, TheMenuKeepsItsLayoutAsItOpensAndTellsOfEachItemThatChanges) {
    uint revision = 0;
    // The call also fills in the revision, the number by which a tray can tell that its copy of
    // the layout is out of date.
    const DBusMenuLayout layout = host->menuLayout(&revision);
    ASSERT_EQ(layout.children.size(), 3);
    EXPECT_EQ(layout.id, 0);
    EXPECT_EQ(layout.properties.value("children-display"), "submenu");
    // A tray's menu marks the access key with an underscore where Qt uses an ampersand, and a
    // literal underscore is doubled. So "&Open Quorvik_Buddy" becomes "_Open Quorvik__Buddy", and
    // "R&&D quit", which has no access key, becomes "R&D quit".
    const struct {
        const char* label;
        bool enabled;
    } items[] = {{"_Open Quorvik__Buddy", true}, {"R&D quit", true}, {"Quit anyway", false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(items[i].label);
        EXPECT_EQ(layout.children[i].properties.value("label"), QString::fromUtf8(items[i].label));
        EXPECT_EQ(layout.children[i].properties.value("enabled"), items[i].enabled);
        EXPECT_EQ(layout.children[i].properties.value("visible"), true);
    }

    // Opening the menu changes nothing, and asks for no update.
    const QDBusMessage aboutToShow = host->callMenu("AboutToShow", {0});
    ASSERT_EQ(aboutToShow.type(), QDBusMessage::ReplyMessage);
    // False tells the tray that it need not fetch the layout again before opening the menu.
    EXPECT_EQ(aboutToShow.arguments().value(0), false);
    uint after = 0;
    const DBusMenuLayout again = host->menuLayout(&after);
    EXPECT_EQ(after, revision);
    ASSERT_EQ(again.children.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The ids must stay the same because clicks and property updates name an item by its id; a
        // tray holding old ones would reach the wrong item.
        EXPECT_EQ(again.children[i].id, layout.children[i].id);
        EXPECT_EQ(again.children[i].properties, layout.children[i].properties);
    }

    // An item that becomes enabled is told of alone; the layout stays.
    quitAnyway->setEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->updatedItems.isEmpty(); }, kDeadline));
    EXPECT_EQ(host->updatedItems.first().id, layout.children[2].id);
    EXPECT_EQ(host->updatedItems.first().properties.value("enabled"), true);
    quitAnyway->setToolTip(QStringLiteral("a change no tray draws"));
    // This round trip also gives an update wrongly sent for the tooltip time to arrive before the
    // counts below are read.
    EXPECT_EQ(host->menuLayout(&after).children[2].properties.value("enabled"), true);
    EXPECT_EQ(after, revision);
    EXPECT_EQ(host->layoutUpdates, 0);
    EXPECT_EQ(host->updatedItems.size(), 1);

    // A click on an item triggers its action once the tray has its answer;
    // a disabled item does nothing.
    int opened = 0;
    QObject::connect(open, &QAction::triggered, [&] { ++opened; });
    open->setEnabled(false);
    // The arguments are the item's id, the kind of event, its data and a timestamp. The last two
    // carry nothing here but must have the right types, hence the wrapped variant and the unsigned
    // 0.
    host->callMenu("Event", {layout.children[0].id, QStringLiteral("clicked"),
                             QVariant::fromValue(QDBusVariant(0)), 0u});
    // The action is triggered only after the reply, so pending events must run before a count of 0
    // means anything.
    QCoreApplication::processEvents();
    EXPECT_EQ(opened, 0);
    open->setEnabled(true);
    host->callMenu("Event", {layout.children[0].id, QStringLiteral("clicked"),
                             QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened == 1; }, kDeadline));

    // Actions that come or go are a new layout.
    menu.addAction(QStringLiteral("Later"));
    // Switching an action off and on above has counted as no layout change, so the count goes from
    // 0 to exactly 1, and the revision below rises by one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->layoutUpdates == 1; }, kDeadline));
    EXPECT_EQ(host->menuLayout(&after).children.size(), 4);
    EXPECT_EQ(after, revision + 1);
}

TEST_F(StatusNotifierItemTest, AnItemThatGoesGivesUpItsNameAndTheTrayForgetsIt) {
    const QString service = item->serviceName();
    ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service));
    item.reset();
    // The name must be free as soon as the destructor returns. The tray learns of it through the
    // bus, so the next check has to wait.
    EXPECT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(service));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->registeredItems().isEmpty(); }, kDeadline));

    // A new one takes a new name and the same paths.
    item = std::make_unique<StatusNotifierItem>();
    item->setLook(lookOf(TrayStatus::State::Off, {"watching is off"}));
    item->show();
    // Asked straight after show(), with no wait, so the registration has to be complete when
    // show() returns.
    EXPECT_TRUE(item->isRegistered());
    EXPECT_NE(item->serviceName(), service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->item() == item->serviceName(); }, kDeadline));
    EXPECT_EQ(host->itemProperty("Menu").value<QDBusObjectPath>().path(), "/NO_DBUSMENU")
        << "no menu was given";
}

TEST_F(StatusNotifierItemTest, WhatAFileNameOrAConverterSaysNeverTurnsIntoMarkupInTheTooltip) {
    item->setLook(lookOf(TrayStatus::State::Attention,
                         {"1 flight log could not be converted",
                          "DJIFlightRecord_<font size=7 color=red>SEIZED<br><img src=x>&amp;.txt: \"no\""},
                         true));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host->itemToolTip().description.contains("SEIZED"); }, kDeadline));
    // Each "<" becomes "&lt;" while ">" and quotes stay, since no tag can begin without its
    // opening bracket. Ampersands are escaped too, so the "&amp;" in the file name becomes
    // "&amp;amp;" and is shown as it was written.
    EXPECT_EQ(
        host->itemToolTip().description,
        "1 flight log could not be converted\nDJIFlightRecord_&lt;font size=7 color=red>SEIZED&lt;br>&lt;img "
        "src=x>&amp;amp;.txt: \"no\"");
}

/*
 * Tests the view controller of the popover through fakes from the shared fixture: a view delegate
 * that counts or records calls, and a URL opener that stores addresses instead of opening them. A
 * test makes a controller, calls view() to have its controls built and filled, then clicks buttons
 * or calls slots and reads what the fakes recorded. The fakes live as long as one test, so a test
 * that makes several passes resets the counters it compares. The last two tests need no fixture,
 * because the support address comes from a static function that is given the version and the
 * system's name.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <algorithm>
#include <optional>

#include "ViewControllerFixture.h"
#include "shell/HelpAddresses.h"

namespace {

// Records the order in which the widgets it watches are disabled.
class DisableOrder : public QObject {
public:
    // The event type is tested before the cast, because the filter also sits on the box's layout,
    // which is no widget; Qt sends EnabledChange to widgets. The event arrives after the state has
    // changed, so isEnabled() already gives the new state and an enabling is not recorded.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && !static_cast<QWidget*>(watched)->isEnabled()) {
            names.append(watched->objectName());
        }
        // Returning false passes the event on, so watching does not alter how the widgets react.
        return false;
    }
    QStringList names;
};

// The real view controller with one more control in the box, nested in a
// container of its own, and a watch on the order in which the box's children
// are disabled.
class ViewControllerWithNestedControl : public QuorvikBuddyViewController {
public:
    QWidget* container = nullptr;
    QCheckBox* nested = nullptr;
    // Belongs to the derived class and so is destroyed before the base part. Qt drops an event
    // filter that has been destroyed, so the watched widgets may outlive it.
    DisableOrder disableOrder;

protected:
    // The base call must come first, since the box and its layout exist only after it. The filters
    // are installed last so that the added container is watched too. They go on direct children
    // only: the nested checkbox is left out, and its name would not show up in the recorded order.
    void loadView() override {
        QuorvikBuddyViewController::loadView();
        container = new QWidget(boxDJIParseTxt());
        container->setObjectName("nestedContainer");
        nested = new QCheckBox("nested", container);
        boxDJIParseTxt()->layout()->addWidget(container);
        for (QObject* child : boxDJIParseTxt()->children()) {
            child->installEventFilter(&disableOrder);
        }
    }
};

// Gives the names in the order of children(), which is the order the list of disabled widgets is
// compared with. The box's layout is a child object as well, and isWidgetType() leaves it out. A
// widget without a name adds an empty string, just as it does in DisableOrder.
QStringList directChildWidgets(const QWidget* box) {
    QStringList names;
    for (const QObject* child : box->children()) {
        if (child->isWidgetType()) {
            names.append(child->objectName());
        }
    }
    return names;
}

bool isRed(const QColor& color) {
    // Red lies on both sides of hue 0, so the range wraps: 350 and 10 pass, 20 does not. Qt gives
    // hue -1 for greys, black and white, which the test for hue >= 0 keeps out. A pale red fails
    // on its saturation, which must be above one half.
    const int hue = color.hslHue();
    return (hue >= 345 || (hue >= 0 && hue <= 15)) && color.hslSaturationF() > 0.5;
}

}  // namespace

using ViewSetUp = ViewControllerFixture;

TEST_F(ViewSetUp, FillsTheLabelsAndFollowsTheCompanion) {
    watcher->setItemsConverted(3);
    WatcherSettings settings;
    settings.enabled = true;
    preferences().save(settings);
    // Each pass makes its own controller, so widgets disabled in one cannot affect the other. The
    // watcher, the stored settings and the delegate are shared, which is why the query counter
    // goes back to 0 each time.
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "companion installed" : "companion missing");
        viewDelegate.installed = installed;
        viewDelegate.installedQueries = 0;
        auto viewController = makeViewController<ViewControllerWithNestedControl>();
        viewController->view();

        EXPECT_EQ(viewController->lblStatusLastCheck()->text(), watcher->statusString());
        // The exact text follows from the count of 3 set above and from a watcher that has not
        // made a check yet.
        EXPECT_EQ(viewController->lblStatusLastCheck()->text(), "3 files converted, not checked yet");
        EXPECT_EQ(viewController->lblVersion()->text(), QStringLiteral("Version: " QUORVIK_VERSION));
        EXPECT_EQ(viewDelegate.installedQueries, 1);
        EXPECT_TRUE(viewController->chkFolderWatcherEnabled()->isChecked())
            << "the form is filled before the companion decides on the box";

        QGroupBox* box = viewController->boxDJIParseTxt();
        const QColor statusColor = viewController->lblStatus()->palette().color(QPalette::WindowText);
        if (installed) {
            EXPECT_EQ(viewController->lblStatus()->text(), "");
            EXPECT_FALSE(isRed(statusColor));
            EXPECT_TRUE(viewController->disableOrder.names.isEmpty());
            // findChildren() searches at every depth, so this covers the nested checkbox too,
            // unlike the list of direct children used in the other branch.
            for (QWidget* widget : box->findChildren<QWidget*>()) {
                EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
            }
        } else {
            EXPECT_EQ(viewController->lblStatus()->text(), "Please install Quorvik to use Quorvik Buddy");
            EXPECT_TRUE(isRed(statusColor)) << statusColor.name().toStdString();
            // Every direct child of the box, in order, and nothing deeper.
            EXPECT_EQ(viewController->disableOrder.names, directChildWidgets(box));
            EXPECT_TRUE(viewController->disableOrder.names.contains("chkFolderWatcherEnabled"));
            EXPECT_TRUE(viewController->disableOrder.names.contains("btnPollingInterval"));
            // Qt sets this attribute on a widget that was disabled by a call of its own, not on
            // one that is merely disabled because its parent is. It therefore tells which widgets
            // the controller itself switched off.
            EXPECT_TRUE(viewController->container->testAttribute(Qt::WA_ForceDisabled));
            EXPECT_FALSE(viewController->nested->testAttribute(Qt::WA_ForceDisabled))
                << "a control inside a further container is not touched";
            // Asks whether the checkbox would be enabled if its container were. True here means
            // that only the container holds it back, so enabling the container would be enough.
            EXPECT_TRUE(viewController->nested->isEnabledTo(viewController->container));
        }
        // What lies outside the box keeps working.
        for (const char* name : {"btnQuit", "btnClose", "btnMenu", "btnSupport"}) {
            auto* control = viewController->findChild<QWidget*>(name);
            ASSERT_TRUE(control) << name;
            EXPECT_TRUE(control->isEnabled()) << name;
            EXPECT_NE(control->parentWidget(), box) << name;
        }
    }
}

TEST_F(ViewSetUp, TheViewIsSetUpOnceAndOnlyWhenFirstNeeded) {
    auto viewController = makeViewController();
    EXPECT_FALSE(viewController->isViewLoaded());
    // Before the view is loaded the control accessors return null, so code that runs that early
    // must not use them unchecked.
    EXPECT_EQ(viewController->lblStatus(), nullptr);
    EXPECT_EQ(viewDelegate.installedQueries, 0);
    EXPECT_FALSE(viewController->isSandboxed());
    viewController->view();
    // The second call must reuse the loaded view; setting it up again would ask the delegate a
    // second time and make the count 2.
    viewController->view();
    EXPECT_EQ(viewDelegate.installedQueries, 1);
    EXPECT_TRUE(systemLog.lines().isEmpty()) << "filling the form saves nothing";
    EXPECT_EQ(viewDelegate.saves, 0);
}

TEST_F(ViewSetUp, EveryIntervalItemCarriesItsSeconds) {
    auto viewController = makeViewController();
    viewController->view();
    QComboBox* popUp = viewController->btnPollingInterval();
    // With fewer than two items the checks of order and duplicates below would pass without
    // testing anything.
    ASSERT_GE(popUp->count(), 2);
    QList<qlonglong> tags;
    for (int i = 0; i < popUp->count(); ++i) {
        bool ok = false;
        // The ok flag tells an item without a usable number from one that holds 0; both would
        // otherwise read as 0. Either one fails the check.
        tags.append(popUp->itemData(i).toLongLong(&ok));
        EXPECT_TRUE(ok && tags.last() > 0) << popUp->itemText(i).toStdString();
    }
    EXPECT_TRUE(tags.contains(60));
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    // is_sorted() accepts equal neighbours, so 60, 300, 300 would pass it. In a sorted list
    // duplicates stand side by side, and adjacent_find() then finds them.
    EXPECT_EQ(std::adjacent_find(tags.begin(), tags.end()), tags.end()) << "no interval twice";
}

using ContextMenu = ViewControllerFixture;

TEST_F(ContextMenu, EntriesTagsAndActions) {
    auto viewController = makeViewController();
    viewController->view();
    // The caller owns the menu that contextMenu() returns; here the unique_ptr deletes it.
    std::unique_ptr<QMenu> menu(viewController->contextMenu());
    EXPECT_EQ(menu->title(), "Quorvik Buddy");
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);

    struct Entry {
        const char* title;
        // No value marks the separator, which is expected to have no text and whose tag is not
        // looked at.
        std::optional<int> tag;
    };
    const Entry expected[] = {{"Open Wendral Website", 1},
                              {"Open DJIParseTxt Website", 2},
                              {"", std::nullopt},
                              {"Quit Quorvik Buddy", 1}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(actions[i]->isSeparator(), !expected[i].tag.has_value());
        EXPECT_EQ(actions[i]->text(), expected[i].title);
        EXPECT_TRUE(actions[i]->shortcut().isEmpty());
        if (expected[i].tag) {
            EXPECT_EQ(actions[i]->property("tag").toInt(), *expected[i].tag);
        }
    }

    // "Open Wendral Website" carries tag 1 and so opens the product page.
    actions[0]->trigger();
    actions[1]->trigger();
    EXPECT_EQ(desktop.urlOpener->opened,
              (QList<QUrl>{QUrl(HelpAddresses::kProductPage), QUrl(HelpAddresses::kUtilityWebsite)}));

    // The quit entry hands over the view controller, as the Quit button does,
    // so the entry's own tag cannot force the quit.
    actions[3]->trigger();
    QTest::mouseClick(viewController->btnQuit(), Qt::LeftButton);
    // One entry comes from the menu and one from the button, and both name the controller as the
    // sender.
    EXPECT_EQ(viewDelegate.quitSenders, (QList<QObject*>{viewController.get(), viewController.get()}));

    // The first menu is still alive here, so a new one cannot get the same address by chance.
    std::unique_ptr<QMenu> second(viewController->contextMenu());
    EXPECT_NE(second.get(), menu.get()) << "built anew every time";
}

TEST_F(ContextMenu, TheMenuButtonPopsItUpAndCloseReachesTheDelegate) {
    auto viewController = makeViewController();
    viewController->view();
    viewController->show();
    QTest::mouseClick(viewController->findChild<QToolButton*>("btnMenu"), Qt::LeftButton);
    // The click has already returned while the menu is still open, so the button must show it
    // without blocking. A blocking call would keep the test inside the click until the menu
    // closed.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title(), "Quorvik Buddy");
    // Closed here so that no popup is open when the Close button is clicked.
    menu->close();

    QTest::mouseClick(viewController->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_EQ(viewDelegate.closeSenders, QList<QObject*>{viewController.get()});
}

using Help = ViewControllerFixture;

TEST_F(Help, ShowHelpOpensTheAddressTheTagChooses) {
    auto viewController = makeViewController();
    viewController->view();
    // The body is three line breaks, the program and its version, another line break and the
    // system's name. That name must begin with a letter, must not begin with macOS, and may hold
    // only the listed characters up to the end, so an unescaped ampersand or blank would fail the
    // match.
    const QRegularExpression supportMail(
        "^mailto:support@wendral\\.com\\?subject=Quorvik%20Support%20Request%20\\(\\)"
        "&body=%0A%0A%0AQuorvik%20" QUORVIK_VERSION "%0A(?!macOS)[A-Za-z][A-Za-z0-9%/()._~-]*$");

    struct Case {
        // A missing property reads as an invalid QVariant, which converts to 0. Tag 0 opens a page
        // while no tag opens nothing, so the two need separate cases.
        std::optional<QVariant> tag;  // none: the sender has no tag at all
        std::optional<QString> opens;
    };
    const Case cases[] = {
        {0, HelpAddresses::kMakerWebsite},
        {1, HelpAddresses::kProductPage},
        {2, HelpAddresses::kUtilityWebsite},
        {3, "support mail"},
        {4, std::nullopt},
        {-1, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.tag ? testCase.tag->toString().toStdString() : "no tag");
        desktop.urlOpener->opened.clear();
        // A plain QObject is enough, because only the sender's tag property decides what is
        // opened.
        QObject sender;
        if (testCase.tag) {
            sender.setProperty("tag", *testCase.tag);
        }
        viewController->showHelp(&sender);
        if (!testCase.opens) {
            EXPECT_TRUE(desktop.urlOpener->opened.isEmpty());
            continue;
        }
        ASSERT_EQ(desktop.urlOpener->opened.size(), 1);
        // The default form of toString() may decode escapes such as %20, so the fully encoded form
        // is needed to compare the address as written.
        const QString opened = desktop.urlOpener->opened.first().toString(QUrl::FullyEncoded);
        if (*testCase.opens == "support mail") {
            EXPECT_TRUE(supportMail.match(opened).hasMatch()) << opened.toStdString();
        } else {
            EXPECT_EQ(opened, *testCase.opens);
        }
    }

    desktop.urlOpener->opened.clear();
    viewController->showHelp(nullptr);
    EXPECT_TRUE(desktop.urlOpener->opened.isEmpty());

    // The layout's Support button carries tag 3; the utility's page opens
    // whatever the sender.
    QTest::mouseClick(viewController->findChild<QPushButton*>("btnSupport"), Qt::LeftButton);
    viewController->openDJIParseTxtWebsite(nullptr);
    ASSERT_EQ(desktop.urlOpener->opened.size(), 2);
    EXPECT_TRUE(supportMail.match(desktop.urlOpener->opened[0].toString(QUrl::FullyEncoded)).hasMatch());
    EXPECT_EQ(desktop.urlOpener->opened[1], QUrl(HelpAddresses::kUtilityWebsite));
}

// The two blanks before the 3 become two escapes: the version is encoded as it stands, whereas
// runs of blanks in the system's name are first reduced to one.
TEST(SupportMail, BlanksInTheVersionAreWrittenAsPercent20) {
    const QString url =
        QuorvikBuddyViewController::supportMailURL("2.1 beta  3", "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(url,
              "mailto:support@wendral.com?subject=Quorvik%20Support%20Request%20()"
              "&body=%0A%0A%0AQuorvik%202.1%20beta%20%203%0ADebian%20GNU/Linux%2012%20(bookworm)");
    // Opening it hands the address over unchanged.
    EXPECT_EQ(QUrl(url).toString(QUrl::FullyEncoded), url);
    EXPECT_TRUE(QUrl(url).isValid());
}

TEST(SupportMail, TheSystemsNameEndsTheBodyWhateverItHolds) {
    const struct {
        const char* name;
        const char* written;
    } cases[] = {
        {"Debian GNU/Linux 12 (bookworm)", "Debian%20GNU/Linux%2012%20(bookworm)"},
        {"Fedora Linux 40 (Workstation Edition)", "Fedora%20Linux%2040%20(Workstation%20Edition)"},
        {"Odd & Co #1 100%", "Odd%20%26%20Co%20%231%20100%25"},
        {"  Spread\nover  lines ", "Spread%20over%20lines"},
        {"Gentoo Linux \u00e9t\u00e9", "Gentoo%20Linux%20%C3%A9t%C3%A9"},
    };
    // The name is simplified first, so outer blanks go and a line break inside becomes one blank;
    // then it is encoded. The ampersand becomes %26, the hash %23 and the percent sign %25, while
    // slashes and brackets stay. An accented letter is written as its UTF-8 bytes, two escapes for
    // one character.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QString url =
            QuorvikBuddyViewController::supportMailURL("1.0", QString::fromUtf8(testCase.name));
        EXPECT_EQ(url, QStringLiteral("mailto:support@wendral.com?subject=Quorvik%20Support%20Request%20()"
                                      "&body=%0A%0A%0AQuorvik%201.0%0A") +
                           testCase.written);
        EXPECT_EQ(QUrl(url).toString(QUrl::FullyEncoded), url);
        const QUrlQuery query(QUrl(url).query());
        // The two fields are subject and body. A bare ampersand in the name would end the body
        // early and add a third.
        EXPECT_EQ(query.queryItems().size(), 2) << "nothing in the name starts another field";
        EXPECT_EQ(query.queryItemValue("body", QUrl::FullyDecoded),
                  "\n\n\nQuorvik 1.0\n" + QString::fromUtf8(testCase.name).simplified());
    }
}

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTranslator>
#include <cmath>

#include "ActivityEvents.h"
#include "Contrast.h"
#include "PaletteScope.h"
#include "ViewControllerFixture.h"
#include "shell/ActivityModel.h"
#include "shell/ActivityView.h"
#include "shell/QuorvikBuddyPopover.h"
#include "shell/ThemeColors.h"

TEST(PopoverPlacement, HangsUnderTheIconOrOverItAndStaysOnTheScreen) {
    const QSize size(400, 300);
    const QRect screen(0, 0, 1280, 800);
    const struct {
        const char* name;
        QRect anchor;
        QRect available;
        QPoint expected;
    } cases[] = {
        {"icon in a top panel", {600, 0, 24, 24}, screen, {411, 28}},
        {"icon in a bottom panel", {600, 776, 24, 24}, {0, 0, 1280, 776}, {411, 472}},
        {"icon at the right end of a top panel", {1256, 0, 24, 24}, screen, {880, 28}},
        {"icon at the left end of a bottom panel", {0, 776, 24, 24}, screen, {0, 472}},
        {"pointer only, in the middle", {640, 400, 1, 1}, screen, {440, 405}},
        {"pointer near the bottom right corner", {1279, 799, 1, 1}, screen, {880, 495}},
        {"second screen to the right", {2500, 0, 24, 24}, {1280, 30, 1280, 1024}, {2160, 30}},
        {"screen smaller than the popover", {10, 10, 24, 24}, {0, 0, 300, 200}, {0, 0}},
        {"no room above or below: the larger side", {600, 150, 24, 24}, {0, 0, 1280, 400}, {411, 100}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QPoint placed = QuorvikBuddyPopover::placement(size, testCase.anchor, testCase.available);
        EXPECT_EQ(placed, testCase.expected);
        if (testCase.available.width() >= size.width() && testCase.available.height() >= size.height()) {
            EXPECT_TRUE(testCase.available.contains(QRect(placed, size)));
        }
    }
}

namespace {

// Stands in for a language whose words are longer than English ones: every
// text of the layout comes back half as long again.
class LongTextTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* /*context*/, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        const QString source = QString::fromUtf8(sourceText);
        return source + QStringLiteral(" ") + source.left(source.size() / 2);
    }
};

// Every control of the layout has at least the room it asks for, lies inside
// its parent, and a wrapped label is tall enough for its lines.
void expectNothingClipped(const QWidget* root) {
    for (const QWidget* widget : root->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith("qt_") || widget->isWindow() || !widget->isVisibleTo(root)) {
            continue;
        }
        SCOPED_TRACE(name.toStdString());
        const QSize needed = widget->minimumSizeHint().expandedTo(widget->minimumSize());
        EXPECT_GE(widget->width(), needed.width());
        // What holds wrapped text needs the height its lines take at its width.
        EXPECT_GE(widget->height(),
                  widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : needed.height());
        EXPECT_TRUE(widget->parentWidget()->rect().contains(widget->geometry()));
    }
}

QPalette darkPalette() {
    QPalette palette(QColor(0xee, 0xee, 0xee), QColor(0x3a, 0x3a, 0x3a), QColor(0x55, 0x55, 0x55),
                     QColor(0x20, 0x20, 0x20), QColor(0x2a, 0x2a, 0x2a), QColor(0xee, 0xee, 0xee), Qt::white,
                     QColor(0x2d, 0x2d, 0x2d), QColor(0x35, 0x35, 0x35));
    return palette;
}

}  // namespace

using PopoverLayout = ViewControllerFixture;

// Also run at 200 % (QT_SCALE_FACTOR=2) by its own ctest entry.
TEST_F(PopoverLayout, NothingIsClippedInEnglishOrInALongTextLanguage) {
    watcher->setItemsConverted(12345);
    WatcherSettings settings;
    settings.folderURL =
        LocationRecord{"/home/pilot/Documents/Flight records/2026 season/Mavic 3 Pro", std::nullopt};
    preferences().save(settings);
    for (const bool longText : {false, true}) {
        SCOPED_TRACE(longText ? "long-text language" : "English");
        LongTextTranslator translator;
        if (longText) {
            QCoreApplication::installTranslator(&translator);
        }
        for (const bool installed : {true, false}) {
            viewDelegate.installed = installed;
            QuorvikBuddyPopover popover;
            popover.setContentViewController(makeViewController().release());
            const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
            popover.showRelativeToRect(QRect(available.right() - 30, available.top(), 24, 24));
            expectNothingClipped(&popover);
            EXPECT_TRUE(available.contains(popover.frameGeometry()))
                << available.height() << " " << popover.frameGeometry().height();
            if (!longText) {
                EXPECT_GE(popover.width(), 360);
                EXPECT_LE(popover.width(), 420);
            }
        }
        QCoreApplication::removeTranslator(&translator);
    }
}

TEST_F(PopoverLayout, APopoverThatGrowsWhileShownStaysOnTheScreen) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect icon(available.right() - 30, available.bottom() - 23, 24, 24);  // a bottom panel
    QuorvikBuddyPopover popover;
    auto* viewController = makeViewController().release();
    popover.setContentViewController(viewController);
    popover.showRelativeToRect(icon);
    const int height = popover.height();
    // The status line keeps its height; the message line grows with its text.
    viewController->lblStatus()->setText(QString("a message that takes many lines ").repeated(8));
    // Only the layout is redone; nothing is painted.
    QDeadlineTimer deadline(std::chrono::seconds(60));
    while (popover.height() == height && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    ASSERT_GT(popover.height(), height);
    EXPECT_TRUE(available.contains(popover.frameGeometry()));
    EXPECT_LE(popover.frameGeometry().bottom(), icon.top()) << "still above the icon";
}

TEST_F(PopoverLayout, TextColoursReadWellInLightAndDarkThemes) {
    viewDelegate.installed = false;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    const struct {
        const char* name;
        QPalette palette;
    } themes[] = {
        {"light", fusion->standardPalette()},
        {"dark", darkPalette()},
    };
    for (const auto& theme : themes) {
        SCOPED_TRACE(theme.name);
        PaletteScope scope(theme.palette);
        auto viewController = makeViewController();
        viewController->view();
        const QColor window = viewController->palette().color(QPalette::Window);
        const QColor text = viewController->palette().color(QPalette::WindowText);
        const QColor notice = viewController->lblStatus()->palette().color(QPalette::WindowText);
        const QColor version = viewController->lblVersion()->palette().color(QPalette::WindowText);
        EXPECT_GE(contrast(notice, window), 4.5) << notice.name().toStdString();
        EXPECT_GE(contrast(version, window), 3.0) << "quiet, yet readable";
        EXPECT_LT(contrast(version, window), contrast(text, window)) << "quieter than the main text";
    }
}

TEST(PopoverWindow, AWindowStylePopoverIsAFramelessWindowThatEscapeOrMinimisingCloses) {
    QuorvikBuddyPopover popup(QuorvikBuddyPopover::Style::Popup);
    EXPECT_EQ(popup.windowType(), Qt::Popup);

    QuorvikBuddyPopover window(QuorvikBuddyPopover::Style::Window);
    EXPECT_EQ(window.windowType(), Qt::Window);
    EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint))
        << "no frame, so no buttons to minimise or maximise it";
    EXPECT_EQ(window.windowTitle(), "Quorvik Buddy");
    window.showRelativeToRect(QRect(10, 10, 1, 1));
    ASSERT_TRUE(window.isVisible());
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
    QTest::keyClick(&window, Qt::Key_A);
    EXPECT_TRUE(window.isVisible());
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.isVisible());

    // Minimised anyway (a window system's shortcut): closed, so that the
    // tray icon's next click shows it again.
    window.showRelativeToRect(QRect(10, 10, 1, 1));
    ASSERT_TRUE(window.isVisible());
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 20000));
}

TEST(PopoverWindow, AWindowStylePopoverClosesWhenAnotherWindowTakesTheFocus) {
#if defined(__SANITIZE_THREAD__)
    // Focus changes come through the event loop, which also paints, and Qt
    // paints with a thread pool of its own that ThreadSanitizer cannot follow
    // (Debian's Qt is not instrumented). This is main-thread work, covered by
    // the plain and AddressSanitizer builds.
    GTEST_SKIP() << "focus changes run the event loop, which paints with Qt's own threads";
#endif
    QuorvikBuddyPopover popover(QuorvikBuddyPopover::Style::Window);
    popover.showRelativeToRect(QRect(10, 10, 1, 1));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));

    // A dialog opened from it does not end it.
    QWidget dialog(&popover, Qt::Dialog);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    QCoreApplication::processEvents();
    EXPECT_TRUE(popover.isVisible());

    // Another window taking the focus, from the dialog here, does.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !popover.isVisible(); }, 60000));
}

// Also run on a large screen by its own ctest entry, and at 200 %.
TEST_F(PopoverLayout, TheListShowsSixRowsWhereTheScreenHasRoomAndThePopoverFitsWhereNot) {
    QuorvikBuddyPopover popover;
    popover.setContentViewController(makeViewController().release());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    popover.showRelativeToRect(QRect(available.right() - 30, available.top(), 24, 24));
    const int rows = popover.contentViewController()->activityView()->visibleRows();
    if (available.height() >= 900) {
        EXPECT_EQ(rows, ActivityView::kVisibleRows);
    }
    EXPECT_GE(rows, 1);
    EXPECT_TRUE(available.contains(popover.frameGeometry()))
        << available.height() << " high, the popover " << popover.frameGeometry().height();
}

TEST_F(PopoverLayout, TabGoesThroughTheControlsInScreenOrderAndEachIsNamedForItsPurpose) {
    // Two failed flight logs in the list, so that rows made after the layout
    // take their place in the order of the screen.
    ActivityModel model;
    FlightLogBook::Summary summary;
    summary.recent = {
        ActivityEvents::record("/flights/DJIFlightRecord_2026-05-01_[10-00-00].txt",
                               ActivityEvents::State::Failed, "the converter exited with status 3"),
        ActivityEvents::record("/flights/DJIFlightRecord_2026-05-01_[11-00-00].txt",
                               ActivityEvents::State::Converted)};
    summary.counts = ActivityEvents::counts(1, 0, 0, 1);
    model.show(summary);
    QuorvikBuddyPopover popover;
    auto viewController = makeViewController();
    viewController->setActivityModel(&model);
    popover.setContentViewController(viewController.release());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    popover.showRelativeToRect(QRect(available.right() - 30, available.top(), 24, 24));
    // Made the active window at once: nothing is painted (Qt paints with
    // threads of its own, which ThreadSanitizer cannot see into).
    QApplication::setActiveWindow(&popover);
    ASSERT_TRUE(popover.isActiveWindow());
    EXPECT_FALSE(QApplication::focusWidget() && QApplication::focusWidget() != &popover)
        << "a control has the focus before any Tab";

    // Each Tab: the next control down, or to the right on the same line.
    QList<QWidget*> visited;
    for (int i = 0; i < 60; ++i) {
        QWidget* const from = QApplication::focusWidget() ? QApplication::focusWidget() : &popover;
        QTest::keyClick(from, Qt::Key_Tab);
        QWidget* const focused = QApplication::focusWidget();
        ASSERT_TRUE(focused && focused != &popover);
        if (!visited.isEmpty() && focused == visited.first()) {
            break;
        }
        if (visited.isEmpty()) {
            // What makes styles draw the focus frame from the first Tab on.
            EXPECT_TRUE(popover.testAttribute(Qt::WA_KeyboardFocusChange));
        }
        visited.append(focused);
    }
    ASSERT_GE(visited.size(), 15);
    const auto box = [&](const QWidget* widget) {
        return QRect(widget->mapTo(&popover, QPoint(0, 0)), widget->size());
    };
    QStringList names;
    for (qsizetype i = 0; i < visited.size(); ++i) {
        const QRect here = box(visited[i]);
        if (i > 0) {
            const QRect before = box(visited[i - 1]);
            const bool sameLine = std::abs(here.center().y() - before.center().y()) <
                                  std::max(1, std::min(here.height(), before.height()) / 2);
            EXPECT_TRUE(here.center().y() > before.center().y() || (sameLine && here.x() > before.x()))
                << visited[i - 1]->objectName().toStdString() << " -> "
                << visited[i]->objectName().toStdString();
        }
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(visited[i]);
        ASSERT_TRUE(accessible);
        const QString name = accessible->text(QAccessible::Name);
        names << name;
        EXPECT_NE(accessible->role(), QAccessible::Client) << name.toStdString();
        EXPECT_GE(std::count_if(name.begin(), name.end(), [](QChar c) { return c.isLetter(); }), 2)
            << "a name, not a glyph: " << name.toStdString();
        EXPECT_NE(name, "Conversion") << "named after its group";
    }
    for (const char* expected :
         {"More", "Watch the folder", "Choose the folder to watch", "Choose the converter", "Check every",
          "Retry DJIFlightRecord_2026-05-01_[10-00-00].txt",
          "Dismiss DJIFlightRecord_2026-05-01_[10-00-00].txt",
          "Open the CSV of DJIFlightRecord_2026-05-01_[11-00-00].txt", "Check now", "Quit"}) {
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                 << names.join('\n').toStdString();
    }
    // Shift+Tab goes back the same way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), visited.last());
}

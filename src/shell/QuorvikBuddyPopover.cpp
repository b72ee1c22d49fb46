#include "QuorvikBuddyPopover.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "AccessibleTree.h"
#include "QuorvikBuddyViewController.h"
#include "TabOrder.h"

namespace {

// Room between the tray icon and the popover.
constexpr int kGap = 4;
// What a window system's frame (title bar and borders) may take of a
// screen's height.
constexpr int kFrameAllowance = 48;
// How far a press may land from the icon and still be on it (a pointer-sized
// anchor stands for an icon the tray does not tell about).
constexpr int kIconSlop = 8;

// Like std::clamp, but a range too small for the popover gives its low end.
int clampToRange(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

Qt::WindowFlags flagsFor(QuorvikBuddyPopover::Style style) {
    if (style == QuorvikBuddyPopover::Style::Standalone) {
        return Qt::Window;
    }
    if (style == QuorvikBuddyPopover::Style::Window) {
        // No frame: the window system's (or Qt's own, on Wayland) would add
        // buttons to minimise and maximise a panel that is neither, and a
        // minimised one would be out of reach of the tray icon's click.
        return Qt::Window | Qt::FramelessWindowHint;
    }
    return Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
}

// Whether a window belongs to the popover: a dialog or menu opened from it.
bool opensFrom(const QWidget* window, const QWidget* popover) {
    for (const QWidget* widget = window; widget; widget = widget->parentWidget()) {
        if (widget == popover) {
            return true;
        }
    }
    return false;
}

}  // namespace

QuorvikBuddyPopover::QuorvikBuddyPopover(Style style, QWidget* parent)
    : QWidget(parent, flagsFor(style)), m_style(style) {
    AccessibleTree::install();
    AccessibleTree::setRole(this, QAccessible::Window);
    setWindowTitle(QStringLiteral("Quorvik Buddy"));
    // It takes the focus itself as it opens, so the first Tab shows the
    // first control with its focus frame.
    setFocusPolicy(Qt::ClickFocus);
    if (style == Style::Window) {
        // The focus may also leave from a dialog opened from the popover.
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &QuorvikBuddyPopover::focusMoved);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);  // room for the border
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QuorvikBuddyPopover::~QuorvikBuddyPopover() = default;

void QuorvikBuddyPopover::setContentViewController(QuorvikBuddyViewController* viewController) {
    if (m_viewController) {
        m_viewController->deleteLater();
    }
    m_viewController = viewController;
    if (!viewController) {
        return;
    }
    layout()->addWidget(viewController->view());
    connect(viewController, &QuorvikBuddyViewController::chooserFinished, this, [this] {
        // A file chooser takes the focus, which closes the popover: it comes
        // back where it was once the chooser has finished.
        if (!m_released && !m_dismissed && !isVisible()) {
            showRelativeToRect(m_anchor);
        }
        deleteWhenIdle();
    });
}

QuorvikBuddyViewController* QuorvikBuddyPopover::contentViewController() const {
    return m_viewController;
}

void QuorvikBuddyPopover::setNote(const QString& text) {
    if (!m_note) {
        m_note = new QLabel(this);
        m_note->setObjectName(QStringLiteral("lblWindowNote"));
        m_note->setTextFormat(Qt::PlainText);
        m_note->setWordWrap(true);
        m_note->setContentsMargins(14, 10, 14, 0);
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_note);
    }
    m_note->setText(text);
    m_note->setVisible(!text.isEmpty());
    // As wide as the content, however long the note: it wraps instead.
    const int width = m_viewController ? m_viewController->view()->sizeHint().width() : 400;
    m_note->setFixedWidth(width);
    layout()->activate();
    adjustSize();
}

void QuorvikBuddyPopover::dismiss() {
    m_dismissed = true;
    close();
}

void QuorvikBuddyPopover::showRelativeToRect(const QRect& anchor) {
    m_dismissed = false;
    if (m_viewController) {
        const QScreen* target = QGuiApplication::screenAt(anchor.center());
        if (!target) {
            target = screen() ? screen() : QGuiApplication::primaryScreen();
        }
        if (target) {
            // The note above the content, and the window system's frame
            // around an ordinary window, take room of their own.
            const int note = m_note && !m_note->isHidden() ? m_note->sizeHint().height() : 0;
            const int frame = m_style == Style::Standalone ? kFrameAllowance : 0;
            m_viewController->fitToScreenHeight(target->availableGeometry().height() - note - frame);
        }
    }
    if (m_style != Style::Popup) {
        ensurePolished();
        layout()->activate();
        adjustSize();
        show();
        raise();
        activateWindow();
        takeFocus();
        return;
    }
    m_anchor = anchor;
    if (QScreen* anchorScreen = QGuiApplication::screenAt(anchor.center())) {
        setScreen(anchorScreen);
    }
    ensurePolished();
    layout()->activate();
    adjustSize();
    place();
    show();
    activateWindow();
    takeFocus();
}

void QuorvikBuddyPopover::takeFocus() {
    // No control has the focus as the popover opens: the first Tab goes to
    // the first control, and shows it.
    QWidget* const focused = QApplication::focusWidget();
    if (!focused || !isAncestorOf(focused)) {
        setFocus(Qt::ActiveWindowFocusReason);
    }
}

void QuorvikBuddyPopover::place() {
    QScreen* anchorScreen = QGuiApplication::screenAt(m_anchor.center());
    if (!anchorScreen) {
        anchorScreen = screen();
    }
    const QRect available = anchorScreen ? anchorScreen->availableGeometry() : QRect(pos(), size());
    move(placement(size(), m_anchor, available));
}

void QuorvikBuddyPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible() && m_style == Style::Popup) {
        place();
    }
}

QPoint QuorvikBuddyPopover::placement(const QSize& size, const QRect& anchor, const QRect& available) {
    int x = anchor.center().x() - size.width() / 2;
    const int below = anchor.bottom() + 1 + kGap;
    const int above = anchor.top() - kGap - size.height();
    const int availableBottom = available.bottom() + 1;
    int y = below;
    if (below + size.height() > availableBottom) {
        // No room below: above, unless there is even less room there.
        const int roomBelow = availableBottom - below;
        const int roomAbove = anchor.top() - kGap - available.top();
        if (above >= available.top() || roomAbove > roomBelow) {
            y = above;
        }
    }
    x = clampToRange(x, available.left(), available.right() + 1 - size.width());
    y = clampToRange(y, available.top(), availableBottom - size.height());
    return {x, y};
}

bool QuorvikBuddyPopover::focusNextPrevChild(bool next) {
    return TabOrder::moveFocus(this, next) || QWidget::focusNextPrevChild(next);
}

void QuorvikBuddyPopover::setKeepOpenOnIconPress(std::function<bool()> stillOpeningClick) {
    m_stillOpeningClick = std::move(stillOpeningClick);
}

void QuorvikBuddyPopover::mousePressEvent(QMouseEvent* event) {
    // A popup closes on a press outside it; the second press of the double
    // click that opened it, on the icon, does not count as one.
    if (m_style == Style::Popup && !rect().contains(event->position().toPoint()) && m_stillOpeningClick &&
        m_anchor.adjusted(-kIconSlop, -kIconSlop, kIconSlop, kIconSlop)
            .contains(event->globalPosition().toPoint()) &&
        m_stillOpeningClick()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QuorvikBuddyPopover::keyPressEvent(QKeyEvent* event) {
    if (m_style != Style::Popup && event->matches(QKeySequence::Cancel)) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QuorvikBuddyPopover::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (m_style == Style::Window && event->type() == QEvent::WindowStateChange &&
        windowState().testFlag(Qt::WindowMinimized)) {
        // Minimised all the same (by a keyboard shortcut): closed instead,
        // so the next click on the icon opens it again.
        close();
        return;
    }
    if (m_style == Style::Window && event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            m_hadFocus = true;
        } else {
            focusMoved();
        }
    }
}

void QuorvikBuddyPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_hadFocus = isActiveWindow();
}

void QuorvikBuddyPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit hidden();
}

void QuorvikBuddyPopover::focusMoved() {
    // Looked at once the change has settled: a menu or dialog opened from the
    // popover takes the focus for a while without ending it. Until the
    // popover has had the focus at all (a window system may not hand it
    // over), nothing closes it.
    if (m_hadFocus && isVisible()) {
        QTimer::singleShot(0, this, &QuorvikBuddyPopover::closeUnlessStillInUse);
    }
}

void QuorvikBuddyPopover::closeUnlessStillInUse() {
    if (!isVisible() || isActiveWindow()) {
        return;
    }
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        return;
    }
    if (opensFrom(QApplication::activeWindow(), this)) {
        return;
    }
    if (m_viewController && m_viewController->hasOpenChooser()) {
        return;
    }
    close();
}

void QuorvikBuddyPopover::release() {
    m_released = true;
    hide();
    deleteWhenIdle();
}

void QuorvikBuddyPopover::deleteWhenIdle() {
    if (m_released && !(m_viewController && m_viewController->hasOpenChooser())) {
        deleteLater();
    }
}

void QuorvikBuddyPopover::paintEvent(QPaintEvent* /*event*/) {
    // The window's own background with a thin border in the theme's colours,
    // so the panel stands apart from whatever lies under it.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

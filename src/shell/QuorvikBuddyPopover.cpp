#include "QuorvikBuddyPopover.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "QuorvikBuddyViewController.h"

namespace {

// Room between the tray icon and the popover.
constexpr int kGap = 4;

// Like std::clamp, but a range too small for the popover gives its low end.
int clampToRange(int value, int low, int high) {
    return std::max(low, std::min(value, high));
}

}  // namespace

QuorvikBuddyPopover::QuorvikBuddyPopover(QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint) {
    setWindowTitle(QStringLiteral("Quorvik Buddy"));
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
    connect(viewController, &QuorvikBuddyViewController::chooserFinished, this,
            &QuorvikBuddyPopover::deleteWhenIdle);
}

QuorvikBuddyViewController* QuorvikBuddyPopover::contentViewController() const {
    return m_viewController;
}

void QuorvikBuddyPopover::showRelativeToRect(const QRect& anchor) {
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
    if (isVisible()) {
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

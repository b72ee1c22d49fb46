#include "TabOrder.h"

#include <QScrollArea>
#include <QWidget>
#include <algorithm>

namespace {

// Where a control stands: a line (its middle, and how much of a line it
// spans) and a place on it, first in the window and then, for a control in a
// scrolled list, within the list.
struct Place {
    int middle;
    int halfHeight;
    int left;
};

QList<Place> placeOf(QWidget* widget, QWidget* window) {
    QList<Place> place;
    QWidget* inner = widget;
    for (QWidget* ancestor = widget->parentWidget(); ancestor && ancestor != window;
         ancestor = ancestor->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(ancestor);
        if (area && area->widget() && area->widget()->isAncestorOf(inner)) {
            const QPoint at = inner->mapTo(area->widget(), QPoint(0, 0));
            place.prepend({at.y() + inner->height() / 2, inner->height() / 2, at.x()});
            inner = area;
        }
    }
    const QPoint at = inner->mapTo(window, QPoint(0, 0));
    place.prepend({at.y() + inner->height() / 2, inner->height() / 2, at.x()});
    return place;
}

// Top to bottom; controls whose middles lie within half the smaller one's
// height of each other are on one line, left to right.
bool before(const QList<Place>& a, const QList<Place>& b) {
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
        const int tolerance = std::max(1, std::min(a[i].halfHeight, b[i].halfHeight));
        if (std::abs(a[i].middle - b[i].middle) >= tolerance) {
            return a[i].middle < b[i].middle;
        }
        if (a[i].left != b[i].left) {
            return a[i].left < b[i].left;
        }
    }
    return a.size() < b.size();  // the list itself before what is in it
}

}  // namespace

QList<QWidget*> TabOrder::of(QWidget* window) {
    QList<std::pair<QList<Place>, QWidget*>> controls;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->window() != window || !widget->isVisibleTo(window) || !widget->isEnabled() ||
            (widget->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || widget->focusProxy()) {
            continue;
        }
        controls.append({placeOf(widget, window), widget});
    }
    std::stable_sort(controls.begin(), controls.end(),
                     [](const auto& a, const auto& b) { return before(a.first, b.first); });
    QList<QWidget*> result;
    for (const auto& control : controls) {
        result.append(control.second);
    }
    return result;
}

bool TabOrder::moveFocus(QWidget* window, bool next) {
    const QList<QWidget*> order = of(window);
    if (order.isEmpty()) {
        return false;
    }
    const qsizetype count = order.size();
    const qsizetype current = order.indexOf(window->focusWidget());
    const qsizetype target =
        current < 0 ? (next ? 0 : count - 1) : (current + (next ? 1 : count - 1)) % count;
    QWidget* control = order[target];
    control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    for (QWidget* ancestor = control->parentWidget(); ancestor && ancestor != window;
         ancestor = ancestor->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(ancestor)) {
            area->ensureWidgetVisible(control);
        }
    }
    return true;
}

#pragma once

#include <QList>

class QWidget;

// Tab and Shift+Tab in a window in the order of the screen: the controls
// that take the focus by Tab, top to bottom and, on one line, left to right,
// whatever order they were made in (rows made as flight logs come and go).
// Inside a scrolled list its own order counts, the whole list standing where
// the list stands; a control scrolled out of sight is scrolled into it.
class TabOrder {
public:
    // The controls of the window that Tab reaches now, in order.
    static QList<QWidget*> of(QWidget* window);
    // Moves the focus to the next (or previous) control after the one that
    // has it, around at the ends; from none, to the first (or last).
    // False when there is no control to go to.
    static bool moveFocus(QWidget* window, bool next);
};

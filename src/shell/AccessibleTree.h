#pragma once

#include <QAccessible>

class QWidget;

// What assistive technologies (screen readers, through AT-SPI) find of the
// program beyond what Qt gives by itself:
//   - the popover hangs under the application also while it is a popup:
//     Qt leaves popup windows out of the application's children, so a
//     screen reader could reach it only by following the focus;
//   - a plain container can carry a role of its own (the list of flight logs
//     and its rows: a list and list items);
//   - a combo box with an accessible name goes by it ("Check every"), its
//     current item being its value.
// install() is called once the application exists (Qt's own way is then in
// place and this one is asked before it), before the first window.
class AccessibleTree {
public:
    static void install();

    // Gives the widget, a plain container, the role: it is then presented
    // with its accessible name and description under that role.
    static void setRole(QWidget* widget, QAccessible::Role role);
};

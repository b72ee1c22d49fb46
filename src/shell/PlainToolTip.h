#pragma once

#include <QString>

class QWidget;

// Tooltips that show outside text (file names, paths, what a converter said)
// exactly as it is. Qt takes a tooltip for rich text when it looks like
// markup, so a name such as "<font size=7>…" would be drawn as big text: the
// text is escaped and wrapped so that it is always rich text whose content
// reads as written.
//
// set() gives a widget such a tooltip and the same text, as it is, as its
// accessible description: a screen reader reads the description where one
// is set, and would otherwise read the markup that keeps the tooltip plain.
class PlainToolTip {
public:
    static QString of(const QString& text);
    static void set(QWidget* widget, const QString& text);
};

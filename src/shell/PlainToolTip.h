#pragma once

#include <QString>

// Tooltips that show outside text (file names, paths, what a converter said)
// exactly as it is. Qt takes a tooltip for rich text when it looks like
// markup, so a name such as "<font size=7>…" would be drawn as big text: the
// text is escaped and wrapped so that it is always rich text whose content
// reads as written.
class PlainToolTip {
public:
    static QString of(const QString& text);
};

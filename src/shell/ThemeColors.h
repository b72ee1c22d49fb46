#pragma once

#include <QColor>

class QPalette;
class QWidget;

// Text colours taken from the theme in use, so the popover reads well in light
// and dark themes alike.
class ThemeColors {
public:
    // A red for warnings, dark enough on a light window and light enough on a
    // dark one; moved toward the text colour where the theme's window needs it
    // to keep a contrast of 4.5:1.
    static QColor systemRed(const QPalette& palette);
    // The quieter colour of secondary text: the theme's disabled window text,
    // or the window text faded where that is of no use, moved toward the text
    // colour until it keeps a contrast of 4.5:1 to the window.
    static QColor secondaryLabel(const QPalette& palette);
    // Whether the palette's window background is dark.
    static bool isDark(const QPalette& palette);

    // Sets the colour a label or a text field draws its text in.
    static void setTextColor(QWidget* widget, const QColor& color);
};

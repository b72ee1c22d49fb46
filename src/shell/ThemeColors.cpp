#include "ThemeColors.h"

#include <QPalette>
#include <QWidget>

namespace {

// The destructive reds of the GNOME palette: the light one on light windows,
// the dark-theme one on dark windows.
constexpr QRgb kRedOnLight = 0xc01c28;
constexpr QRgb kRedOnDark = 0xff7b63;

}  // namespace

bool ThemeColors::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor ThemeColors::systemRed(const QPalette& palette) {
    return QColor::fromRgb(isDark(palette) ? kRedOnDark : kRedOnLight);
}

QColor ThemeColors::secondaryLabel(const QPalette& palette) {
    return palette.color(QPalette::PlaceholderText);
}

void ThemeColors::setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

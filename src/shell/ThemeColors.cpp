#include "ThemeColors.h"

#include <QPalette>
#include <QWidget>
#include <cmath>

namespace {

// The destructive reds of the GNOME palette: the light one on light windows,
// the dark-theme one on dark windows.
constexpr QRgb kRedOnLight = 0xc01c28;
constexpr QRgb kRedOnDark = 0xff7b63;

// The contrast every text of ours keeps to its background, as the WCAG ask of
// body text.
constexpr double kReadableContrast = 4.5;

// How much of the text colour secondary text keeps when the theme's disabled
// text is of no use.
constexpr double kSecondaryOpacity = 0.6;

double relativeLuminance(const QColor& color) {
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a) + 0.05;
    const double lb = relativeLuminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}

// `share` of `from` and the rest of `to`, opaque.
QColor mix(const QColor& from, const QColor& to, double share) {
    const auto blend = [share](float a, float b) {
        return static_cast<float>(a * share + b * (1.0 - share));
    };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()));
}

// The colour as drawn on the background, opaque.
QColor over(const QColor& color, const QColor& background) {
    return mix(color, background, color.alphaF());
}

// The colour moved toward the text colour, in small steps, until it reads
// well on the background. A theme whose own text does not is left with that.
QColor readable(const QColor& color, const QColor& text, const QColor& background) {
    constexpr int kSteps = 20;
    for (int step = 0; step <= kSteps; ++step) {
        const QColor candidate = mix(text, color, static_cast<double>(step) / kSteps);
        if (contrastRatio(candidate, background) >= kReadableContrast) {
            return candidate;
        }
    }
    return text;
}

}  // namespace

bool ThemeColors::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor ThemeColors::systemRed(const QPalette& palette) {
    const QColor window = over(palette.color(QPalette::Window), Qt::white);
    const QColor text = over(palette.color(QPalette::Active, QPalette::WindowText), window);
    return readable(QColor::fromRgb(isDark(palette) ? kRedOnDark : kRedOnLight), text, window);
}

QColor ThemeColors::secondaryLabel(const QPalette& palette) {
    const QColor window = over(palette.color(QPalette::Window), Qt::white);
    const QColor text = over(palette.color(QPalette::Active, QPalette::WindowText), window);
    QColor quiet = over(palette.color(QPalette::Disabled, QPalette::WindowText), window);
    // Disabled text that is no quieter than the text, or is on the far side of
    // the background from it, says nothing useful: the text, faded, instead.
    const bool fainter = contrastRatio(quiet, window) < contrastRatio(text, window);
    const bool sameSide = (relativeLuminance(quiet) < relativeLuminance(window)) ==
                          (relativeLuminance(text) < relativeLuminance(window));
    if (!fainter || !sameSide) {
        quiet = mix(text, window, kSecondaryOpacity);
    }
    return readable(quiet, text, window);
}

void ThemeColors::setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

#pragma once

#include <QColor>
#include <cmath>

// The WCAG contrast ratio of a (possibly translucent) text colour on a
// background, worked out here on its own so that tests do not measure the
// theme code with the theme code.
inline double relativeLuminance(const QColor& color) {
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

inline double contrast(QColor text, const QColor& background) {
    const double alpha = text.alphaF();
    text = QColor::fromRgbF(static_cast<float>(text.redF() * alpha + background.redF() * (1 - alpha)),
                            static_cast<float>(text.greenF() * alpha + background.greenF() * (1 - alpha)),
                            static_cast<float>(text.blueF() * alpha + background.blueF() * (1 - alpha)));
    const double a = relativeLuminance(text) + 0.05;
    const double b = relativeLuminance(background) + 0.05;
    return a > b ? a / b : b / a;
}

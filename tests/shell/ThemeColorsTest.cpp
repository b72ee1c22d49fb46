/*
 * Measures the contrast of the secondary and red text colours that ThemeColors derives from a
 * palette, over a set of light, dark and awkward themes. The colours are first computed straight
 * from each palette, then read back from the labels of a popover built under it. Both ways ask for
 * at least 4.5 against the window colour, and the last test ties the status label to the two
 * functions that the first one checks.
 */
#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <cmath>

#include "Contrast.h"
#include "PaletteScope.h"
#include "ViewControllerFixture.h"
#include "shell/ThemeColors.h"

namespace {

// A palette from its window, window text and disabled window text colours.
QPalette themed(QRgb window, QRgb text, QRgb disabledText) {
    // The constructor derives a full palette from one colour, and the loops then fix the roles
    // that matter here. fromRgb() ignores the alpha byte, so 0x2a2e32 becomes an opaque 42, 46,
    // 50.
    QPalette palette(QColor::fromRgb(window));
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
        palette.setColor(role, QColor::fromRgb(window));
    }
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        // Without a group, setColor() sets the role for all groups, the disabled one too, so the
        // disabled colour has to be set after it.
        palette.setColor(role, QColor::fromRgb(text));
        palette.setColor(QPalette::Disabled, role, QColor::fromRgb(disabledText));
    }
    return palette;
}

struct Theme {
    const char* name;
    QPalette palette;
};

std::vector<Theme> themes() {
    // The style is needed only while the list is built, since standardPalette() returns its
    // palette by value.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create("Fusion"));
    QPalette translucent = themed(0x2a2e32, 0xfcfcfc, 0xfcfcfc);
    // Alpha 60 of 255 lets about 24 % of the colour through: on this window the red channel is
    // seen as roughly 91, between the window's 42 and the text's 252. Without its alpha the colour
    // equals the normal text, which the "quieter" check rejects.
    translucent.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc, 60));
    return {
        {"Fusion", fusion->standardPalette()},
        {"Breeze-like light", themed(0xeff0f1, 0x232629, 0xa0a1a3)},
        {"Breeze-Dark-like", themed(0x2a2e32, 0xfcfcfc, 0x6e7175)},
        {"dark grey, Qt's own derived colours", QPalette(QColor(0x3a, 0x3a, 0x3a))},
        {"light grey, Qt's own derived colours", QPalette(QColor(0xd4, 0xd4, 0xd4))},
        {"disabled text as dark as the text", themed(0xffffff, 0x000000, 0x000000)},
        {"disabled text on the wrong side of the window", themed(0x2a2e32, 0xfcfcfc, 0x000000)},
        {"disabled text translucent", translucent},
    };
}

}  // namespace

TEST(ThemeColors, SecondaryAndRedTextsReadWellOnEveryTheme) {
    for (const Theme& theme : themes()) {
        SCOPED_TRACE(theme.name);
        const QColor window = theme.palette.color(QPalette::Window);
        const QColor text = theme.palette.color(QPalette::WindowText);
        const QColor secondary = ThemeColors::secondaryLabel(theme.palette);
        const QColor red = ThemeColors::systemRed(theme.palette);
        // Tests the theme itself: a secondary colour can reach 4.5 and still be quieter than the
        // text only if the text stands above 4.5.
        EXPECT_GE(contrast(text, window), 4.5) << "the theme's own text";
        EXPECT_GE(contrast(secondary, window), 4.5) << secondary.name().toStdString();
        EXPECT_GE(contrast(red, window), 4.5) << red.name().toStdString();
        // Strictly less, so a disabled colour equal to the text, such as black with black on
        // white, cannot be handed back unchanged.
        EXPECT_LT(contrast(secondary, window), contrast(text, window)) << "quieter than the text";
        EXPECT_GT(red.red(), red.blue()) << "still a red";
        EXPECT_GT(red.red(), red.green()) << "still a red";
    }
}

TEST(ThemeColors, TheBreezeDarkDisabledTextIsBroughtUpJustEnough) {
    // Breeze Dark's disabled text is about 3:1 on its window: too faint for
    // text, so it is lightened, yet stays darker than the text.
    const QPalette palette = themed(0x2a2e32, 0xfcfcfc, 0x6e7175);
    const QColor secondary = ThemeColors::secondaryLabel(palette);
    // Confirms the premise that the theme's own disabled colour falls short, so the next check
    // passes only if the colour was changed.
    EXPECT_LT(contrast(QColor(0x6e7175), QColor(0x2a2e32)), 4.5);
    EXPECT_GE(contrast(secondary, QColor(0x2a2e32)), 4.5);
    // The upper bound holds the "just enough": being quieter than the text would also allow a
    // colour almost as bright as it.
    EXPECT_LT(contrast(secondary, QColor(0x2a2e32)), 7.0) << secondary.name().toStdString();
}

using PopoverTextColours = ViewControllerFixture;

TEST_F(PopoverTextColours, EveryLabelOfThePopoverReadsWellOnEveryTheme) {
    for (const Theme& theme : themes()) {
        for (const bool installed : {true, false}) {
            SCOPED_TRACE(std::string(theme.name) + (installed ? ", Quorvik installed" : ", Quorvik missing"));
            // Set before the controller is built, so that its labels take their colours from this
            // theme. It is declared first and therefore outlives the controller in each round.
            PaletteScope scope(theme.palette);
            viewDelegate.installed = installed;
            auto viewController = makeViewController();
            viewController->view();
            viewController->lblStatus()->setText("a message");
            const QColor window = viewController->palette().color(QPalette::Window);
            for (const QLabel* label : viewController->findChildren<QLabel*>()) {
                // Controls switched off draw in the theme's disabled colours,
                // which need not read as text does.
                if (label->objectName().startsWith("qt_") || !label->isEnabled()) {
                    continue;
                }
                const QColor colour = label->palette().color(QPalette::WindowText);
                EXPECT_GE(contrast(colour, window), 4.5)
                    << label->objectName().toStdString() << " " << colour.name().toStdString();
            }
            const QColor status = viewController->lblStatus()->palette().color(QPalette::WindowText);
            // The same message is red while Quorvik is missing and secondary otherwise, so the
            // colour must follow the installed state and not the text.
            EXPECT_EQ(status, installed ? ThemeColors::secondaryLabel(theme.palette)
                                        : ThemeColors::systemRed(theme.palette));
        }
    }
}

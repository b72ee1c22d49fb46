#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "Contrast.h"
#include "shell/TrayStatus.h"

namespace {

using State = TrayStatus::State;

// Panels as trays that draw icons as they are paint them.
struct Panel {
    const char* name;
    QColor colour;
};
const Panel kPanels[] = {
    {"white", QColor(0xff, 0xff, 0xff)},
    {"light grey", QColor(0xdf, 0xdf, 0xdf)},
    {"dark (trayer, Ubuntu)", QColor(0x3c, 0x3b, 0x37)},
    {"near black", QColor(0x11, 0x11, 0x11)},
    {"mid grey", QColor(0x80, 0x80, 0x80)},
    {"blue (waybar)", QColor(0x29, 0x80, 0xb9)},
    {"red (waybar's attention)", QColor(0xeb, 0x4d, 0x4b)},
};

// A good part of a glyph: this share of its pixels must stand at 3:1 or more
// against the panel. A glyph in one colour reaches it on some panels only; a
// light glyph with a dark outline reaches it on every one.
constexpr double kGoodPart = 0.30;

const State kStates[] = {State::Idle, State::Converting, State::Attention, State::Off};

bool svgSupported() {
    return QImageReader::supportedImageFormats().contains("svg");
}

QImage read(QImageReader& reader, int size) {
    if (reader.format() == "svg" || reader.fileName().endsWith(QLatin1String(".svg"))) {
        reader.setScaledSize(QSize(size, size));
    }
    QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    if (!image.isNull() && image.size() != QSize(size, size)) {
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QImage render(const QString& file, int size) {
    QImageReader reader(file);
    return read(reader, size);
}

QImage renderSvgText(const QByteArray& svg, int size) {
    QBuffer buffer;
    buffer.setData(svg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "svg");
    return read(reader, size);
}

QColor over(const QColor& colour, const QColor& panel) {
    const float alpha = colour.alphaF();
    return QColor::fromRgbF(colour.redF() * alpha + panel.redF() * (1 - alpha),
                            colour.greenF() * alpha + panel.greenF() * (1 - alpha),
                            colour.blueF() * alpha + panel.blueF() * (1 - alpha));
}

double distance(const QColor& a, const QColor& b) {
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// The share of the glyph's pixels (those at least half opaque) that, drawn on
// the panel, stand at 3:1 or more against it.
double shareStandingOut(const QImage& image, const QColor& panel) {
    int glyph = 0;
    int standingOut = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alphaF() < 0.5f) {
                continue;
            }
            ++glyph;
            standingOut += contrast(pixel, panel) >= 3.0 ? 1 : 0;
        }
    }
    return glyph == 0 ? 0.0 : double(standingOut) / glyph;
}

// How far the colour lies from the nearest blend of the two others (in RGB).
double distanceFromBlend(const QColor& colour, const QColor& a, const QColor& b) {
    const double ab[] = {double(b.red() - a.red()), double(b.green() - a.green()),
                         double(b.blue() - a.blue())};
    const double ac[] = {double(colour.red() - a.red()), double(colour.green() - a.green()),
                         double(colour.blue() - a.blue())};
    const double length = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const double t =
        length == 0 ? 0 : std::clamp((ac[0] * ab[0] + ac[1] * ab[1] + ac[2] * ab[2]) / length, 0.0, 1.0);
    return std::hypot(ac[0] - t * ab[0], ac[1] - t * ab[1], ac[2] - t * ab[2]);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(TrayIcons, EveryInstalledIconAndBundledPictureStandsOutOnEveryPanelColour) {
    struct Picture {
        QString file;
        int size;
    };
    QList<Picture> pictures;
    // Everything in the icons folder is installed: the scalable ones at the
    // sizes trays draw them, the pictures at their own size.
    const QDir icons(QStringLiteral(QUORVIK_ICONS_DIR));
    for (const QString& name : icons.entryList({"*.svg", "*.png"}, QDir::Files, QDir::Name)) {
        const QString file = icons.filePath(name);
        if (name.endsWith(QLatin1String(".svg"))) {
            if (!svgSupported()) {
                continue;
            }
            for (const int size : {16, 22, 24, 32, 48}) {
                pictures.append({file, size});
            }
        } else {
            pictures.append({file, QImage(file).width()});
        }
    }
    // The pictures bundled for when the theme has none: drawn at their own
    // size (a 22 px tray at 200 %) and halved.
    for (const State state : kStates) {
        pictures.append({TrayStatus::fallbackIconFor(state), 44});
        pictures.append({TrayStatus::fallbackIconFor(state), 22});
    }
    ASSERT_GE(pictures.size(), 8 + 8);

    for (const Picture& picture : pictures) {
        const QImage image = render(picture.file, picture.size);
        ASSERT_FALSE(image.isNull()) << picture.file.toStdString();
        for (const Panel& panel : kPanels) {
            SCOPED_TRACE(QStringLiteral("%1 at %2 px on %3")
                             .arg(QFileInfo(picture.file).fileName())
                             .arg(picture.size)
                             .arg(QLatin1String(panel.name))
                             .toStdString());
            EXPECT_GE(shareStandingOut(image, panel.colour), kGoodPart);
        }
    }
}

TEST(TrayIcons, EveryStateLooksClearlyDifferentAtTraySizes) {
    if (!svgSupported()) {
        GTEST_SKIP() << "Qt's SVG image plugin is not installed";
    }
    // Two states' icons, drawn on a panel, must differ clearly (in colour as
    // seen on that panel) in this share of the pixels either of them covers.
    constexpr double kClearlyDifferent = 0.08;
    const auto file = [](State state) {
        return QStringLiteral(QUORVIK_ICONS_DIR "/") + TrayStatus::iconNameFor(state) + ".svg";
    };
    for (const int size : {16, 22, 24}) {
        for (const State a : kStates) {
            for (const State b : kStates) {
                if (a >= b) {
                    continue;
                }
                const QImage first = render(file(a), size);
                const QImage second = render(file(b), size);
                ASSERT_FALSE(first.isNull() || second.isNull());
                for (const Panel& panel : kPanels) {
                    SCOPED_TRACE(QStringLiteral("%1 and %2 at %3 px on %4")
                                     .arg(TrayStatus::iconNameFor(a), TrayStatus::iconNameFor(b))
                                     .arg(size)
                                     .arg(QLatin1String(panel.name))
                                     .toStdString());
                    int covered = 0;
                    int different = 0;
                    for (int y = 0; y < size; ++y) {
                        for (int x = 0; x < size; ++x) {
                            const QColor p = first.pixelColor(x, y);
                            const QColor q = second.pixelColor(x, y);
                            if (p.alphaF() < 0.5f && q.alphaF() < 0.5f) {
                                continue;
                            }
                            ++covered;
                            different +=
                                distance(over(p, panel.colour), over(q, panel.colour)) >= 128 ? 1 : 0;
                        }
                    }
                    EXPECT_GE(double(different) / covered, kClearlyDifferent);
                }
            }
        }
    }
}

TEST(TrayIcons, TraysThatRecolourIconsStillCan) {
    if (!svgSupported()) {
        GTEST_SKIP() << "Qt's SVG image plugin is not installed";
    }
    // A tray that recolours symbolic icons (KDE Plasma) replaces the colours
    // of the ColorScheme classes with its own: every colour of the icon must
    // then be one of the tray's, the outline taking the panel's own colour.
    const QColor text(0x23, 0x26, 0x29);
    const QColor panel(0xef, 0xf0, 0xf1);
    const QColor positive(0x27, 0xae, 0x60);
    const QColor negative(0xda, 0x44, 0x53);
    const QString style =
        QStringLiteral(
            ".ColorScheme-Text { color:%1; } .ColorScheme-Background { color:%2; } "
            ".ColorScheme-PositiveText { color:%3; } .ColorScheme-NegativeText { color:%4; }")
            .arg(text.name(), panel.name(), positive.name(), negative.name());
    const QColor trayColours[] = {text, panel, positive, negative};
    const QRegularExpression styleElement(
        QStringLiteral("(<style[^>]*id=\"current-color-scheme\"[^>]*>)[^<]*"));

    QStringList files;
    for (const State state : kStates) {
        files << QStringLiteral(QUORVIK_ICONS_DIR "/") + TrayStatus::iconNameFor(state) + ".svg";
    }
    files << QStringLiteral(QUORVIK_ICONS_DIR "/com.wendral.quorvikbuddy-symbolic.svg");
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QString svg = QString::fromUtf8(readFile(file));
        ASSERT_TRUE(svg.contains(styleElement)) << "the colours a tray replaces";
        EXPECT_FALSE(svg.contains(QRegularExpression(QStringLiteral("(fill|stroke)=\"#"))))
            << "no colour outside the classes a tray recolours";
        svg.replace(styleElement, QStringLiteral("\\1") + style);
        const QImage image = renderSvgText(svg.toUtf8(), 44);
        ASSERT_FALSE(image.isNull());
        int glyph = 0;
        int foreign = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alphaF() < 0.5f) {
                    continue;
                }
                ++glyph;
                // A colour of the tray's, or at an edge a blend of two of them.
                const QColor seen = over(pixel, panel);
                bool traysOwn = false;
                for (const QColor& a : trayColours) {
                    for (const QColor& b : trayColours) {
                        traysOwn = traysOwn || distanceFromBlend(seen, a, b) < 12;
                    }
                }
                foreign += traysOwn ? 0 : 1;
            }
        }
        EXPECT_GT(glyph, 0);
        EXPECT_EQ(foreign, 0) << "pixels in a colour the tray did not give";
        EXPECT_GE(shareStandingOut(image, panel), kGoodPart) << "the glyph in the tray's text colour";
    }
}

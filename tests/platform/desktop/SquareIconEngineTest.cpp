/*
 * Checks that an icon wrapped by SquareIconEngine is drawn square and centred whatever the shape
 * of its slot. Icons are painted into transparent images and the touched pixels measured, so the
 * test judges the drawn result and not what the icon reports. A temporary icon theme supplies a
 * picture that Qt stretches; it replaces Qt's global theme settings, so it has to stay alive while
 * its icons are in use and puts the former settings back afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "TempXdg.h"
#include "platform/desktop/SquareIconEngine.h"
#include "shell/TrayStatus.h"

namespace {

// The rectangle the icon covered when painted into a slot of the given size.
QRect painted(const QIcon& icon, const QSize& slot) {
    QImage image(slot, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        icon.paint(&painter, QRect(QPoint(0, 0), slot));
    }
    QRect covered;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Faint edge pixels count too. The result is the bounding box of all touched pixels,
            // and stays empty if nothing was drawn.
            if (qAlpha(image.pixel(x, y)) > 0) {
                covered |= QRect(x, y, 1, 1);
            }
        }
    }
    return covered;
}

// The program's icons in an icon theme of their own, as installed; the
// previous theme comes back when it goes.
class IconTheme {
public:
    // The members are initialised before the body runs, so they catch the global settings as they
    // were before the change.
    explicit IconTheme(const TempXdg& xdg) : m_paths(QIcon::themeSearchPaths()), m_name(QIcon::themeName()) {
        const QString folder = xdg.makeDir(QStringLiteral("icons/hicolor/scalable/status"));
        writeFile(xdg.root() + QStringLiteral("/icons/hicolor/index.theme"),
                  "[Icon Theme]\nName=Hicolor\nDirectories=scalable/status\n\n"
                  "[scalable/status]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
        const QString name = TrayStatus::iconNameFor(TrayStatus::State::Idle) + QStringLiteral(".svg");
        QFile::copy(QStringLiteral(QUORVIK_ICONS_DIR "/") + name, folder + u'/' + name);
        QIcon::setThemeSearchPaths({xdg.root() + QStringLiteral("/icons")});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }
    ~IconTheme() {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_name);
    }

private:
    QStringList m_paths;
    QString m_name;
};

}  // namespace

TEST(SquareIconEngine, TheIconStaysSquareAndCentredInASlotOfAnyShape) {
    TempXdg xdg;
    const IconTheme theme(xdg);
    struct Source {
        const char* name;
        QIcon icon;
    };
    QList<Source> sources{
        {"the bundled picture", QIcon(TrayStatus::fallbackIconFor(TrayStatus::State::Idle))}};
    // Without Qt's SVG support the theme's picture cannot be read, so only the bundled one is
    // tested.
    if (QImageReader::supportedImageFormats().contains("svg")) {
        const QIcon themed = QIcon::fromTheme(TrayStatus::iconNameFor(TrayStatus::State::Idle));
        ASSERT_FALSE(themed.isNull());
        // Qt stretches the theme's scalable icons to fill the slot: the fault
        // this engine is for.
        const QRect stretched = painted(themed, QSize(22, 30));
        // The slot is 8 pixels taller than wide, so a difference above 4 shows stretching. Should
        // Qt stop doing that, this line tells.
        EXPECT_GT(stretched.height(), stretched.width() + 4) << "the theme icon alone fills a tall slot";
        sources.append({"the theme's icon", themed});
    }
    const QSize shapes[] = {{22, 30}, {30, 22}, {24, 24}, {16, 40}};
    for (const Source& source : sources) {
        const QIcon squared = SquareIconEngine::squared(source.icon);
        EXPECT_EQ(squared.name(), source.icon.name());
        for (const QSize& slot : shapes) {
            SCOPED_TRACE(QStringLiteral("%1 in %2 x %3")
                             .arg(source.name)
                             .arg(slot.width())
                             .arg(slot.height())
                             .toStdString());
            const QRect covered = painted(squared, slot);
            ASSERT_FALSE(covered.isEmpty());
            EXPECT_LE(std::abs(covered.width() - covered.height()), 1) << "square";
            const int side = std::min(slot.width(), slot.height());
            // In the 22 x 30 slot the side is 22, so at least 20 pixels must be covered.
            EXPECT_GE(covered.width(), side - 2) << "as large as the slot allows";
            EXPECT_LE(std::abs(covered.center().x() - QRect(QPoint(0, 0), slot).center().x()), 1)
                << "centred";
            EXPECT_LE(std::abs(covered.center().y() - QRect(QPoint(0, 0), slot).center().y()), 1)
                << "centred";
            // pixmap() is a separate way to get the picture, without the painting measured above,
            // so its bounds are checked as well.
            const QPixmap picture = squared.pixmap(slot);
            EXPECT_LE(picture.width(), slot.width());
            EXPECT_LE(picture.height(), slot.height());
        }
    }
}

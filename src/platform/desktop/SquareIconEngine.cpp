/*
 * Wraps an icon so that it is drawn as a centred square, never stretched to an oblong slot. Direct
 * painting and pixmap requests both reduce the area to its shorter side and ask the wrapped icon
 * for that. Pixmaps still come back in the oblong size requested, with transparent margins.
 */
#include "platform/desktop/SquareIconEngine.h"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace {

// The largest square centred in the rectangle.
QRect centredSquare(const QRect& rect) {
    const int side = std::min(rect.width(), rect.height());
    // A 30 by 20 rectangle at (0, 0) gives a square of side 20 at (5, 0).
    return {rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side};
}

}  // namespace

SquareIconEngine::SquareIconEngine(QIcon icon) : m_icon(std::move(icon)) {}

QIcon SquareIconEngine::squared(const QIcon& icon) {
    // The QIcon takes ownership of the engine.
    return QIcon(new SquareIconEngine(icon));
}

void SquareIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    m_icon.paint(painter, centredSquare(rect), Qt::AlignCenter, mode, state);
}

QPixmap SquareIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SquareIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) {
    const int side = std::min(size.width(), size.height());
    QPixmap square = m_icon.pixmap(QSize(side, side), scale, mode, state);
    if (size.width() == size.height() || square.isNull()) {
        return square;
    }
    // A picture of the size asked for, the square in its middle.
    QPixmap framed(size * scale);
    framed.fill(Qt::transparent);
    // With the ratio set before painting starts, the painter works in unscaled coordinates: at
    // scale 2, a 30 by 20 request has 60 by 40 pixels, yet the square still goes to (5, 0).
    framed.setDevicePixelRatio(scale);
    QPainter painter(&framed);
    painter.drawPixmap(centredSquare(QRect(QPoint(0, 0), size)), square);
    return framed;
}

QSize SquareIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    const int side = std::min(size.width(), size.height());
    const QSize actual = m_icon.actualSize(QSize(side, side), mode, state);
    // The wrapped icon may answer with an oblong size; its shorter side counts.
    const int actualSide = std::min(actual.width(), actual.height());
    return {actualSide, actualSide};
}

QList<QSize> SquareIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
    return m_icon.availableSizes(mode, state);
}

QString SquareIconEngine::iconName() {
    return m_icon.name();
}

bool SquareIconEngine::isNull() {
    return m_icon.isNull();
}

QString SquareIconEngine::key() const {
    return QStringLiteral("SquareIconEngine");
}

QIconEngine* SquareIconEngine::clone() const {
    return new SquareIconEngine(m_icon);
}

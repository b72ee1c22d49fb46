#pragma once

#include <QIcon>
#include <QIconEngine>

// Draws another icon into the largest square centred in whatever rectangle
// it is given. An XEmbed tray may give the icon a slot taller than it is
// wide (22 x 30 in a 32 px trayer); Qt's theme icons stretch to fill it.
class SquareIconEngine final : public QIconEngine {
public:
    explicit SquareIconEngine(QIcon icon);

    // The icon, drawn square in any rectangle.
    static QIcon squared(const QIcon& icon);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QString iconName() override;
    bool isNull() override;
    QString key() const override;
    QIconEngine* clone() const override;

private:
    QIcon m_icon;
};

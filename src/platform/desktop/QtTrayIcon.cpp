#include "platform/desktop/QtTrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/desktop/SquareIconEngine.h"

QtTrayIcon::QtTrayIcon(QObject* parent) : TrayIcon(parent), m_icon(new QSystemTrayIcon(this)) {
    connect(m_icon, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
}

QtTrayIcon::~QtTrayIcon() {
    // The menu belongs to whoever set it; Qt must let go of it first.
    m_icon->setContextMenu(nullptr);
}

QRect QtTrayIcon::geometry() const {
    return m_icon->geometry();
}

void QtTrayIcon::lookChanged() {
    m_icon->setIcon(SquareIconEngine::squared(icon()));
    m_icon->setToolTip(toolTip());
}

void QtTrayIcon::contextMenuChanged() {
    m_icon->setContextMenu(contextMenu());
}

void QtTrayIcon::shown() {
    m_icon->show();
}

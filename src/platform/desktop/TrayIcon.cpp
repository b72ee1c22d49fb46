/*
 * Keeps what the icon shows and calls the subclass's hooks when it changes; the new value is
 * stored first, since the hooks read it back.
 */
#include "platform/desktop/TrayIcon.h"

#include <QMenu>

#include "platform/desktop/DesktopIdentity.h"

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setLook(const Look& look) {
    if (look == m_look) {
        return;
    }
    m_look = look;
    lookChanged();
}

QIcon TrayIcon::icon() const {
    return DesktopIdentity::statusIcon(m_look.iconName, m_look.fallbackFile);
}

QString TrayIcon::toolTip() const {
    if (m_look.details.isEmpty()) {
        return m_look.title;
    }
    return m_look.title + u'\n' + m_look.details.join(u'\n');
}

void TrayIcon::setContextMenu(QMenu* menu) {
    m_menu = menu;
    contextMenuChanged();
}

void TrayIcon::show() {
    if (m_shown) {
        return;
    }
    // Set first, so shown() runs once however often show() is called.
    m_shown = true;
    shown();
}

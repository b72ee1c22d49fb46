/*
 * Answers a tray's property reads by asking the item afresh each time, so there is no copy here
 * that could go stale. Clicks go the other way, into the item's trayActivated() with a reason that
 * tells them apart. Only the id and the title come from elsewhere, as constants of
 * DesktopIdentity.
 */
#include "platform/desktop/StatusNotifierItemAdaptor.h"

#include "platform/desktop/DesktopIdentity.h"
#include "platform/desktop/StatusNotifierItem.h"

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item)
    : QDBusAbstractAdaptor(item), m_item(item) {}

StatusNotifierItemAdaptor::~StatusNotifierItemAdaptor() = default;

QString StatusNotifierItemAdaptor::id() const {
    return QString::fromLatin1(DesktopIdentity::kDesktopEntry);
}

QString StatusNotifierItemAdaptor::title() const {
    return QString::fromLatin1(DesktopIdentity::kDisplayName);
}

QString StatusNotifierItemAdaptor::status() const {
    return m_item->status();
}

// The path must stay the one StatusNotifierItem exports its menu at.
QDBusObjectPath StatusNotifierItemAdaptor::menu() const {
    // "/NO_DBUSMENU" is what trays take for an item without a menu.
    return QDBusObjectPath(m_item->hasMenu() ? QStringLiteral("/MenuBar") : QStringLiteral("/NO_DBUSMENU"));
}

QString StatusNotifierItemAdaptor::iconName() const {
    return m_item->iconName();
}

DBusImageList StatusNotifierItemAdaptor::iconPixmap() const {
    return m_item->iconPixmap();
}

QString StatusNotifierItemAdaptor::attentionIconName() const {
    return m_item->look().needsAttention ? m_item->iconName() : QString();
}

DBusImageList StatusNotifierItemAdaptor::attentionIconPixmap() const {
    return m_item->look().needsAttention ? m_item->iconPixmap() : DBusImageList();
}

DBusToolTip StatusNotifierItemAdaptor::toolTip() const {
    DBusToolTip toolTip = m_item->toolTipForTray();
    // A theme name is enough for the tray to find the icon; the pictures go along only when there
    // is none.
    toolTip.iconPixmap = m_item->iconName().isEmpty() ? m_item->iconPixmap() : DBusImageList();
    return toolTip;
}

// The position is dropped: whoever listens to activated() gets the reason alone.
void StatusNotifierItemAdaptor::ContextMenu(int /*x*/, int /*y*/) {
    m_item->trayActivated(QSystemTrayIcon::Context);
}

void StatusNotifierItemAdaptor::Activate(int /*x*/, int /*y*/) {
    m_item->trayActivated(QSystemTrayIcon::Trigger);
}

void StatusNotifierItemAdaptor::SecondaryActivate(int /*x*/, int /*y*/) {
    m_item->trayActivated(QSystemTrayIcon::MiddleClick);
}

// Scrolling does nothing, but the slot has to exist, as the interface declares it.
void StatusNotifierItemAdaptor::Scroll(int /*delta*/, const QString& /*orientation*/) {}

void StatusNotifierItemAdaptor::ProvideXdgActivationToken(const QString& token) {
    m_item->trayProvidedActivationToken(token);
}

#pragma once

#include <QDBusConnection>
#include <QString>

#include "platform/desktop/DBusTrayTypes.h"
#include "platform/desktop/TrayIcon.h"

class DBusMenu;
class StatusNotifierItemAdaptor;

// The tray icon as a StatusNotifierItem the program exports itself over
// D-Bus: the icon by its theme name and in pictures, a tooltip with a title
// and lines, the menu (through DBusMenu), and a status that is
// "NeedsAttention" while the look asks for attention ("Active" otherwise), so
// that trays apply their own way of drawing the eye. Qt's own tray icon never
// sets that status.
//
// Shown, it takes a name of its own on the bus
// (org.kde.StatusNotifierItem-<pid>-<n>), its objects at /StatusNotifierItem
// and /MenuBar, and registers with the StatusNotifierWatcher; it gives them
// all up when it goes.
class StatusNotifierItem final : public TrayIcon {
    Q_OBJECT

public:
    explicit StatusNotifierItem(QObject* parent = nullptr);
    // On another bus connection than the session bus (tests).
    explicit StatusNotifierItem(const QDBusConnection& bus, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    Kind kind() const override { return Kind::StatusNotifierItem; }

    // The bus name the item holds once shown.
    QString serviceName() const { return m_service; }
    // Whether the name and the objects are the item's on the bus.
    bool isRegistered() const { return m_registered; }

    // What a tray reads.
    QString status() const;
    QString iconName() const { return m_iconName; }
    const DBusImageList& iconPixmap() const { return m_pixmaps; }
    bool hasMenu() const { return m_menuAdaptor != nullptr; }
    DBusToolTip toolTipForTray() const;

    // What a tray asks for: a click on the icon, and a token that lets the
    // window the click opens take the focus on Wayland.
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void trayProvidedActivationToken(const QString& token);

protected:
    void lookChanged() override;
    void contextMenuChanged() override;
    void shown() override;

private:
    void exportMenu();
    void registerWithWatcher();

    QDBusConnection m_bus;
    StatusNotifierItemAdaptor* m_adaptor;
    // The object the menu is exported on, and its interface.
    QObject* m_menuObject = nullptr;
    DBusMenu* m_menuAdaptor = nullptr;
    QString m_service;
    bool m_registered = false;
    // What the tray was last given.
    QString m_iconName;
    DBusImageList m_pixmaps;
    QString m_status;
    DBusToolTip m_toolTip;
};

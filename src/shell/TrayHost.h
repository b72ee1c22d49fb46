#pragma once

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <memory>
#include <optional>

#include "platform/desktop/ShellPlatform.h"

class QMenu;

// Where the program's icon lives: finds the system tray there is (a
// StatusNotifierItem tray on the session bus, an XEmbed tray on X11, or
// whatever Qt finds elsewhere), makes the icon with its menu when one is
// there, takes it away when the tray goes and makes it anew when one comes
// back. The look it is given is kept, so an icon made later shows it too.
//
// The menu is fixed: Open, Check now (enabled while watching is on), Quit,
// and Quit anyway (a forced quit, for holding Alt closes a menu), which is
// enabled only while conversions wait. Its items never change as it opens (a
// tray may already be drawing it then), only whether they can be chosen.
//
// The icon goes into its tray once it has a look: an icon without a picture
// is nothing a tray can show (Qt warns of it).
class TrayHost : public QObject {
    Q_OBJECT

public:
    // The "tag" property of the menu's forced quit.
    static constexpr int kForceQuitTag = 1;

    explicit TrayHost(const ShellPlatform& platform, QObject* parent = nullptr);
    ~TrayHost() override;

    // Looks for a tray, and follows the trays' own word of their coming and
    // going (no timer looks again).
    void start();

    // The icon; none while no tray is there to hold it.
    TrayIcon* icon() const { return m_icon.get(); }
    // The icon's own menu, for panels whose left click opens a menu.
    QMenu* menu() const { return m_menu.get(); }
    // Where the icon is on the screen, where the tray tells; empty otherwise.
    QRect iconGeometry() const;

    void setLook(const TrayIcon::Look& look);
    void setQuitAnywayEnabled(bool enabled);
    void setCheckNowEnabled(bool enabled);

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void openRequested();
    void checkNowRequested();
    // sender: the menu's entry (the forced one carries kForceQuitTag).
    void quitRequested(QObject* sender);

private:
    void makeIcon(TrayIcon::Kind kind);
    void removeIcon();
    // Makes, keeps or removes the icon by the trays there are now.
    void chooseTray();
    static void sayTrayMissing();
    // Enables the menu's entry of that name, if the menu is there.
    void enableEntry(const QString& name, bool enabled);

    const ShellPlatform& m_platform;
    std::unique_ptr<TrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<StatusNotifierWatch> m_hostWatch;
    std::unique_ptr<XEmbedTray> m_xembedTray;
    std::optional<TrayIcon::Look> m_look;
    bool m_quitAnywayEnabled = false;
    bool m_checkNowEnabled = true;
    bool m_starting = false;
};

#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

// The program's icon in a system tray, whichever kind of tray holds it: its
// picture, its tooltip, whether it asks for the user's attention, its menu,
// and the clicks on it. What it shows is kept here; each kind of tray sends
// it its own way.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        // Exported over D-Bus by the program itself, for the trays of KDE
        // Plasma, GNOME's AppIndicator extension, waybar and the like.
        StatusNotifierItem,
        // Qt's own tray icon: the XEmbed kind on X11 (trayer, stalonetray,
        // window managers' trays), or whatever the platform has.
        Qt,
    };

    // What the icon shows.
    struct Look {
        // The icon theme's name for the picture, and the bundled picture for
        // when the theme has none.
        QString iconName;
        QString fallbackFile;
        // The tooltip's title (what a tray shows first, or alone) and the
        // lines of its body.
        QString title;
        QStringList details;
        bool needsAttention = false;
        friend bool operator==(const Look&, const Look&) = default;
    };

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    virtual Kind kind() const = 0;

    void setLook(const Look& look);
    const Look& look() const { return m_look; }
    // The picture drawn: the theme's icon, or the bundled one.
    QIcon icon() const;
    // The tooltip in one text: the title, the body's lines below it.
    QString toolTip() const;

    // The menu a tray opens from the icon; the tray icon does not own it.
    void setContextMenu(QMenu* menu);
    QMenu* contextMenu() const { return m_menu; }

    // Puts the icon in the tray.
    void show();
    bool isVisible() const { return m_shown; }

    // Where the icon is on the screen, where the tray tells; empty otherwise.
    virtual QRect geometry() const { return {}; }

signals:
    void activated(QSystemTrayIcon::ActivationReason reason);

protected:
    // What each kind of tray does when the look or the menu changes, or the
    // icon is to be shown.
    virtual void lookChanged() = 0;
    virtual void contextMenuChanged() = 0;
    virtual void shown() = 0;

private:
    Look m_look;
    QPointer<QMenu> m_menu;
    bool m_shown = false;
};

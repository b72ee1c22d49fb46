#include "TrayHost.h"

#include <QAction>
#include <QMenu>

#include "platform/core/SystemLog.h"

TrayHost::TrayHost(const ShellPlatform& platform, QObject* parent) : QObject(parent), m_platform(platform) {}

TrayHost::~TrayHost() {
    removeIcon();
}

void TrayHost::start() {
    m_starting = true;
    if (m_platform.windowSystem == WindowSystem::Kind::Other) {
        // Neither X11 nor Wayland (offscreen, a framebuffer): whatever tray Qt
        // finds now holds the icon. No tray there tells of its coming, and
        // none comes: nothing looks for one again.
        if (m_platform.systemTray->isAvailable()) {
            makeIcon(TrayIcon::Kind::Qt);
        } else {
            sayTrayMissing();
        }
        m_starting = false;
        return;
    }

    // A StatusNotifierItem tray: its host registers on the session bus, and
    // when the panel restarts its watcher goes away and comes back.
    m_hostWatch = m_platform.statusNotifierWatch();
    connect(m_hostWatch.get(), &StatusNotifierWatch::hostRegisteredChanged, this, &TrayHost::chooseTray);
    connect(m_hostWatch.get(), &StatusNotifierWatch::watcherRegisteredChanged, this, &TrayHost::chooseTray);
    m_hostWatch->start();
    // X11 also has XEmbed trays; the X server tells when one comes or goes.
    if (m_platform.windowSystem == WindowSystem::Kind::X11 && m_platform.xembedTray) {
        m_xembedTray = m_platform.xembedTray();
        connect(m_xembedTray.get(), &XEmbedTray::presentChanged, this, &TrayHost::chooseTray);
        m_xembedTray->start();
    }
    chooseTray();
    if (!m_icon) {
        sayTrayMissing();
    }
    m_starting = false;
}

void TrayHost::sayTrayMissing() {
    SystemLog::write(
        QStringLiteral("No system tray is available yet: Quorvik Buddy keeps watching, and its icon appears "
                       "as soon as a tray does"));
}

void TrayHost::chooseTray() {
    // Decided by what is there now, never by waiting: a StatusNotifierItem
    // tray when its host is registered; an XEmbed tray when no
    // StatusNotifierItem watcher is on the bus at all. Where a watcher is
    // there without its host yet (a panel still starting), its own tray is
    // waited for: KDE Plasma's XEmbed bridge owns the X11 tray selection, and
    // an icon there would stand beside the real ones as a stranger.
    const bool host = m_hostWatch && m_hostWatch->hostRegistered();
    const bool watcher = m_hostWatch && m_hostWatch->watcherRegistered();
    const bool xembed = m_xembedTray && m_xembedTray->isPresent();
    std::optional<TrayIcon::Kind> wanted;
    if (host) {
        wanted = TrayIcon::Kind::StatusNotifierItem;
    } else if (xembed && !watcher) {
        wanted = TrayIcon::Kind::Qt;
    } else if (m_icon && m_icon->kind() == TrayIcon::Kind::Qt) {
        // Qt's XEmbed icon goes back into its tray by itself when the tray
        // restarts; it stays until a StatusNotifierItem tray takes over.
        wanted = TrayIcon::Kind::Qt;
    }
    const std::optional<TrayIcon::Kind> current = m_icon ? std::optional(m_icon->kind()) : std::nullopt;
    if (wanted == current) {
        return;
    }
    removeIcon();
    if (!wanted) {
        // The panel has gone (it may be restarting): the icon is made anew,
        // and registered anew, when its tray is back.
        SystemLog::write(
            QStringLiteral("The system tray has gone away: the Quorvik Buddy icon comes back with it"));
        return;
    }
    makeIcon(*wanted);
    if (!m_starting) {
        SystemLog::write(QStringLiteral("A system tray has appeared: the Quorvik Buddy icon is shown (%1)")
                             .arg(*wanted == TrayIcon::Kind::StatusNotifierItem
                                      ? QStringLiteral("StatusNotifierItem")
                                      : QStringLiteral("XEmbed")));
    }
}

void TrayHost::makeIcon(TrayIcon::Kind kind) {
    m_icon = m_platform.trayIcon(kind);
    connect(m_icon.get(), &TrayIcon::activated, this, &TrayHost::activated);
    if (m_look) {
        m_icon->setLook(*m_look);
    }

    // Some panels open this menu on a left click and only activate the icon on
    // a double click; the menu reaches the popover and quitting from there.
    m_menu = std::make_unique<QMenu>();
    QAction* open = m_menu->addAction(QStringLiteral("Open Quorvik Buddy"));
    connect(open, &QAction::triggered, this, &TrayHost::openRequested);
    QAction* checkNow = m_menu->addAction(QStringLiteral("Check now"));
    checkNow->setObjectName(QStringLiteral("checkNow"));
    checkNow->setToolTip(QStringLiteral("Look at the folder now instead of at the next interval"));
    checkNow->setEnabled(m_checkNowEnabled);
    connect(checkNow, &QAction::triggered, this, &TrayHost::checkNowRequested);
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Quorvik Buddy"));
    connect(quit, &QAction::triggered, this, [this, quit] { emit quitRequested(quit); });
    QAction* quitAnyway = m_menu->addAction(QStringLiteral("Quit anyway"));
    quitAnyway->setObjectName(QStringLiteral("quitAnyway"));
    quitAnyway->setProperty("tag", kForceQuitTag);
    quitAnyway->setToolTip(
        QStringLiteral("Quit now: the flight logs waiting to be converted are left for the next start"));
    quitAnyway->setEnabled(m_quitAnywayEnabled);
    connect(quitAnyway, &QAction::triggered, this, [this, quitAnyway] { emit quitRequested(quitAnyway); });
    m_icon->setContextMenu(m_menu.get());
    if (m_look) {
        m_icon->show();
    }
}

void TrayHost::removeIcon() {
    m_icon.reset();
    m_menu.reset();
}

QRect TrayHost::iconGeometry() const {
    return m_icon ? m_icon->geometry() : QRect();
}

void TrayHost::setLook(const TrayIcon::Look& look) {
    m_look = look;
    if (m_icon) {
        m_icon->setLook(look);
        m_icon->show();
    }
}

void TrayHost::setQuitAnywayEnabled(bool enabled) {
    m_quitAnywayEnabled = enabled;
    enableEntry(QStringLiteral("quitAnyway"), enabled);
}

void TrayHost::setCheckNowEnabled(bool enabled) {
    m_checkNowEnabled = enabled;
    enableEntry(QStringLiteral("checkNow"), enabled);
}

void TrayHost::enableEntry(const QString& name, bool enabled) {
    if (m_menu) {
        if (auto* entry = m_menu->findChild<QAction*>(name)) {
            entry->setEnabled(enabled);
        }
    }
}

/*
 * Maps the name of Qt's platform plugin to a window system; "wayland-egl" counts as Wayland by its
 * prefix.
 */
#include "platform/desktop/WindowSystem.h"

#include <QGuiApplication>
#include <QString>

WindowSystem::Kind WindowSystem::current() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        return Kind::X11;
    }
    if (platform.startsWith(QLatin1String("wayland"))) {
        return Kind::Wayland;
    }
    return Kind::Other;
}

#include "platform/desktop/SystemTray.h"

#include <QSystemTrayIcon>

#include "platform/desktop/XEmbedTray.h"

bool SystemTray::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTray::xembedTrayPresent() const {
    return XEmbedTray::isPresent();
}

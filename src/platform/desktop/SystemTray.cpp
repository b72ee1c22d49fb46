/*
 * Leaves the question to Qt at each call, keeping no answer.
 */
#include "platform/desktop/SystemTray.h"

#include <QSystemTrayIcon>

bool SystemTray::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

/*
 * Hands the quit request straight to Qt's application object.
 */
#include "platform/desktop/ApplicationExit.h"

#include <QCoreApplication>

void ApplicationExit::quit() {
    QCoreApplication::quit();
}

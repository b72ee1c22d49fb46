/*
 * Ends the application by asking Qt's event loop to exit.
 */
#include "ApplicationExit.h"

#include <QCoreApplication>

void ApplicationExit::quit() {
    QCoreApplication::quit();
}

/*
 * Asks the platform directly instead of using Qt's event-tracked modifier state.
 */
#include "platform/desktop/ModifierKeys.h"

#include <QGuiApplication>

Qt::KeyboardModifiers ModifierKeys::current() const {
    return QGuiApplication::queryKeyboardModifiers();
}

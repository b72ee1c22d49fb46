/*
 * Hands the file to QFile's own trash support and passes its error text back.
 */
#include "Trash.h"

#include <QFile>

bool Trash::moveToTrash(const QString& path, QString* errorDescription) {
    QFile file(path);
    if (file.moveToTrash()) {
        return true;
    }
    if (errorDescription) {
        *errorDescription = file.errorString();
    }
    return false;
}

/*
 * Reads the entry line by line and stops at the first Hidden key of the main group; a file without
 * one counts as not hidden.
 */
#include "platform/core/DesktopEntry.h"

#include <QFile>

std::optional<bool> DesktopEntry::hidden(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = (line == QLatin1String("[Desktop Entry]"));
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // The whole key must match, so a key such as "Hidden[de]" is passed over.
        if (inMainGroup && equals > 0 && line.left(equals).trimmed() == QLatin1String("Hidden")) {
            return line.mid(equals + 1).trimmed() == QLatin1String("true");
        }
    }
    return false;
}

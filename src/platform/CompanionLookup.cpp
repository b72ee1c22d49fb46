#include "CompanionLookup.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "AppPaths.h"

namespace {

// Reads Hidden= of the [Desktop Entry] group. Only that group counts; keys of
// action groups ([Desktop Action ...]) are ignored.
bool entryIsHidden(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return true;  // an entry that cannot be read does not make an application
    }
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = (line == QLatin1String("[Desktop Entry]"));
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        if (line.left(equals).trimmed() == QLatin1String("Hidden")) {
            return line.mid(equals + 1).trimmed() == QLatin1String("true");
        }
    }
    return false;
}

}  // namespace

QString CompanionLookup::findDesktopEntry(const QString& desktopId) {
    QStringList roots{AppPaths::dataHome()};
    roots.append(AppPaths::dataDirs());
    for (const QString& root : roots) {
        const QString candidate = root + QStringLiteral("/applications/") + desktopId;
        if (QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return {};
}

bool CompanionLookup::isInstalled(const QString& desktopId) {
    const QString entry = findDesktopEntry(desktopId);
    return !entry.isEmpty() && !entryIsHidden(entry);
}

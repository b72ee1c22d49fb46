#include "platform/core/CompanionLookup.h"

#include <QFileInfo>
#include <QStringList>

#include "platform/core/AppPaths.h"
#include "platform/core/DesktopEntry.h"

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
    // An entry that cannot be read does not make an application.
    return !entry.isEmpty() && !DesktopEntry::hidden(entry).value_or(true);
}

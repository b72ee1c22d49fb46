/*
 * Looks in the user's own applications folder before the system-wide ones and lets the first file
 * with the wanted name decide, so an entry there overrides one of the same name further down.
 */
#include "platform/core/CompanionLookup.h"

#include <QFileInfo>

#include "platform/core/AppPaths.h"
#include "platform/core/DesktopEntry.h"

QStringList CompanionLookup::searchFolders() {
    QStringList folders{AppPaths::dataHome() + QStringLiteral("/applications")};
    for (const QString& root : AppPaths::dataDirs()) {
        folders << root + QStringLiteral("/applications");
    }
    return folders;
}

QString CompanionLookup::findDesktopEntry(const QString& desktopId) {
    for (const QString& folder : searchFolders()) {
        const QString candidate = folder + u'/' + desktopId;
        // isFile() follows links, so a dangling link or a folder of that name is passed over and
        // the search goes on.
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

#pragma once

#include <QString>
#include <QStringList>

// Whether the companion desktop application is installed: its desktop entry
// is found in $XDG_DATA_HOME/applications or one of $XDG_DATA_DIRS/applications
// and is not marked Hidden=true. The first entry found in that order decides,
// as the desktop-entry rules say. Nothing is cached: every call looks again.
class CompanionLookup {
public:
    static constexpr const char* kCompanionDesktopId = "com.wendral.quorvik.desktop";

    static bool isInstalled(const QString& desktopId = QString::fromLatin1(kCompanionDesktopId));

    // The path of the entry that decides, or an empty string when none exists.
    static QString findDesktopEntry(const QString& desktopId);

    // The folders looked in, in the order they decide (some may not exist).
    static QStringList searchFolders();
};

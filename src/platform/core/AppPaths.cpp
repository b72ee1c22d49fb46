/*
 * Builds folder and file paths as plain strings from environment variables, with fallbacks under
 * the home folder or fixed system folders. Nothing here creates a folder or checks that it exists,
 * so callers must allow for missing ones.
 */
#include "platform/core/AppPaths.h"

#include <QDir>
#include <QtGlobal>

namespace {

QString absoluteFromEnvironment(const char* name, const QString& fallback) {
    // An unset variable reads as an empty string, so unset and empty both take the fallback.
    const QString value = qEnvironmentVariable(name);
    // The base-directory rules ignore relative paths.
    if (value.isEmpty() || !QDir::isAbsolutePath(value)) {
        return fallback;
    }
    return value;
}

}  // namespace

QString AppPaths::homeDir() {
    return QDir::homePath();
}

QString AppPaths::dataHome() {
    return absoluteFromEnvironment("XDG_DATA_HOME", homeDir() + "/.local/share");
}

QString AppPaths::configHome() {
    return absoluteFromEnvironment("XDG_CONFIG_HOME", homeDir() + "/.config");
}

QString AppPaths::stateHome() {
    return absoluteFromEnvironment("XDG_STATE_HOME", homeDir() + "/.local/state");
}

QStringList AppPaths::dataDirs() {
    QStringList dirs;
    const QString value = qEnvironmentVariable("XDG_DATA_DIRS");
    // Relative entries are dropped one by one: "/a::b:/c" gives /a and /c, while "b" alone brings
    // in the defaults below.
    for (const QString& dir : value.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            dirs.append(dir);
        }
    }
    if (dirs.isEmpty()) {
        dirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    }
    return dirs;
}

QString AppPaths::scriptsDir(bool sandboxed) {
    if (sandboxed) {
        return QStringLiteral("%1/Scripts").arg(homeDir());
    }
    // Both places are filled in one pass, so a "%2" inside the data folder's path stays as it is.
    return QStringLiteral("%1/%2/Scripts").arg(dataHome(), QString::fromLatin1(kBundleIdentifier));
}

QString AppPaths::settingsFile() {
    return settingsFileIn(configHome());
}

QString AppPaths::settingsFileIn(const QString& configHome) {
    return configHome + QStringLiteral("/wendral/quorvikbuddy.conf");
}

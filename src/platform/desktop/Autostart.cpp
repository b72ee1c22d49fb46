/*
 * Switches starting at login on and off by writing or deleting one desktop entry, and reads the
 * state back from that same file. setEnabled() builds the entry around the program path as
 * execValue() escapes it.
 */
#include "platform/desktop/Autostart.h"

#include <QRegularExpression>

#include "platform/core/AppPaths.h"
#include "platform/core/DesktopEntry.h"
#include "platform/core/FileSystem.h"
#include "util/DoubleQuotes.h"

QString Autostart::entryPath() {
    return AppPaths::configHome() + QStringLiteral("/autostart/") + QLatin1String(kEntryName);
}

bool Autostart::isEnabled() {
    const QString path = entryPath();
    // An entry whose Hidden value cannot be told counts as enabled.
    return FileSystem::exists(path) && !DesktopEntry::hidden(path).value_or(false);
}

QString Autostart::execValue(const QString& executable) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    if (plain.match(executable).hasMatch()) {
        return executable;
    }
    // Inside double quotes, ", `, $ and \ take a backslash; then, as the value
    // is a string, every backslash is doubled, and % is written %%.
    QString quoted = DoubleQuotes::escape(executable);
    // The order matters: this doubles the backslashes the quoting just added, so a$b becomes a\$b
    // and then a\\$b. The newline comes last, as the backslash of its \n must stay single.
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    quoted.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + quoted + u'"';
}

bool Autostart::setEnabled(bool enabled, const QString& executable, QString* error) {
    const QString path = entryPath();
    if (!enabled) {
        // An entry that is already gone counts as success.
        return !FileSystem::existsWithoutFollowing(path) || FileSystem::removeFile(path, error);
    }
    if (!FileSystem::createDirectories(AppPaths::configHome() + QStringLiteral("/autostart"), 0755, error)) {
        return false;
    }
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Quorvik Buddy\n"
                              "Comment=Turn DJI flight records dropped in a folder into CSV files\n"
                              "Exec=%1\n"
                              "Icon=com.wendral.quorvikbuddy\n"
                              "Terminal=false\n"
                              "StartupNotify=false\n"
                              "X-GNOME-Autostart-enabled=true\n")
                              .arg(execValue(executable));
    // Replaces an entry that is there, so enabling again also updates the program path and drops a
    // Hidden=true.
    return FileSystem::writeAtomically(path, entry.toUtf8(), 0644, error);
}

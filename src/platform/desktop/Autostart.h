#pragma once

#include <QString>

// Starting at login, the freedesktop way: a desktop entry in
// $XDG_CONFIG_HOME/autostart. The file itself is the setting.
class Autostart {
public:
    static constexpr const char* kEntryName = "com.wendral.quorvikbuddy.desktop";

    static QString entryPath();
    // Whether the entry is there and not switched off with Hidden=true.
    static bool isEnabled();
    // Writes the entry (starting the given program) or removes it.
    static bool setEnabled(bool enabled, const QString& executable, QString* error);

    // The Exec= value that starts the program at the path, quoted and
    // escaped as desktop entries require.
    static QString execValue(const QString& executable);
};

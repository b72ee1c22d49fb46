#pragma once

#include <QString>
#include <QStringList>

// Where the program keeps its files, worked out afresh from the environment at
// every call (the freedesktop base-directory variables and HOME).
class AppPaths {
public:
    // The program's own identifier, used for its data folder.
    static constexpr const char* kBundleIdentifier = "com.wendral.quorvikbuddy";

    static QString homeDir();
    // $XDG_DATA_HOME, or ~/.local/share when unset or not absolute.
    static QString dataHome();
    // $XDG_CONFIG_HOME, or ~/.config when unset or not absolute.
    static QString configHome();
    // $XDG_STATE_HOME, or ~/.local/state when unset or not absolute.
    static QString stateHome();
    // $XDG_DATA_DIRS, or /usr/local/share and /usr/share when unset.
    static QStringList dataDirs();

    // The folder that holds the conversion scripts. Sandboxed: ~/Scripts;
    // otherwise $XDG_DATA_HOME/com.wendral.quorvikbuddy/Scripts.
    static QString scriptsDir(bool sandboxed);

    // The settings file: $XDG_CONFIG_HOME/wendral/quorvikbuddy.conf.
    static QString settingsFile();
    // Where the settings file is in a given configuration folder.
    static QString settingsFileIn(const QString& configHome);
};

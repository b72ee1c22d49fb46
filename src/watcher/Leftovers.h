#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What a program that was killed left behind and no living program holds
// any more: its own temporary output in a watched folder, the converter's
// working folders in the scripts folder. Cleared once for the scripts folder
// and once for each folder watched, at its first check, each removal told in
// the system log. One check at a time uses it.
//
// The conversion scripts (a digest and ".sh") of failed conversions stay
// while the program runs (a successful one removes its own, a later one of
// the same flight log replaces it); removeScripts() takes them all away once
// no conversion runs any more, at the end of a run. At a check they are left
// alone: a flight log taken alone may be converting meanwhile.
class Leftovers {
public:
    void clear(const std::optional<QString>& scriptsFolder, const QString& watchedFolder);

    // Removes the conversion scripts in the folder; their names. Only while
    // no conversion runs.
    static QStringList removeScripts(const QString& scriptsFolder);

private:
    bool m_scriptsCleared = false;
    QString m_clearedIn;
};

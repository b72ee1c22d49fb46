#pragma once

#include <QString>
#include <optional>

// What a program that was killed left behind and no living program holds
// any more: its own temporary output in a watched folder, the converter's
// working folders in the scripts folder. Cleared once for the scripts folder
// and once for each folder watched, at its first check, each removal told in
// the system log. One check at a time uses it.
class Leftovers {
public:
    void clear(const std::optional<QString>& scriptsFolder, const QString& watchedFolder);

private:
    bool m_scriptsCleared = false;
    QString m_clearedIn;
};

#pragma once

#include <QString>
#include <optional>

// Reading freedesktop desktop entries (.desktop files).
class DesktopEntry {
public:
    // Whether the entry's [Desktop Entry] group says Hidden=true (keys of
    // action groups do not count). None when the file cannot be read.
    static std::optional<bool> hidden(const QString& path);
};

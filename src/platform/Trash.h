#pragma once

#include <QString>

// The user's Trash, following the freedesktop Trash specification.
class Trash {
public:
    // Moves the file at the path to the Trash. On failure returns false and,
    // when asked, describes why.
    static bool moveToTrash(const QString& path, QString* errorDescription = nullptr);
};

#pragma once

#include <QString>

// The user's Trash, laid out as freedesktop.org describes it: a file on
// the home trash's file system goes to $XDG_DATA_HOME/Trash; a file on another
// mount goes to that mount's $topdir/.Trash/$uid or $topdir/.Trash-$uid. The
// file is only ever renamed, never copied, and its .trashinfo is written
// before the move. When no trash can be used the file stays where it is and
// the call fails.
class Trash {
public:
    // Moves the file at the path to the Trash. On success, trashedPath (when
    // given) receives its new path; on failure, errorDescription says why.
    static bool moveToTrash(const QString& path, QString* errorDescription = nullptr,
                            QString* trashedPath = nullptr);

    // The home trash folder: $XDG_DATA_HOME/Trash.
    static QString homeTrash();

    // Whether the folder is, or is inside, the files or info folder of a
    // trash: the home trash's (wherever links lead), a mount's .Trash-<uid>
    // or .Trash/<uid>, or another user's home trash. Decided on the
    // folder's canonical path; false when the folder does not exist.
    static bool holdsTrashedFiles(const QString& folder);
};

#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Linux has no security-scoped bookmarks. This is the least that stands in for
// them: an opaque record of an item's path and its file identity (device and
// inode). Resolving it gives the path back and reports the bookmark stale when
// the item at that path is no longer the same file. Starting access grants
// nothing, since an unsandboxed program already has access.
class Bookmark {
public:
    struct Resolution {
        std::optional<QString> path;   // where the bookmark points, when it could be read
        bool stale = false;            // the item at that path is not the bookmarked one
        std::optional<QString> error;  // why the bookmark could not be resolved
    };

    // Makes a bookmark of the item at the path, or reports why it cannot.
    static std::optional<QByteArray> create(const QString& path, QString* errorDescription);

    static Resolution resolve(const QByteArray& bookmarkData);

    // Grants access to a resolved item. Always succeeds here.
    static bool startAccessing(const QString& path);
};

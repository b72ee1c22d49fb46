/*
 * Turns a stored location into one that can be used, or into nothing when its bookmark fails. In a
 * sandbox, access is started before the record is handed back, so the caller can open the path
 * straight away.
 */
#include "LocationResolver.h"

#include "platform/core/Bookmark.h"

std::optional<LocationRecord> LocationResolver::resolve(const std::optional<LocationRecord>& record,
                                                        bool sandboxed, const Log& log) {
    if (!record) {
        return std::nullopt;
    }
    if (!sandboxed || !record->bookmarkData) {
        return record;
    }
    const Bookmark::Resolution resolution = Bookmark::resolve(*record->bookmarkData);
    // An error and staleness can come together; each is then logged before the location is given
    // up.
    if (resolution.error || resolution.stale) {
        if (resolution.error) {
            log(QStringLiteral("Error: %1").arg(*resolution.error));
        }
        if (resolution.stale) {
            log(QStringLiteral("Error: Sandbox Security Bookmark is stale or does not exist for path: %1")
                    .arg(record->path));
        }
        return std::nullopt;
    }
    // Falls back to the recorded path when the bookmark yields none.
    const QString resolvedPath = resolution.path.value_or(record->path);
    log(QStringLiteral("Start Accessing SS URL: %1").arg(resolvedPath));
    Bookmark::startAccessing(resolvedPath);
    // The path of the record is used, never the resolved one.
    return record;
}

#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "platform/core/LocationRecord.h"

// The one rule for a stored location (the folder, the converter): the path
// the record names is used. Sandboxed, a record with a bookmark counts only
// while its bookmark resolves and is not stale; access to what it names is
// started, and the record's own path is still the one used.
class LocationResolver {
public:
    using Log = std::function<void(const QString& message)>;

    static std::optional<LocationRecord> resolve(const std::optional<LocationRecord>& record, bool sandboxed,
                                                 const Log& log);
};

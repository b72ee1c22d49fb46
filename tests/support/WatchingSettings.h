#pragma once

#include <QString>
#include <optional>

#include "preferences/WatcherSettings.h"

// Settings that watch the folder with the converter, in verbose mode so that
// every step leaves its line; everything else at its default. Tests change
// what they need before saving.
inline WatcherSettings watchingSettings(const QString& folder, const QString& converter) {
    WatcherSettings settings;
    settings.enabled = true;
    settings.verboseLogging = true;
    settings.folderURL = LocationRecord{folder, std::nullopt};
    settings.conversionUtilityURL = LocationRecord{converter, std::nullopt};
    return settings;
}

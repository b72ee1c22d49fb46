#pragma once

#include <QtGlobal>
#include <optional>

#include "platform/core/LocationRecord.h"

// Every setting of the program, each with the value it has when nothing is
// stored. Preferences reads and writes them as one value, and the watcher
// holds them as one value, so a pass always sees one consistent set.
struct WatcherSettings {
    // The interval used when none is stored (a stored 0 means the same).
    static constexpr qint64 kDefaultPollingInterval = 60;

    // The longest one conversion may run, in seconds, when none is stored.
    static constexpr qint64 kDefaultConversionTimeout = 600;

    bool enabled = false;
    bool overwriteExistingCSV = false;
    bool deleteFlightLogAfterConverting = false;
    bool verboseLogging = false;
    bool notificationsEnabled = true;         // desktop notifications of failures and finished checks
    bool confineConverter = true;             // the converter writes only in its working folder, no network
    std::optional<LocationRecord> folderURL;  // the watched folder
    std::optional<LocationRecord> conversionUtilityURL;      // the converter
    qint64 folderPollingInterval = kDefaultPollingInterval;  // seconds
    qint64 conversionTimeout = kDefaultConversionTimeout;    // seconds; 0: no limit

    friend bool operator==(const WatcherSettings&, const WatcherSettings&) = default;
};

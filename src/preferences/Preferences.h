#pragma once

#include <QString>
#include <optional>

#include "platform/core/LocationRecord.h"
#include "platform/core/SettingsStore.h"

// Every setting of the program, by its key, over the user's settings store.
// This class owns the keys: nothing else spells them.
class Preferences {
public:
    static constexpr const char* kFolderWatcherEnabled = "folderWatcherEnabled";
    static constexpr const char* kOverwriteExistingCSV = "overwriteExistingCSV";
    static constexpr const char* kDeleteFlightLogAfterConverting = "deleteFlightLogAfterConverting";
    static constexpr const char* kVerboseLogging = "verboseLogging";
    static constexpr const char* kFolderURLDict = "folderURLDict";
    static constexpr const char* kConversionUtilityURLDict = "conversionUtilityURLDict";
    static constexpr const char* kFolderWatcherPollingInterval = "folderWatcherPollingInterval";

    // The interval used when none is stored (a stored 0 means the same).
    static constexpr qint64 kDefaultPollingInterval = 60;

    Preferences() = default;
    explicit Preferences(SettingsStore store) : m_store(std::move(store)) {}

    const SettingsStore& store() const { return m_store; }

    bool boolForKey(const char* key) const { return m_store.boolForKey(QLatin1String(key)); }
    void setBool(const char* key, bool value) { m_store.setBool(QLatin1String(key), value); }

    // The stored interval with the one rule both readers apply: 0 (also what
    // an absent key reads as) means 60 seconds; any other value, a negative one
    // included, is taken as stored.
    qint64 folderWatcherPollingInterval() const;
    void setFolderWatcherPollingInterval(qint64 seconds);

    std::optional<LocationRecord> locationRecord(const QString& key) const {
        return m_store.locationRecordForKey(key);
    }
    void setLocationRecord(const QString& key, const LocationRecord& record) {
        m_store.setLocationRecord(key, record);
    }

    static qint64 effectivePollingInterval(qint64 stored) {
        return stored == 0 ? kDefaultPollingInterval : stored;
    }

private:
    SettingsStore m_store;
};

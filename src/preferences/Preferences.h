#pragma once

#include <QString>
#include <optional>

#include "WatcherSettings.h"
#include "platform/core/LocationRecord.h"
#include "platform/core/SettingsStore.h"

// The program's settings over the user's settings store. This class owns the
// keys: nothing else spells them.
class Preferences {
public:
    // The stored settings, one key each.
    enum class Key {
        FolderWatcherEnabled,
        OverwriteExistingCSV,
        DeleteFlightLogAfterConverting,
        VerboseLogging,
        FolderURLDict,
        ConversionUtilityURLDict,
        FolderWatcherPollingInterval,
        NotificationsEnabled,
        ConversionTimeout,
        ConfineConverter,
    };
    // The key's name in the store.
    static QString keyName(Key key);

    Preferences() = default;
    explicit Preferences(SettingsStore store) : m_store(std::move(store)) {}

    // Every setting. An absent key gives the setting's default, and so does a
    // switch whose value is neither a yes nor a no; the interval follows the
    // rule of effectivePollingInterval().
    WatcherSettings load() const;
    // Writes the switches and the interval, and each location that is
    // set and differs from the stored one. A location that is not set is
    // left as stored: nothing here removes a record.
    void save(const WatcherSettings& settings);

    // The location records, by key, for the settings form's reader and writer.
    std::optional<LocationRecord> locationRecord(const QString& key) const {
        return m_store.locationRecordForKey(key);
    }
    void setLocationRecord(const QString& key, const LocationRecord& record) {
        m_store.setLocationRecord(key, record);
    }

    // The one rule for a stored interval: 0 (also what an absent key reads
    // as) means the default; any other value, a negative one included, is
    // taken as stored.
    static qint64 effectivePollingInterval(qint64 stored) {
        return stored == 0 ? WatcherSettings::kDefaultPollingInterval : stored;
    }

    // The one rule for a stored conversion timeout: a whole number of
    // seconds, zero or more (0: no limit); anything else, or nothing stored,
    // is the default.
    static qint64 effectiveConversionTimeout(std::optional<qint64> stored) {
        return stored && *stored >= 0 ? *stored : WatcherSettings::kDefaultConversionTimeout;
    }

private:
    // A switch as stored; its default when absent or when the stored text is
    // neither a yes nor a no (with a log line naming the key).
    bool readSwitch(Key key, bool defaultValue) const;

    SettingsStore m_store;
};

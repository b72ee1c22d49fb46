#pragma once

#include <QString>
#include <optional>

#include "platform/core/LocationRecord.h"

// The per-user settings store: an INI file at
// $XDG_CONFIG_HOME/wendral/quorvikbuddy.conf, the file QSettings uses for
// organization "wendral", application "quorvikbuddy". Absent keys read as
// false, 0 or no record. Every write reaches the file before it returns.
//
// A location record is the INI group named after its key, holding `path` and,
// when there is one, `bookmarkData`; it is always written whole.
class SettingsStore {
public:
    static constexpr const char* kOrganization = "wendral";
    static constexpr const char* kOrganizationDomain = "wendral.com";
    static constexpr const char* kApplication = "quorvikbuddy";

    // The store of the current user, at the path the environment gives now.
    SettingsStore();
    explicit SettingsStore(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // An absent key reads as the given default.
    bool boolForKey(const QString& key, bool absent = false) const;
    qint64 integerForKey(const QString& key) const;
    std::optional<LocationRecord> locationRecordForKey(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setLocationRecord(const QString& key, const LocationRecord& record);

private:
    QString m_filePath;
};

#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "WatcherSettings.h"
#include "platform/core/LocationRecord.h"
#include "platform/core/SettingsStore.h"

// The program's settings over the user's settings store, by one table: each
// setting is a row with its key in the file, its type, the member of
// WatcherSettings that holds it (whose initial value is its default) and the
// settings form's control that shows it. Nothing else spells a key. Adding a
// setting is a member of WatcherSettings, a row of the table and its use.
class Preferences {
public:
    enum class Type {
        Switch,    // yes or no; its default when the stored text is neither
        Interval,  // seconds; 0 (also what an absent key reads as) is the default
        Limit,     // seconds, zero or more; anything else is the default
        Location,  // a location record, never removed by a save
    };
    using Member = std::variant<bool WatcherSettings::*, qint64 WatcherSettings::*,
                                std::optional<LocationRecord> WatcherSettings::*>;
    struct Setting {
        const char* key;
        Type type;
        Member member;
        const char* control;  // the form's control (its object name); nullptr: none
    };
    // Every setting, in the order the form is filled and saved.
    static const QList<Setting>& table();
    // The key of the setting held by the member.
    template <typename T>
    static QString keyOf(T WatcherSettings::*member) {
        for (const Setting& setting : table()) {
            const auto* held = std::get_if<T WatcherSettings::*>(&setting.member);
            if (held && *held == member) {
                return QString::fromLatin1(setting.key);
            }
        }
        return {};
    }
    // The location a key names in the settings; none for a key of another type.
    static std::optional<LocationRecord>* location(WatcherSettings& settings, const QString& key);
    static const std::optional<LocationRecord>* location(const WatcherSettings& settings,
                                                         const QString& key) {
        return location(const_cast<WatcherSettings&>(settings), key);
    }

    Preferences() = default;
    explicit Preferences(SettingsStore store) : m_store(std::move(store)) {}

    const SettingsStore& store() const { return m_store; }

    // The interval rule: 0 (also what an absent key reads as) means the
    // default; any other value, a negative one included, is taken as stored.
    static qint64 effectivePollingInterval(qint64 stored) {
        return stored == 0 ? WatcherSettings::kDefaultPollingInterval : stored;
    }

    // Every setting. An absent key gives the setting's default, and so does a
    // value its type does not take (a switch with a log line naming the key).
    WatcherSettings load() const;
    // Writes every setting, and each location that is set and differs from
    // the stored one. A location that is not set is left as stored: nothing
    // here removes a record.
    void save(const WatcherSettings& settings);

    // The location records, by key.
    std::optional<LocationRecord> locationRecord(const QString& key) const {
        return m_store.locationRecordForKey(key);
    }
    void setLocationRecord(const QString& key, const LocationRecord& record) {
        m_store.setLocationRecord(key, record);
    }

private:
    // A switch as stored; its default when absent or when the stored text is
    // neither a yes nor a no (with a log line naming the key).
    bool readSwitch(const QString& key, bool defaultValue) const;
    qint64 readSeconds(const QString& key, Type type, qint64 defaultValue) const;

    SettingsStore m_store;
};

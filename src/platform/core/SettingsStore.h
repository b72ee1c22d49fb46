#pragma once

#include <QString>
#include <optional>

#include "platform/core/LocationRecord.h"

// The per-user settings store: an INI file at
// $XDG_CONFIG_HOME/wendral/quorvikbuddy.conf, the file QSettings uses for
// organization "wendral", application "quorvikbuddy". Absent keys read as
// false, 0 or no record. Every write reaches the file before it returns.
//
// A yes-or-no value is read strictly: true/false, yes/no, on/off or 1/0, in
// any letter case and with spaces around it ignored. Anything else is neither
// yes nor no (Qt alone would read "no" and "off" as yes).
//
// A location record is the INI group named after its key, holding `path` and,
// when there is one, `bookmarkData`; it is always written whole.
//
// A settings file that is not a plain file (a pipe would hold whoever reads
// it), that is larger than any this program writes, or that cannot be read is
// neither read nor written: every key reads as absent, and problem() says why.
class SettingsStore {
public:
    static constexpr const char* kOrganization = "wendral";
    static constexpr const char* kOrganizationDomain = "wendral.com";
    static constexpr const char* kApplication = "quorvikbuddy";

    // The store of the current user, at the path the environment gives now.
    SettingsStore();
    explicit SettingsStore(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // The most a settings file of this program holds.
    static constexpr qint64 kLargestFile = 1024 * 1024;
    // Why the file is neither read nor written; none when it is fine (or
    // not there yet).
    std::optional<QString> problem() const;

    // What a yes-or-no key holds.
    struct BoolReading {
        enum class State { Absent, Yes, No, NotAYesOrNo };
        State state = State::Absent;
        QString stored;  // the text found, when it is neither yes nor no
    };

    // The key's value as a yes or no; boolForKey() is true only for a yes.
    BoolReading readBool(const QString& key) const;
    bool boolForKey(const QString& key) const { return readBool(key).state == BoolReading::State::Yes; }
    // The rule above, for one text: a yes, a no, or none.
    static std::optional<bool> parseBool(const QString& text);

    qint64 integerForKey(const QString& key) const;
    // The stored whole number; none when the key is absent or holds anything
    // else (a fraction, a word, a list).
    std::optional<qint64> storedIntegerForKey(const QString& key) const;
    std::optional<LocationRecord> locationRecordForKey(const QString& key) const;

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setLocationRecord(const QString& key, const LocationRecord& record);

private:
    QString m_filePath;
};

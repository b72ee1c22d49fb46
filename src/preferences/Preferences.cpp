/*
 * Moves settings between the store and a WatcherSettings value by walking one table. Each row
 * holds a pointer to member in a variant, and its type picks how load() reads the row and save()
 * writes it. Both ask the store for a problem first: if there is one, load() returns the defaults
 * and save() writes nothing. location() searches the same rows to find a record by its key.
 */
#include "Preferences.h"

#include <mutex>

#include "platform/core/SystemLog.h"

namespace {

using Type = Preferences::Type;
using W = WatcherSettings;

// A settings file that cannot be used is told once each time what is wrong
// with it changes, not at every read.
void tellUnusable(const QString& path, const std::optional<QString>& problem) {
    // One memory for all callers, whatever object or thread they come from, hence the mutex.
    static std::mutex mutex;
    static QString told;
    const QString line = problem ? QStringLiteral(
                                       "Settings: %1, so it is neither read nor written, and the "
                                       "defaults are used (watching is off): %2")
                                       .arg(*problem, path)
                                 : QString();
    {
        std::lock_guard lock(mutex);
        // Without a problem the line is empty, and that is remembered too, so a problem that goes
        // away and comes back is told again. The path is part of the line, so another file counts
        // as a change.
        if (line == told) {
            return;
        }
        told = line;
    }
    // Logged outside the lock, so a slow log does not hold up other callers here.
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}

}  // namespace

const QList<Preferences::Setting>& Preferences::table() {
    static const QList<Setting> settings{
        {"folderWatcherEnabled", Type::Switch, &W::enabled, "chkFolderWatcherEnabled"},
        {"overwriteExistingCSV", Type::Switch, &W::overwriteExistingCSV, "chkOverwriteExistingCSV"},
        {"deleteFlightLogAfterConverting", Type::Switch, &W::deleteFlightLogAfterConverting,
         "chkDeleteFlightLogAfterConverting"},
        {"verboseLogging", Type::Switch, &W::verboseLogging, "chkVerboseLogging"},
        {"notificationsEnabled", Type::Switch, &W::notificationsEnabled, "chkNotificationsEnabled"},
        {"confineConverter", Type::Switch, &W::confineConverter, "chkConfineConverter"},
        {"folderURLDict", Type::Location, &W::folderURL, "txtFolderWatcherPath"},
        {"conversionUtilityURLDict", Type::Location, &W::conversionUtilityURL, "txtFolderWatcherUtilityPath"},
        {"folderWatcherPollingInterval", Type::Interval, &W::folderPollingInterval, "btnPollingInterval"},
        {"conversionTimeout", Type::Limit, &W::conversionTimeout, nullptr},
    };
    return settings;
}

std::optional<LocationRecord>* Preferences::location(WatcherSettings& settings, const QString& key) {
    for (const Setting& setting : table()) {
        // Rows of another type give null here, so a switch's key finds nothing. The returned
        // pointer leads into the caller's settings and is good only as long as they are.
        const auto* member = std::get_if<std::optional<LocationRecord> W::*>(&setting.member);
        if (member && key == QLatin1String(setting.key)) {
            return &(settings.**member);
        }
    }
    return nullptr;
}

bool Preferences::readSwitch(const QString& key, bool defaultValue) const {
    using State = SettingsStore::BoolReading::State;
    const SettingsStore::BoolReading reading = m_store.readBool(key);
    switch (reading.state) {
        case State::Yes:
            return true;
        case State::No:
            return false;
        case State::Absent:
            return defaultValue;
        case State::NotAYesOrNo:
            break;
    }
    // A hand-edited value that is neither yes nor no never turns a switch on
    // by accident ("no" must not overwrite a CSV): the key's default is used.
    SystemLog::write(
        QStringLiteral("Settings: the value of %1 is not a yes or no: %2; using the default (%3)")
            .arg(key, reading.stored.isEmpty() ? QStringLiteral("(empty)") : reading.stored,
                 defaultValue ? QStringLiteral("on") : QStringLiteral("off")));
    return defaultValue;
}

// The two number types differ on 0: an interval of 0 becomes the default, while a limit of 0 is
// kept. A limit therefore has to tell an absent key from a stored 0, which is why it is read as an
// optional.
qint64 Preferences::readSeconds(const QString& key, Type type, qint64 defaultValue) const {
    if (type == Type::Interval) {
        return effectivePollingInterval(m_store.integerForKey(key));
    }
    // A limit is a whole number of seconds, zero or more (0: none).
    const std::optional<qint64> stored = m_store.storedIntegerForKey(key);
    return stored && *stored >= 0 ? *stored : defaultValue;
}

WatcherSettings Preferences::load() const {
    const WatcherSettings defaults;
    const std::optional<QString> problem = m_store.problem();
    tellUnusable(m_store.filePath(), problem);
    WatcherSettings settings;
    if (problem) {
        return settings;
    }
    for (const Setting& setting : table()) {
        const QString key = QString::fromLatin1(setting.key);
        if (const auto* member = std::get_if<bool W::*>(&setting.member)) {
            // The first star follows the pointer from get_if, the second applies the member
            // pointer to the object.
            settings.** member = readSwitch(key, defaults.**member);
        } else if (const auto* seconds = std::get_if<qint64 W::*>(&setting.member)) {
            // Interval and Limit rows both hold qint64 members, so the type goes along to tell
            // them apart.
            settings.** seconds = readSeconds(key, setting.type, defaults.**seconds);
        } else if (const auto* location = std::get_if<std::optional<LocationRecord> W::*>(&setting.member)) {
            settings.** location = m_store.locationRecordForKey(key);
        }
    }
    return settings;
}

void Preferences::save(const WatcherSettings& settings) {
    const std::optional<QString> problem = m_store.problem();
    tellUnusable(m_store.filePath(), problem);
    // Writing now could replace the user's own file with the mere defaults load() gave for it.
    if (problem) {
        return;
    }
    for (const Setting& setting : table()) {
        const QString key = QString::fromLatin1(setting.key);
        if (const auto* member = std::get_if<bool W::*>(&setting.member)) {
            m_store.setBool(key, settings.**member);
        } else if (const auto* seconds = std::get_if<qint64 W::*>(&setting.member)) {
            // Written even when unchanged: an interval stored as 0 was loaded as the default, so
            // saving it puts the default's own number in the file.
            m_store.setInteger(key, settings.**seconds);
        } else if (const auto* location = std::get_if<std::optional<LocationRecord> W::*>(&setting.member)) {
            const std::optional<LocationRecord>& record = settings.**location;
            if (record && m_store.locationRecordForKey(key) != record) {
                m_store.setLocationRecord(key, *record);
            }
        }
    }
}

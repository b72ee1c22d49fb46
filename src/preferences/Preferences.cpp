#include "Preferences.h"

#include <mutex>

#include "platform/core/SystemLog.h"

namespace {

// A settings file that cannot be used is told once each time what is wrong
// with it changes, not at every read.
void tellUnusable(const QString& path, const std::optional<QString>& problem) {
    static std::mutex mutex;
    static QString told;
    const QString line = problem ? QStringLiteral(
                                       "Settings: %1, so it is neither read nor written, and the "
                                       "defaults are used (watching is off): %2")
                                       .arg(*problem, path)
                                 : QString();
    {
        std::lock_guard lock(mutex);
        if (line == told) {
            return;
        }
        told = line;
    }
    if (!line.isEmpty()) {
        SystemLog::write(line);
    }
}

}  // namespace

QString Preferences::keyName(Key key) {
    switch (key) {
        case Key::FolderWatcherEnabled:
            return QStringLiteral("folderWatcherEnabled");
        case Key::OverwriteExistingCSV:
            return QStringLiteral("overwriteExistingCSV");
        case Key::DeleteFlightLogAfterConverting:
            return QStringLiteral("deleteFlightLogAfterConverting");
        case Key::VerboseLogging:
            return QStringLiteral("verboseLogging");
        case Key::FolderURLDict:
            return QStringLiteral("folderURLDict");
        case Key::ConversionUtilityURLDict:
            return QStringLiteral("conversionUtilityURLDict");
        case Key::FolderWatcherPollingInterval:
            return QStringLiteral("folderWatcherPollingInterval");
        case Key::NotificationsEnabled:
            return QStringLiteral("notificationsEnabled");
        case Key::ConversionTimeout:
            return QStringLiteral("conversionTimeout");
    }
    return {};
}

bool Preferences::readSwitch(Key key, bool defaultValue) const {
    using State = SettingsStore::BoolReading::State;
    const QString name = keyName(key);
    const SettingsStore::BoolReading reading = m_store.readBool(name);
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
            .arg(name, reading.stored.isEmpty() ? QStringLiteral("(empty)") : reading.stored,
                 defaultValue ? QStringLiteral("on") : QStringLiteral("off")));
    return defaultValue;
}

WatcherSettings Preferences::load() const {
    const WatcherSettings defaults;
    const std::optional<QString> problem = m_store.problem();
    tellUnusable(m_store.filePath(), problem);
    if (problem) {
        return defaults;
    }
    WatcherSettings settings;
    settings.enabled = readSwitch(Key::FolderWatcherEnabled, defaults.enabled);
    settings.overwriteExistingCSV = readSwitch(Key::OverwriteExistingCSV, defaults.overwriteExistingCSV);
    settings.deleteFlightLogAfterConverting =
        readSwitch(Key::DeleteFlightLogAfterConverting, defaults.deleteFlightLogAfterConverting);
    settings.verboseLogging = readSwitch(Key::VerboseLogging, defaults.verboseLogging);
    settings.notificationsEnabled = readSwitch(Key::NotificationsEnabled, defaults.notificationsEnabled);
    settings.folderURL = m_store.locationRecordForKey(keyName(Key::FolderURLDict));
    settings.conversionUtilityURL = m_store.locationRecordForKey(keyName(Key::ConversionUtilityURLDict));
    settings.folderPollingInterval =
        effectivePollingInterval(m_store.integerForKey(keyName(Key::FolderWatcherPollingInterval)));
    settings.conversionTimeout =
        effectiveConversionTimeout(m_store.storedIntegerForKey(keyName(Key::ConversionTimeout)));
    return settings;
}

void Preferences::save(const WatcherSettings& settings) {
    const std::optional<QString> problem = m_store.problem();
    tellUnusable(m_store.filePath(), problem);
    if (problem) {
        return;
    }
    m_store.setBool(keyName(Key::FolderWatcherEnabled), settings.enabled);
    m_store.setBool(keyName(Key::OverwriteExistingCSV), settings.overwriteExistingCSV);
    m_store.setBool(keyName(Key::DeleteFlightLogAfterConverting), settings.deleteFlightLogAfterConverting);
    m_store.setBool(keyName(Key::VerboseLogging), settings.verboseLogging);
    m_store.setBool(keyName(Key::NotificationsEnabled), settings.notificationsEnabled);
    m_store.setInteger(keyName(Key::FolderWatcherPollingInterval), settings.folderPollingInterval);
    m_store.setInteger(keyName(Key::ConversionTimeout), settings.conversionTimeout);
    const auto saveLocation = [this](Key key, const std::optional<LocationRecord>& record) {
        if (record && m_store.locationRecordForKey(keyName(key)) != record) {
            m_store.setLocationRecord(keyName(key), *record);
        }
    };
    saveLocation(Key::FolderURLDict, settings.folderURL);
    saveLocation(Key::ConversionUtilityURLDict, settings.conversionUtilityURL);
}

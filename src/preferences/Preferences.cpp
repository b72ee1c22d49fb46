#include "Preferences.h"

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
    }
    return {};
}

WatcherSettings Preferences::load() const {
    WatcherSettings settings;
    settings.enabled = m_store.boolForKey(keyName(Key::FolderWatcherEnabled));
    settings.overwriteExistingCSV = m_store.boolForKey(keyName(Key::OverwriteExistingCSV));
    settings.deleteFlightLogAfterConverting =
        m_store.boolForKey(keyName(Key::DeleteFlightLogAfterConverting));
    settings.verboseLogging = m_store.boolForKey(keyName(Key::VerboseLogging));
    settings.notificationsEnabled = m_store.boolForKey(keyName(Key::NotificationsEnabled), true);
    settings.folderURL = m_store.locationRecordForKey(keyName(Key::FolderURLDict));
    settings.conversionUtilityURL = m_store.locationRecordForKey(keyName(Key::ConversionUtilityURLDict));
    settings.folderPollingInterval =
        effectivePollingInterval(m_store.integerForKey(keyName(Key::FolderWatcherPollingInterval)));
    return settings;
}

void Preferences::save(const WatcherSettings& settings) {
    m_store.setBool(keyName(Key::FolderWatcherEnabled), settings.enabled);
    m_store.setBool(keyName(Key::OverwriteExistingCSV), settings.overwriteExistingCSV);
    m_store.setBool(keyName(Key::DeleteFlightLogAfterConverting), settings.deleteFlightLogAfterConverting);
    m_store.setBool(keyName(Key::VerboseLogging), settings.verboseLogging);
    m_store.setBool(keyName(Key::NotificationsEnabled), settings.notificationsEnabled);
    m_store.setInteger(keyName(Key::FolderWatcherPollingInterval), settings.folderPollingInterval);
    const auto saveLocation = [this](Key key, const std::optional<LocationRecord>& record) {
        if (record && m_store.locationRecordForKey(keyName(key)) != record) {
            m_store.setLocationRecord(keyName(key), *record);
        }
    };
    saveLocation(Key::FolderURLDict, settings.folderURL);
    saveLocation(Key::ConversionUtilityURLDict, settings.conversionUtilityURL);
}

/*
 * Carries a location between a form field and the settings value in memory, with
 * Preferences::location() finding the record for a key. The settings file is not written here; the
 * caller still has to save the changed settings.
 */
#include "LocationRecordForm.h"

#include "Preferences.h"
#include "platform/core/Bookmark.h"
#include "platform/core/SystemLog.h"

void LocationRecordForm::selectedURL(const QString& path, const QString& key, PathField& textField,
                                     WatcherSettings& settings) {
    textField.setStringValue(path);
    LocationRecord record{path, std::nullopt};
    QString error;
    if (auto bookmark = Bookmark::create(path, &error)) {
        record.bookmarkData = std::move(*bookmark);
    } else {
        // Not fatal: the record is kept with its path alone.
        SystemLog::write(QStringLiteral("Error creating URL security bookmark: %1").arg(error));
    }
    if (std::optional<LocationRecord>* location = Preferences::location(settings, key)) {
        *location = std::move(record);
    }
}

void LocationRecordForm::loadPreferencesURLForKey(const QString& key, PathField& textField, bool isSandboxed,
                                                  const WatcherSettings& settings) {
    const std::optional<LocationRecord>* record = Preferences::location(settings, key);
    // The pointer is null when the key names no location, and the optional is empty when none is
    // set.
    if (!record || !*record) {
        return;
    }
    textField.setStringValue((*record)->path);
    if (isSandboxed && (*record)->bookmarkData) {
        const Bookmark::Resolution resolution = Bookmark::resolve(*(*record)->bookmarkData);
        if (resolution.error || resolution.stale) {
            textField.setTextColorToSystemRed();
        }
    }
}

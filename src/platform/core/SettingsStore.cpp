#include "platform/core/SettingsStore.h"

#include <QSettings>

#include "platform/core/AppPaths.h"

SettingsStore::SettingsStore() : m_filePath(AppPaths::settingsFile()) {}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

bool SettingsStore::boolForKey(const QString& key, bool absent) const {
    const QSettings settings(m_filePath, QSettings::IniFormat);
    return settings.value(key, absent).toBool();
}

qint64 SettingsStore::integerForKey(const QString& key) const {
    const QSettings settings(m_filePath, QSettings::IniFormat);
    bool ok = false;
    const qint64 value = settings.value(key).toLongLong(&ok);
    return ok ? value : 0;
}

std::optional<LocationRecord> SettingsStore::locationRecordForKey(const QString& key) const {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(key);
    const QVariant path = settings.value(QStringLiteral("path"));
    // A group without a text path was not written by this program: no record.
    if (!path.isValid() || path.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    LocationRecord record{path.toString(), std::nullopt};
    const QVariant bookmark = settings.value(QStringLiteral("bookmarkData"));
    if (bookmark.typeId() == QMetaType::QByteArray) {
        record.bookmarkData = bookmark.toByteArray();
    }
    return record;
}

void SettingsStore::setBool(const QString& key, bool value) {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void SettingsStore::setInteger(const QString& key, qint64 value) {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void SettingsStore::setLocationRecord(const QString& key, const LocationRecord& record) {
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.remove(key);
    settings.beginGroup(key);
    settings.setValue(QStringLiteral("path"), record.path);
    if (record.bookmarkData) {
        settings.setValue(QStringLiteral("bookmarkData"), *record.bookmarkData);
    }
    settings.endGroup();
    settings.sync();
}

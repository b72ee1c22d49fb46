/*
 * Keeps typed values in an INI file through QSettings. The methods that read or write a key first
 * ask problem() whether the file can be used; if it reports trouble, a read gives its absent
 * result and a write does nothing. A QSettings object is then built for that one call, so the
 * store holds no state but the path. Reads look at what type of value came back before they trust
 * it, integerForKey() excepted, which takes whatever converts.
 */
#include "platform/core/SettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>
#include <cerrno>

#include "platform/core/AppPaths.h"
#include "platform/core/FileSystem.h"

SettingsStore::SettingsStore() : m_filePath(AppPaths::settingsFile()) {}

SettingsStore::SettingsStore(QString filePath) : m_filePath(std::move(filePath)) {}

std::optional<QString> SettingsStore::problem() const {
    // Opened without waiting (a pipe has no writer) and looked at, never read.
    const int fd =
        ::open(QFile::encodeName(m_filePath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // A missing file is no problem, which lets the setters go on and create it.
        if (errno == ENOENT) {
            return std::nullopt;  // not written yet: every key is absent
        }
        return QStringLiteral("the settings file cannot be read (%1)").arg(FileSystem::describeErrno(errno));
    }
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    ::close(fd);
    // A failed fstat() gets the same answer as a wrong file type.
    if (!examined || !S_ISREG(info.st_mode)) {
        return QStringLiteral("the settings file is not a plain file");
    }
    // A file of exactly 1048576 bytes still passes; one byte more is refused.
    if (info.st_size > kLargestFile) {
        return QStringLiteral("the settings file is too large (%1 bytes)").arg(info.st_size);
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::parseBool(const QString& text) {
    // Trimming and lowering come first, so " Yes " matches as "yes", while "y", "2" or an empty
    // text is on neither list and gives none.
    const QString word = text.trimmed().toLower();
    if (word == u"true" || word == u"yes" || word == u"on" || word == u"1") {
        return true;
    }
    if (word == u"false" || word == u"no" || word == u"off" || word == u"0") {
        return false;
    }
    return std::nullopt;
}

SettingsStore::BoolReading SettingsStore::readBool(const QString& key) const {
    using State = BoolReading::State;
    if (problem()) {
        return {};
    }
    const QSettings settings(m_filePath, QSettings::IniFormat);
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return {};
    }
    std::optional<bool> answer;
    QString stored;
    // A boolean saved to an INI file is read back from it as the text "true" or "false", so the
    // string case must handle this program's own values too.
    switch (value.typeId()) {
        case QMetaType::Bool:
            answer = value.toBool();
            break;
        case QMetaType::QString:
            stored = value.toString();
            answer = parseBool(stored);
            break;
        case QMetaType::QStringList:  // "yes, no" in the file is a list
            stored = value.toStringList().join(QStringLiteral(", "));
            break;
        default:
            stored = value.toString();
            break;
    }
    // A list never gets an answer: "yes, no" ends here as NotAYesOrNo, with its items joined again
    // so the text can be shown.
    if (!answer) {
        return {State::NotAYesOrNo, stored};
    }
    return {*answer ? State::Yes : State::No, {}};
}

qint64 SettingsStore::integerForKey(const QString& key) const {
    if (problem()) {
        return 0;
    }
    const QSettings settings(m_filePath, QSettings::IniFormat);
    bool ok = false;
    const qint64 value = settings.value(key).toLongLong(&ok);
    // An absent key and a value that does not convert both clear ok, so 0 can mean either of them
    // or a stored 0; storedIntegerForKey() tells these apart.
    return ok ? value : 0;
}

std::optional<qint64> SettingsStore::storedIntegerForKey(const QString& key) const {
    if (problem()) {
        return std::nullopt;
    }
    const QSettings settings(m_filePath, QSettings::IniFormat);
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // Text must be a whole number once trimmed: " 42 " gives 42, "2.5" gives none.
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    // Only integer types are converted; a double would lose its fraction in toLongLong(), so it
    // falls through to none.
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong ||
        value.typeId() == QMetaType::UInt || value.typeId() == QMetaType::ULongLong) {
        return value.toLongLong();
    }
    return std::nullopt;
}

std::optional<LocationRecord> SettingsStore::locationRecordForKey(const QString& key) const {
    if (problem()) {
        return std::nullopt;
    }
    // Not const, unlike in the other readers, because beginGroup() changes the object.
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.beginGroup(key);
    const QVariant path = settings.value(QStringLiteral("path"));
    // A group without a text path was not written by this program: no record.
    if (!path.isValid() || path.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    LocationRecord record{path.toString(), std::nullopt};
    const QVariant bookmark = settings.value(QStringLiteral("bookmarkData"));
    // An absent bookmark, or one of another type, is left out, and the record is still returned
    // with its path.
    if (bookmark.typeId() == QMetaType::QByteArray) {
        record.bookmarkData = bookmark.toByteArray();
    }
    return record;
}

void SettingsStore::setBool(const QString& key, bool value) {
    if (problem()) {
        return;
    }
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void SettingsStore::setInteger(const QString& key, qint64 value) {
    if (problem()) {
        return;
    }
    QSettings settings(m_filePath, QSettings::IniFormat);
    settings.setValue(key, value);
    settings.sync();
}

void SettingsStore::setLocationRecord(const QString& key, const LocationRecord& record) {
    if (problem()) {
        return;
    }
    QSettings settings(m_filePath, QSettings::IniFormat);
    // Clears the whole group, so that an old bookmarkData does not stay beside a new path that has
    // none. This must come before beginGroup(), after which the key would be looked up inside the
    // group itself.
    settings.remove(key);
    settings.beginGroup(key);
    settings.setValue(QStringLiteral("path"), record.path);
    if (record.bookmarkData) {
        settings.setValue(QStringLiteral("bookmarkData"), *record.bookmarkData);
    }
    settings.endGroup();
    settings.sync();
}

#include "ConversionJob.h"

#include <sys/stat.h>

#include "ConversionScript.h"
#include "QVFolderWatcherItem.h"
#include "platform/core/FileSystem.h"
#include "watcher/QVFolderWatcher.h"

namespace {

// The scripts folder and the scripts are private: other users can neither
// read them nor change what this program runs.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kScriptMode = 0700;

}  // namespace

void ConversionJob::convertItem(const std::shared_ptr<QVFolderWatcherItem>& item) {
    const std::optional<QString> folder = m_watcher.folderURL();
    const std::optional<QString> name = item->name();
    const std::optional<QString> csvName = item->csvNameForDJIParseTxt();
    if (!folder || !name || !csvName) {
        return;
    }
    const QString inputFilePath = *folder + u'/' + *name;
    const QString outputFilePath = *folder + u'/' + *csvName;

    // The flight log is looked up once, without following a link; what it
    // says decides the three tests below.
    const std::optional<FileSystem::Attributes> input = FileSystem::attributes(inputFilePath);

    // A flight log that has gone (moved to the Trash by an earlier conversion,
    // or by the user) is left alone: running the converter on it could only
    // fail, or worse, replace a good CSV. A link that leads nowhere has gone too.
    if (!input || (input->isSymbolicLink && !FileSystem::exists(inputFilePath))) {
        m_watcher.log(
            QStringLiteral("convertItem: flight log no longer exists, skipped: %1").arg(inputFilePath));
        return;
    }
    // Only a plain file is handed to the converter: a link put in a flight
    // log's place after the scan would have it read whatever the link points
    // to, and a pipe or a device would hold it (and the queue) for ever.
    if (!input->isRegularFile) {
        m_watcher.log(
            QStringLiteral("convertItem: flight log is not a plain file, skipped: %1").arg(inputFilePath));
        return;
    }
    if (FileSystem::exists(outputFilePath) && !m_watcher.overwriteExistingCSV()) {
        return;
    }
    if (!hasSettled(*item, *input)) {
        m_watcher.log(
            QStringLiteral("convertItem: flight log is still being written, left for a later check: %1")
                .arg(inputFilePath));
        return;
    }
    item->calculateMd5Hash();
    const std::optional<QString> scriptPath = convertItemWriteScript(*item, inputFilePath, outputFilePath);
    if (scriptPath) {
        m_watcher.convertItemExecuteScript(*scriptPath, inputFilePath, outputFilePath);
    }
}

bool ConversionJob::hasSettled(const QVFolderWatcherItem& item, const FileSystem::Attributes& now) {
    if (item.size() != now.size || item.dateModified() != now.modified) {
        return false;  // changed since the scan saw it
    }
    // File times come from the system clock, so the file's age is measured
    // against it too.
    return now.modified.msecsTo(QDateTime::currentDateTimeUtc()) >= kSettleMSecs;
}

std::optional<QString> ConversionJob::convertItemWriteScript(const QVFolderWatcherItem& item,
                                                             const std::optional<QString>& inputFilePath,
                                                             const std::optional<QString>& outputFilePath) {
    if (!scriptsDirExists()) {
        m_watcher.log(
            QStringLiteral("Error opening script folder: %1").arg(scriptsDir().value_or(QString())));
        return std::nullopt;
    }
    if (!inputFilePath || !outputFilePath) {
        return std::nullopt;
    }
    const std::optional<QString> hash = item.md5Hash();
    const std::optional<QString> utility = m_watcher.conversionUtilityURL();
    if (!hash || !utility) {
        return std::nullopt;
    }
    const QString script = ConversionScript::text(*utility, *inputFilePath,
                                                  ConversionScript::temporaryOutputPath(*inputFilePath));
    const QString scriptPath = *scriptsDir() + u'/' + *hash + QStringLiteral(".sh");

    QString error;
    if (FileSystem::existsWithoutFollowing(scriptPath) && !FileSystem::removeFile(scriptPath, &error)) {
        m_watcher.log(QStringLiteral("Error overwriting existing script file: %1").arg(error));
        return std::nullopt;
    }
    if (!FileSystem::writeAtomically(scriptPath, script.toUtf8(), kScriptMode, &error)) {
        m_watcher.log(QStringLiteral("Failed to write script file to disk at path: %1").arg(scriptPath));
        return std::nullopt;
    }
    if (!FileSystem::setPermissions(scriptPath, kScriptMode, &error)) {
        m_watcher.log(QStringLiteral("Error setting execute file permission on script: %1").arg(error));
        return std::nullopt;
    }
    return scriptPath;
}

bool ConversionJob::isPrivate(const QString& folder) {
    // What the program runs must not be changeable by anyone else: a scripts
    // folder others can write to is closed before use, and one that belongs
    // to another user is not used at all.
    QString error;
    switch (FileSystem::makeFolderPrivate(folder, &error)) {
        case FileSystem::FolderPrivacy::MadePrivate:
            m_watcher.log(QStringLiteral("Made the script dir private: %1").arg(folder));
            return true;
        case FileSystem::FolderPrivacy::NotPrivate:
            m_watcher.log(QStringLiteral("Error: script dir is not private: %1 (%2)").arg(folder, error));
            return false;
        case FileSystem::FolderPrivacy::Private:
        case FileSystem::FolderPrivacy::NotAFolder:  // writing the script reports it
            break;
    }
    return true;
}

std::optional<QString> ConversionJob::scriptsDir() const {
    return m_watcher.scriptsDir();
}

bool ConversionJob::scriptsDirExists() {
    const std::optional<QString> folder = scriptsDir();
    if (!folder) {
        return false;
    }
    if (FileSystem::exists(*folder)) {
        m_watcher.log(QStringLiteral("Using existing script dir: %1").arg(*folder));
        return isPrivate(*folder);
    }
    m_watcher.log(QStringLiteral("script dir doesnt exist, attempting to create it."));
    QString error;
    if (FileSystem::createDirectories(*folder, kPrivateFolderMode, &error)) {
        m_watcher.log(QStringLiteral("Created script dir: %1").arg(*folder));
        return true;
    }
    m_watcher.log(QStringLiteral("Error: Failed to create script dir: %1").arg(*folder));
    m_watcher.log(QStringLiteral("Error Description: Failed to create script dir: %1").arg(error));
    return false;
}

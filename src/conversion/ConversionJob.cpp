#include "ConversionJob.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <variant>

#include "ConversionEvents.h"
#include "ConversionScript.h"
#include "QVFolderWatcherItem.h"
#include "ScriptRun.h"
#include "platform/core/DjiHeader.h"
#include "platform/core/FileSystem.h"
#include "platform/core/LockedFile.h"

namespace {

// The scripts folder (a private folder) and the scripts are private: other
// users can neither read them nor change what this program runs.
constexpr mode_t kScriptMode = 0700;

}  // namespace

ConversionOutcome ConversionJob::run() {
    const QString& inputFilePath = m_request.flightLogPath;
    const QString& outputFilePath = m_request.csvPath;

    // The flight log is looked up once, without following a link; what it
    // says decides the three tests below. No name in the watched folder is
    // ever followed: a link there may lead anywhere, also onto a mount that
    // no longer answers.
    const std::optional<FileSystem::Attributes> input = FileSystem::attributes(inputFilePath);

    // A flight log that has gone (moved to the Trash by an earlier conversion,
    // or by the user) is left alone: running the converter on it could only
    // fail, or worse, replace a good CSV.
    if (!input) {
        m_events.log(
            QStringLiteral("convertItem: flight log no longer exists, skipped: %1").arg(inputFilePath));
        return ConversionOutcome::skipped(ConversionOutcome::Cause::FlightLogGone,
                                          QStringLiteral("the flight log no longer exists"));
    }
    // Only a plain file is handed to the converter: a link put in a flight
    // log's place after the scan would have it read whatever the link points
    // to, and a pipe or a device would hold it (and the queue) for ever.
    if (!input->isRegularFile) {
        m_events.log(
            QStringLiteral("convertItem: flight log is not a plain file, skipped: %1").arg(inputFilePath));
        return ConversionOutcome::skipped(ConversionOutcome::Cause::NotAPlainFile,
                                          QStringLiteral("the flight log is not a plain file"));
    }
    if (FileSystem::existsWithoutFollowing(outputFilePath) && !m_request.overwriteExistingCSV) {
        return ConversionOutcome::skipped(ConversionOutcome::Cause::CsvAlreadyThere,
                                          QStringLiteral("a converted file is already there"));
    }
    // From here the flight log is held under its lock, so that no other
    // program converts it at the same time, until its conversion is over.
    auto locked = ScriptRun::lockFlightLog(m_request, m_events);
    if (auto* outcome = std::get_if<ConversionOutcome>(&locked)) {
        return *outcome;
    }
    const LockedFile& flightLog = std::get<LockedFile>(locked);
    QVFolderWatcherItem& item = *m_request.item;
    const std::optional<DjiHeader> header = DjiHeader::parse(flightLog.readStart(DjiHeader::kSize));
    Readiness readiness = hasSettled(item, *input, header, flightLog.openedAs().size);
    if (m_request.convertAsItIs && readiness != Readiness::Ready) {
        m_events.log(QStringLiteral("convertItem: converting as it is, as asked: %1").arg(inputFilePath));
        readiness = Readiness::Ready;
    }
    if (readiness == Readiness::StillArriving) {
        m_events.log(QStringLiteral("convertItem: flight log is still arriving, left for a later check: %1")
                         .arg(inputFilePath));
        return ConversionOutcome::skipped(ConversionOutcome::Cause::StillArriving,
                                          QStringLiteral("the flight log is still arriving"));
    }
    if (readiness == Readiness::StillBeingWritten) {
        m_events.log(
            QStringLiteral("convertItem: flight log is still being written, left for a later check: %1")
                .arg(inputFilePath));
        return ConversionOutcome::skipped(ConversionOutcome::Cause::StillBeingWritten,
                                          QStringLiteral("the flight log is still being written"));
    }
    if (readiness == Readiness::Abandoned) {
        m_events.log(
            QStringLiteral(
                "convertItem: flight log has stayed incomplete for minutes, converting it as it is: %1")
                .arg(inputFilePath));
    }
    item.calculateMd5Hash();
    // The converter is given a copy of the very file locked and checked
    // above, by the flight log's own name in its working folder.
    const std::optional<QString> scriptPath =
        writeScript(item, inputFilePath, outputFilePath, Argument::NameInWorkingFolder);
    if (!scriptPath) {
        return ConversionOutcome::failed(ConversionOutcome::Cause::ScriptNotWritten, m_scriptFailure);
    }
    return ScriptRun(m_request, m_events).convertItemExecuteScript(*scriptPath, flightLog);
}

ConversionJob::Readiness ConversionJob::hasSettled(const QVFolderWatcherItem& item,
                                                   const FileSystem::Attributes& now,
                                                   const std::optional<DjiHeader>& header,
                                                   qint64 openedSize) const {
    if (item.size() != now.size || item.dateModified() != now.modified || openedSize != now.size) {
        return Readiness::StillBeingWritten;  // changed since the scan saw it
    }
    // File times come from the system clock, so the file's age is measured
    // against it too. A time in the future (a device whose clock is ahead)
    // says nothing about the copy: unchanged since the scan is enough.
    const QDateTime clock = m_request.now.value_or(QDateTime::currentDateTimeUtc());
    const qint64 age = now.modified.msecsTo(clock);
    if (header && now.size < header->completeSize()) {
        // Its own header says more is to come. A copy that has stopped for
        // minutes is not waited for any longer: the converter decides.
        return age >= kAbandonedMSecs ? Readiness::Abandoned : Readiness::StillArriving;
    }
    // The header can only tell that a copy is still short, never that it is
    // whole (records carry bytes after the end it gives). Closed by its
    // writer, and unchanged since, a log is converted at once; otherwise it
    // must have been left alone a moment. Should it grow after its CSV was
    // made, it is converted again.
    if (m_request.finishedWriting) {
        return Readiness::Ready;
    }
    return age >= 0 && age < kSettleMSecs ? Readiness::StillBeingWritten : Readiness::Ready;
}

std::optional<QString> ConversionJob::writeScript(const QVFolderWatcherItem& item,
                                                  const std::optional<QString>& inputFilePath,
                                                  const std::optional<QString>& outputFilePath) {
    return writeScript(item, inputFilePath, outputFilePath, Argument::Path);
}

std::optional<QString> ConversionJob::writeScript(const QVFolderWatcherItem& item,
                                                  const std::optional<QString>& inputFilePath,
                                                  const std::optional<QString>& outputFilePath,
                                                  Argument argument) {
    const std::optional<QString>& folder = m_request.scriptsFolder;
    if (!scriptsDirExists()) {
        m_events.log(QStringLiteral("Error opening script folder: %1").arg(folder.value_or(QString())));
        m_scriptFailure = QStringLiteral("the scripts folder cannot be used");
        return std::nullopt;
    }
    const std::optional<QString> hash = item.md5Hash();
    const std::optional<QString>& utility = m_request.converterPath;
    if (!inputFilePath || !outputFilePath || !hash || !utility) {
        m_scriptFailure = QStringLiteral("too little is known to write the conversion script");
        return std::nullopt;
    }
    const QString script = argument == Argument::Path ? ConversionScript::text(*utility, *inputFilePath)
                                                      : ConversionScript::textForWorkingFolder(
                                                            *utility, QFileInfo(*inputFilePath).fileName());
    const QString scriptPath = *folder + u'/' + *hash + QStringLiteral(".sh");

    QString error;
    if (FileSystem::existsWithoutFollowing(scriptPath) && !FileSystem::removeFile(scriptPath, &error)) {
        m_events.log(QStringLiteral("Error overwriting existing script file: %1").arg(error));
        m_scriptFailure = QStringLiteral("an old conversion script could not be replaced: %1").arg(error);
        return std::nullopt;
    }
    if (!FileSystem::writeAtomically(scriptPath, script.toUtf8(), kScriptMode, &error)) {
        m_events.log(QStringLiteral("Failed to write script file to disk at path: %1").arg(scriptPath));
        m_scriptFailure = QStringLiteral("the conversion script could not be written: %1").arg(error);
        return std::nullopt;
    }
    if (!FileSystem::setPermissions(scriptPath, kScriptMode, &error)) {
        m_events.log(QStringLiteral("Error setting execute file permission on script: %1").arg(error));
        m_scriptFailure = QStringLiteral("the conversion script could not be made runnable: %1").arg(error);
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
            m_events.log(QStringLiteral("Made the script dir private: %1").arg(folder));
            return true;
        case FileSystem::FolderPrivacy::NotPrivate:
            m_events.log(QStringLiteral("Error: script dir is not private: %1 (%2)").arg(folder, error));
            return false;
        case FileSystem::FolderPrivacy::Private:
        case FileSystem::FolderPrivacy::NotAFolder:  // writing the script reports it
            break;
    }
    return true;
}

bool ConversionJob::scriptsDirExists() {
    const std::optional<QString>& folder = m_request.scriptsFolder;
    if (!folder) {
        return false;
    }
    if (FileSystem::exists(*folder)) {
        m_events.log(QStringLiteral("Using existing script dir: %1").arg(*folder));
        return isPrivate(*folder);
    }
    m_events.log(QStringLiteral("script dir doesnt exist, attempting to create it."));
    QString error;
    if (FileSystem::createPrivateFolder(*folder, &error)) {
        m_events.log(QStringLiteral("Created script dir: %1").arg(*folder));
        return true;
    }
    m_events.log(QStringLiteral("Error: Failed to create script dir: %1").arg(*folder));
    m_events.log(QStringLiteral("Error Description: Failed to create script dir: %1").arg(error));
    return false;
}

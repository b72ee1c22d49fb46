#include "ScriptRun.h"

#include <QFileInfo>
#include <QStringDecoder>

#include "ConversionEvents.h"
#include "ConversionScript.h"
#include "platform/core/FileSystem.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SystemLog.h"
#include "platform/core/Trash.h"

namespace {

// What the shell writes on its standard output goes to the system log, one
// entry per chunk read, when it is valid, non-empty UTF-8.
void logShellOutput(const QByteArray& chunk) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(chunk);
    if (!decoder.hasError() && !text.isEmpty()) {
        SystemLog::write(text);
    }
}

ConversionOutcome unsuccessful(const ProcessRunner::Termination& termination) {
    if (termination.reason == ProcessRunner::Termination::Reason::Signaled) {
        return ConversionOutcome::failed(
            ConversionOutcome::Cause::Signal,
            QStringLiteral("the conversion was ended by signal %1").arg(termination.signal),
            termination.signal);
    }
    return ConversionOutcome::failed(
        ConversionOutcome::Cause::ExitStatus,
        QStringLiteral("the conversion exited with status %1").arg(termination.exitStatus),
        termination.exitStatus);
}

}  // namespace

ConversionOutcome ScriptRun::convertItemExecuteScript(const QString& scriptPath) {
    const QString& inputFilePath = m_request.flightLogPath;
    const QString temporaryOutputPath = ConversionScript::temporaryOutputPath(inputFilePath);
    // The shell's redirection must make the temporary file itself: whatever is
    // already at its path (left by a run the program stopped waiting for, or
    // put there by someone else who can write to the folder) is removed, and
    // the shell runs with noclobber (-C), so that it never writes through a
    // link or into a file it did not make.
    if (FileSystem::existsWithoutFollowing(temporaryOutputPath)) {
        FileSystem::removeFile(temporaryOutputPath, nullptr);
    }
    QString startError;
    const auto termination = ProcessRunner::run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-C"), scriptPath},
        [this] { m_events.log(QStringLiteral("waiting for script task to exit")); }, logShellOutput,
        m_request.stop, &startError);
    if (!termination) {
        m_events.log(QStringLiteral("convertItem: Exception: %1").arg(startError));
        return ConversionOutcome::failed(
            ConversionOutcome::Cause::CouldNotStart,
            QStringLiteral("the conversion could not start: %1").arg(startError));
    }
    if (termination->reason == ProcessRunner::Termination::Reason::Abandoned) {
        // The program is ending: the converter is left to finish by itself and
        // its output is never published.
        m_events.log(
            QStringLiteral("convertItem: stopped waiting for the script, the program is quitting: %1")
                .arg(inputFilePath));
        return ConversionOutcome::failed(ConversionOutcome::Cause::Abandoned,
                                         QStringLiteral("the program quit before the conversion ended"));
    }
    m_events.log(QStringLiteral("script task exited"));

    ConversionOutcome outcome;
    if (termination->succeeded()) {
        outcome = succeeded(scriptPath, temporaryOutputPath);
    } else {
        outcome = unsuccessful(*termination);
        m_events.log(QStringLiteral("convertItem: %1: %2").arg(outcome.reason, inputFilePath));
        outcome = failed(temporaryOutputPath, std::move(outcome));
    }
    m_events.log(QStringLiteral("convertItem: finished"));
    return outcome;
}

ConversionOutcome ScriptRun::succeeded(const QString& scriptPath, const QString& temporaryOutputPath) {
    const QString& inputFilePath = m_request.flightLogPath;
    const QString& outputFilePath = m_request.csvPath;
    const bool trashAfterwards = m_events.moveFlightLogToTrash();
    QString error;
    // A converter that does not check its writes exits 0 even when the disk
    // filled up under it, and its output is then cut short. Nothing tells such
    // a CSV from a complete one, so a run that leaves the disk full does not
    // count: the flight log (and any CSV already there) stays as it was.
    if (const auto available = FileSystem::availableBytes(temporaryOutputPath);
        available && *available < kFullDiskBytes) {
        m_events.log(QStringLiteral("convertItem: the disk is full, the converted file may be incomplete: %1")
                         .arg(outputFilePath));
        return failed(temporaryOutputPath, ConversionOutcome::failed(ConversionOutcome::Cause::DiskFull,
                                                                     QStringLiteral("the disk is full")));
    }
    // Before the flight log can go to the Trash, its CSV must be on the disk,
    // not only in the page cache.
    if (trashAfterwards && !FileSystem::sync(temporaryOutputPath, &error)) {
        m_events.log(QStringLiteral("convertItem: could not save the converted file: %1 (%2)")
                         .arg(temporaryOutputPath, error));
        return failed(temporaryOutputPath,
                      ConversionOutcome::failed(
                          ConversionOutcome::Cause::CsvNotSaved,
                          QStringLiteral("the converted file could not be saved: %1").arg(error)));
    }
    if (!FileSystem::replace(temporaryOutputPath, outputFilePath, &error)) {
        m_events.log(QStringLiteral("convertItem: could not put the converted file in place: %1 (%2)")
                         .arg(outputFilePath, error));
        return failed(temporaryOutputPath,
                      ConversionOutcome::failed(
                          ConversionOutcome::Cause::CsvNotPutInPlace,
                          QStringLiteral("the converted file could not be put in place: %1").arg(error)));
    }

    m_events.log(QStringLiteral("convertItem: success"));
    m_events.csvInPlace(m_request);
    if (!FileSystem::removeFile(scriptPath, &error)) {
        m_events.log(QStringLiteral("convertItem: failed to remove script after execution"));
    }
    // The rename that put the CSV in place must be on the disk too before the
    // flight log leaves the folder.
    const QString folder = QFileInfo(outputFilePath).path();
    if (trashAfterwards && !FileSystem::syncFolder(folder, &error)) {
        m_events.log(
            QStringLiteral("convertItem: could not save the folder of the converted file, the flight log "
                           "stays: %1 (%2)")
                .arg(folder, error));
        return ConversionOutcome::converted();
    }
    if (trashAfterwards && FileSystem::exists(inputFilePath) && FileSystem::exists(outputFilePath)) {
        if (Trash::moveToTrash(inputFilePath)) {
            m_events.log(
                QStringLiteral("convertItem: removed input file after conversion: %1").arg(inputFilePath));
        } else {
            m_events.log(QStringLiteral("convertItem: error removing input file after conversion: %1")
                             .arg(inputFilePath));
        }
    }
    return ConversionOutcome::converted();
}

ConversionOutcome ScriptRun::failed(const QString& temporaryOutputPath, ConversionOutcome outcome) {
    // Whatever the converter wrote is dropped; a CSV already in place stays as it was.
    if (FileSystem::existsWithoutFollowing(temporaryOutputPath)) {
        FileSystem::removeFile(temporaryOutputPath, nullptr);
    }
    m_events.log(QStringLiteral("convertItem: failed"));
    return outcome;
}

#include "ScriptRun.h"

#include <QFileInfo>
#include <QStringDecoder>

#include "ConversionScript.h"
#include "platform/core/FileSystem.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SystemLog.h"
#include "platform/core/Trash.h"
#include "watcher/QVFolderWatcher.h"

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

QString describe(const ProcessRunner::Termination& termination) {
    if (termination.reason == ProcessRunner::Termination::Reason::Signaled) {
        return QStringLiteral("the conversion was ended by signal %1").arg(termination.signal);
    }
    return QStringLiteral("the conversion exited with status %1").arg(termination.exitStatus);
}

}  // namespace

void ScriptRun::convertItemExecuteScript(const QString& scriptPath, const QString& inputFilePath,
                                         const QString& outputFilePath) {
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
        [this] { m_watcher.log(QStringLiteral("waiting for script task to exit")); }, logShellOutput,
        m_watcher.conversionQueue().stopToken(), &startError);
    if (!termination) {
        m_watcher.log(QStringLiteral("convertItem: Exception: %1").arg(startError));
        return;
    }
    if (termination->reason == ProcessRunner::Termination::Reason::Abandoned) {
        // The program is ending: the converter is left to finish by itself and
        // its output is never published.
        m_watcher.log(
            QStringLiteral("convertItem: stopped waiting for the script, the program is quitting: %1")
                .arg(inputFilePath));
        return;
    }
    m_watcher.log(QStringLiteral("script task exited"));

    if (termination->succeeded()) {
        succeeded(scriptPath, inputFilePath, outputFilePath, temporaryOutputPath);
    } else {
        m_watcher.log(QStringLiteral("convertItem: %1: %2").arg(describe(*termination), inputFilePath));
        failed(temporaryOutputPath);
    }
    m_watcher.log(QStringLiteral("convertItem: finished"));
}

void ScriptRun::succeeded(const QString& scriptPath, const QString& inputFilePath,
                          const QString& outputFilePath, const QString& temporaryOutputPath) {
    const bool trashAfterwards = m_watcher.deleteFlightLogAfterConverting();
    QString error;
    // A converter that does not check its writes exits 0 even when the disk
    // filled up under it, and its output is then cut short. Nothing tells such
    // a CSV from a complete one, so a run that leaves the disk full does not
    // count: the flight log (and any CSV already there) stays as it was.
    if (const auto available = FileSystem::availableBytes(temporaryOutputPath);
        available && *available < kFullDiskBytes) {
        m_watcher.log(
            QStringLiteral("convertItem: the disk is full, the converted file may be incomplete: %1")
                .arg(outputFilePath));
        failed(temporaryOutputPath);
        return;
    }
    // Before the flight log can go to the Trash, its CSV must be on the disk,
    // not only in the page cache.
    if (trashAfterwards && !FileSystem::sync(temporaryOutputPath, &error)) {
        m_watcher.log(QStringLiteral("convertItem: could not save the converted file: %1 (%2)")
                          .arg(temporaryOutputPath, error));
        failed(temporaryOutputPath);
        return;
    }
    if (!FileSystem::replace(temporaryOutputPath, outputFilePath, &error)) {
        m_watcher.log(QStringLiteral("convertItem: could not put the converted file in place: %1 (%2)")
                          .arg(outputFilePath, error));
        failed(temporaryOutputPath);
        return;
    }

    m_watcher.log(QStringLiteral("convertItem: success"));
    {
        std::lock_guard lock(m_watcher.updateItemCounter());
        m_watcher.setItemsConverted(m_watcher.itemsConverted() + 1);
        if (QVFolderWatcherDelegate* const delegate = m_watcher.delegate()) {
            delegate->folderWatcherStatusChanged(m_watcher.statusString());
        }
    }
    if (!FileSystem::removeFile(scriptPath, &error)) {
        m_watcher.log(QStringLiteral("convertItem: failed to remove script after execution"));
    }
    // The rename that put the CSV in place must be on the disk too before the
    // flight log leaves the folder.
    const QString folder = QFileInfo(outputFilePath).path();
    if (trashAfterwards && !FileSystem::syncFolder(folder, &error)) {
        m_watcher.log(
            QStringLiteral("convertItem: could not save the folder of the converted file, the flight log "
                           "stays: %1 (%2)")
                .arg(folder, error));
        return;
    }
    if (trashAfterwards && FileSystem::exists(inputFilePath) && FileSystem::exists(outputFilePath)) {
        if (Trash::moveToTrash(inputFilePath)) {
            m_watcher.log(
                QStringLiteral("convertItem: removed input file after conversion: %1").arg(inputFilePath));
        } else {
            m_watcher.log(QStringLiteral("convertItem: error removing input file after conversion: %1")
                              .arg(inputFilePath));
        }
    }
}

void ScriptRun::failed(const QString& temporaryOutputPath) {
    // Whatever the converter wrote is dropped; a CSV already in place stays as it was.
    if (FileSystem::existsWithoutFollowing(temporaryOutputPath)) {
        FileSystem::removeFile(temporaryOutputPath, nullptr);
    }
    m_watcher.log(QStringLiteral("convertItem: failed"));
}

#include "ScriptRun.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>

#include "ConversionEvents.h"
#include "ConversionScript.h"
#include "TrashStep.h"
#include "platform/core/Confinement.h"
#include "platform/core/DjiHeader.h"
#include "platform/core/FileSystem.h"
#include "platform/core/OutputFile.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SystemLog.h"
#include "platform/core/Trash.h"
#include "platform/core/WorkingArea.h"

namespace {

// The longest line of the converter's standard error a reason carries.
constexpr qsizetype kReasonLineLength = 300;
// How many of its last lines are logged in verbose mode.
constexpr qsizetype kStandardErrorLinesLogged = 3;
// The exit statuses the shell gives when it cannot run the converter: found
// but not runnable, and not found.
constexpr int kShellCannotRun = 126;
constexpr int kShellNotFound = 127;
constexpr int kSignalStatusBase = 128;
constexpr int kHighestSignal = 64;

// What the shell writes on its standard output goes to the system log, one
// entry per chunk read, when it is valid, non-empty UTF-8.
void logShellOutput(const QByteArray& chunk) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(chunk);
    if (!decoder.hasError() && !text.isEmpty()) {
        SystemLog::write(text);
    }
}

// The last line of what the converter wrote to its standard error that
// holds anything, trimmed and kept short.
QString lastLine(const QByteArray& tail) {
    const QStringList lines = QString::fromUtf8(tail).split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty()) {
            return line.size() > kReasonLineLength ? QStringLiteral("…") + line.right(kReasonLineLength)
                                                   : line;
        }
    }
    return {};
}

// The last few lines of what the converter wrote to its standard error.
QString lastLines(const QByteArray& tail, qsizetype count) {
    QStringList lines = QString::fromUtf8(tail).trimmed().split(u'\n');
    if (lines.size() > count) {
        lines = lines.mid(lines.size() - count);
    }
    return lines.join(u'\n').right(kReasonLineLength * count);
}

QString withLine(const QString& text, const QString& line) {
    return line.isEmpty() ? text : text + QStringLiteral(": ") + line;
}

// Whether what the converter wrote to its standard error tells of something
// refused: a file it could not open, make or run, a socket, a call. (A
// converter that cannot be run at all is held back before it is started, so
// "Permission denied" about the converter itself here is the interpreter or
// a library it needs being refused.)
bool tellsOfARefusal(const QByteArray& tail) {
    static const QStringList kRefusals = {
        QStringLiteral("Permission denied"),
        QStringLiteral("Operation not permitted"),
        QStringLiteral("Network is unreachable"),
        QStringLiteral("Temporary failure in name resolution"),
    };
    const QString text = QString::fromUtf8(tail);
    return std::any_of(kRefusals.cbegin(), kRefusals.cend(),
                       [&text](const QString& refusal) { return text.contains(refusal); });
}

// What a run that did not succeed was, in the user's words.
ConversionOutcome unsuccessful(const ProcessRunner::Termination& termination, qint64 timeoutSeconds,
                               const std::optional<DjiHeader>& header, const QString& scriptPath) {
    QString line = lastLine(termination.standardErrorTail);
    // The shell's own complaints start with the script's name and line, and
    // what its exec found wrong with the converter with "exec".
    if (line.startsWith(scriptPath + QStringLiteral(": "))) {
        const qsizetype afterLine = line.indexOf(QStringLiteral(": "), scriptPath.size() + 2);
        if (afterLine > 0) {
            line = line.mid(afterLine + 2);
        }
        if (line.startsWith(QStringLiteral("exec: "))) {
            line = line.mid(6);
        }
    }
    using Cause = ConversionOutcome::Cause;
    switch (termination.reason) {
        case ProcessRunner::Termination::Reason::TimedOut:
            return ConversionOutcome::failed(
                Cause::TimedOut, QStringLiteral("the converter took longer than %1 seconds and was stopped")
                                     .arg(timeoutSeconds));
        case ProcessRunner::Termination::Reason::Signaled:
            return ConversionOutcome::failed(
                Cause::Signal, QStringLiteral("the converter was ended by signal %1").arg(termination.signal),
                termination.signal);
        case ProcessRunner::Termination::Reason::Exited:
        case ProcessRunner::Termination::Reason::Abandoned:
            break;
    }
    const int status = termination.exitStatus;
    if (status == kShellCannotRun || status == kShellNotFound) {
        return ConversionOutcome::failed(Cause::CouldNotStart,
                                         withLine(QStringLiteral("the converter could not be started"), line),
                                         status);
    }
    // The shell exits with 128 + the number of the signal that ended the
    // converter.
    if (status > kSignalStatusBase && status <= kSignalStatusBase + kHighestSignal) {
        const int signal = status - kSignalStatusBase;
        return ConversionOutcome::failed(
            Cause::Signal, QStringLiteral("the converter was ended by signal %1").arg(signal), signal);
    }
    if (!header) {
        return ConversionOutcome::failed(Cause::NotAFlightRecord,
                                         withLine(QStringLiteral("not a flight record, or unreadable"), line),
                                         status);
    }
    if (header->isEncrypted()) {
        // Most drones since 2020 write these; DJIParseTxt cannot read them,
        // and no number of tries changes that.
        return ConversionOutcome::failed(
            Cause::Encrypted,
            withLine(QStringLiteral("an encrypted DJI flight record (version %1), which DJIParseTxt cannot "
                                    "read; the converter exited with status %2")
                         .arg(header->version)
                         .arg(status),
                     line),
            header->version);
    }
    return ConversionOutcome::failed(
        Cause::ExitStatus, withLine(QStringLiteral("the converter exited with status %1").arg(status), line),
        status);
}

}  // namespace

std::variant<LockedFile, ConversionOutcome> ScriptRun::lockFlightLog(const ConversionRequest& request,
                                                                     ConversionEvents& events) {
    const QString& path = request.flightLogPath;
    LockedFile::Result opened = LockedFile::open(path);
    if (opened.file) {
        return std::move(*opened.file);
    }
    using Cause = ConversionOutcome::Cause;
    switch (opened.failure) {
        case LockedFile::Failure::Missing:
            events.log(QStringLiteral("convertItem: flight log no longer exists, skipped: %1").arg(path));
            return ConversionOutcome::skipped(Cause::FlightLogGone,
                                              QStringLiteral("the flight log no longer exists"));
        case LockedFile::Failure::NotAFile:
            events.log(QStringLiteral("convertItem: flight log is not a plain file, skipped: %1").arg(path));
            return ConversionOutcome::skipped(Cause::NotAPlainFile,
                                              QStringLiteral("the flight log is not a plain file"));
        case LockedFile::Failure::Busy:
            events.log(
                QStringLiteral("convertItem: another program is converting the flight log, left for a later "
                               "check: %1")
                    .arg(path));
            return ConversionOutcome::skipped(Cause::Busy,
                                              QStringLiteral("another program is converting it"));
        case LockedFile::Failure::Unreadable:
            break;
    }
    events.log(QStringLiteral("convertItem: the flight log cannot be read: %1 (%2)").arg(path, opened.error));
    events.log(QStringLiteral("convertItem: failed"));
    return ConversionOutcome::failed(Cause::Unreadable,
                                     withLine(QStringLiteral("the flight log cannot be read"), opened.error));
}

ConversionOutcome ScriptRun::convertItemExecuteScript(const QString& scriptPath) {
    auto locked = lockFlightLog(m_request, m_events);
    if (auto* outcome = std::get_if<ConversionOutcome>(&locked)) {
        return *outcome;
    }
    return convertItemExecuteScript(scriptPath, std::get<LockedFile>(locked));
}

ConversionOutcome ScriptRun::convertItemExecuteScript(const QString& scriptPath,
                                                      const LockedFile& flightLog) {
    // The converter works in a private folder, beside its script, on a copy
    // of its own of the flight log locked and checked, under the log's name.
    QString error;
    std::optional<WorkingArea::Lease> lease = WorkingArea::take(QFileInfo(scriptPath).path(), &error);
    if (!lease) {
        m_events.log(
            QStringLiteral("convertItem: could not make a working folder for the converter: %1").arg(error));
        return failed(nullptr, ConversionOutcome::failed(
                                   ConversionOutcome::Cause::CouldNotStart,
                                   QStringLiteral("the converter could not be started: %1").arg(error)));
    }
    const QString name = QFileInfo(m_request.flightLogPath).fileName();
    const std::optional<LockedFile::Copy> copy =
        flightLog.copyInto(lease->folder().descriptor(), name, &error);
    if (!copy) {
        m_events.log(QStringLiteral("convertItem: could not copy the flight log for the converter: %1 (%2)")
                         .arg(m_request.flightLogPath, error));
        return failed(
            nullptr,
            ConversionOutcome::failed(
                ConversionOutcome::Cause::CouldNotStart,
                QStringLiteral("the flight log could not be copied for the converter: %1").arg(error)));
    }
    lease->folder().noteOwn(name);
    return convertItemExecuteScript(scriptPath, flightLog, *lease, *copy);
}

ConversionOutcome ScriptRun::convertItemExecuteScript(const QString& scriptPath, const LockedFile& flightLog,
                                                      WorkingArea::Lease& lease,
                                                      const LockedFile::Copy& copy) {
    WorkingFolder& workingFolder = lease.folder();
    const QString& inputFilePath = m_request.flightLogPath;
    using Cause = ConversionOutcome::Cause;

    // The output is a new file of the program's own, beside the CSV, that
    // others may read exactly when they may read the flight log.
    QString error;
    const mode_t mode = (flightLog.permissions().value_or(0600) & 0666) | 0600;
    std::optional<OutputFile> output = OutputFile::create(QFileInfo(m_request.csvPath).path(), mode, &error);
    if (!output) {
        m_events.log(QStringLiteral("convertItem: could not make the file for the converted output: %1 (%2)")
                         .arg(m_request.csvPath, error));
        return failed(nullptr, ConversionOutcome::failed(
                                   Cause::CsvNotPutInPlace,
                                   QStringLiteral("the CSV could not be put in place: %1").arg(error)));
    }

    ProcessRunner::Request run;
    run.program = QStringLiteral("/bin/sh");
    run.arguments = {scriptPath};
    run.workingFolder = workingFolder.descriptor();
    run.collectedNumber = ConversionScript::kOutputDescriptor;
    run.collectedFile = output->descriptor();
    run.nullStandardInput = true;
    run.captureStandardError = true;
    run.standardErrorTailBytes = kStandardErrorTailBytes;
    run.ownProcessGroup = true;
    run.timeout = std::chrono::seconds(qMax<qint64>(0, m_request.conversionTimeoutSeconds));
    run.killGrace = kKillGrace;
    if (m_request.confineConverter) {
        // It may write only in its working folder (where its copy of the
        // flight log is), and read the system's folders, its own program's
        // and its script; programs that make temporary files where TMPDIR
        // says make them in the working folder too.
        Confinement::Rules rules;
        rules.writableFolder = workingFolder.descriptor();
        if (m_request.converterPath) {
            rules.readablePaths = Confinement::programPaths(*m_request.converterPath);
        }
        rules.readablePaths.append(scriptPath);
        run.confinement = std::move(rules);
        run.environment = {QByteArrayLiteral("TMPDIR=") + QFile::encodeName(workingFolder.path())};
    }

    QString startError;
    const auto termination = ProcessRunner::run(
        run, [this] { m_events.log(QStringLiteral("waiting for script task to exit")); }, logShellOutput,
        m_request.stop, &startError);
    if (!termination) {
        m_events.log(QStringLiteral("convertItem: Exception: %1").arg(startError));
        return failed(&*output,
                      ConversionOutcome::failed(
                          Cause::CouldNotStart,
                          QStringLiteral("the converter could not be started: %1").arg(startError)));
    }
    if (termination->reason == ProcessRunner::Termination::Reason::Abandoned) {
        // The program is ending: the converter was stopped with all it
        // started, and its output is never published.
        m_events.log(QStringLiteral("convertItem: stopped the conversion, the program is quitting: %1")
                         .arg(inputFilePath));
        return failed(&*output,
                      ConversionOutcome::failed(
                          Cause::Abandoned, QStringLiteral("the program quit before the conversion ended")));
    }
    m_events.log(QStringLiteral("script task exited"));
    const QString unconfined = m_request.confineConverter ? termination->confinement.shortfall() : QString();
    if (!unconfined.isEmpty()) {
        m_events.log(QStringLiteral("convertItem: the converter runs unconfined: %1").arg(unconfined));
    }
    // The converter knows its copy by the flight log's name in the working
    // folder: what it says about it is told with that name alone (the
    // working folder means nothing to the user, and the watched folder's
    // path would say the flight log there is what it had trouble with).
    QByteArray standardErrorTail = termination->standardErrorTail;
    standardErrorTail.replace(QFile::encodeName(workingFolder.path() + u'/'), QByteArray());

    // Whatever the converter left in its working folder goes.
    const WorkingFolder::Removal removal = lease.empty();
    if (!removal.names.isEmpty()) {
        QString names = removal.names.mid(0, kDiscardedNamesLogged).join(QStringLiteral(", "));
        if (removal.names.size() > kDiscardedNamesLogged) {
            names += QStringLiteral(" and %1 more").arg(removal.names.size() - kDiscardedNamesLogged);
        }
        m_events.log(
            QStringLiteral("convertItem: discarded what the converter left in its working folder: %1")
                .arg(names));
    }
    if (!removal.complete) {
        SystemLog::write(QStringLiteral("Could not remove all the converter left in its working folder: %1")
                             .arg(workingFolder.path()));
    }
    if (termination->standardErrorBytes > 0) {
        m_events.log(
            QStringLiteral("convertItem: the converter wrote %1 bytes to its standard error, ending: %2")
                .arg(termination->standardErrorBytes)
                .arg(lastLines(standardErrorTail, kStandardErrorLinesLogged)));
    }

    ConversionOutcome outcome;
    if (!flightLog.unchangedAt(inputFilePath)) {
        // Replaced, written to or cut short while it was being converted:
        // what was converted is not what is there now. The next check
        // converts what is there.
        m_events.log(
            QStringLiteral("convertItem: the flight log changed during conversion, nothing is kept: %1")
                .arg(inputFilePath));
        outcome = failed(
            &*output, ConversionOutcome::failed(Cause::FlightLogChanged,
                                                QStringLiteral("the flight log changed during conversion")));
    } else if (termination->collectError != 0) {
        // The converter was ended when the write failed: that is the reason.
        outcome = notWritten(*output, termination->collectError);
    } else if (!termination->succeeded()) {
        ProcessRunner::Termination ended = *termination;
        ended.standardErrorTail = standardErrorTail;
        outcome = unsuccessful(ended, m_request.conversionTimeoutSeconds,
                               DjiHeader::parse(copy.start.left(DjiHeader::kSize)), scriptPath);
        // A refusal may have come from the confinement: the reason says how
        // to give the converter more.
        const bool mayBeRefused = outcome.cause != Cause::Signal && outcome.cause != Cause::TimedOut;
        if (mayBeRefused && termination->confinement.held != 0 && tellsOfARefusal(standardErrorTail)) {
            const QString setting = m_request.confinementSetting.isEmpty() ? QStringLiteral("its confinement")
                                                                           : m_request.confinementSetting;
            outcome.reason +=
                QStringLiteral("; the converter runs confined: if it needs more, turn off %1").arg(setting);
        }
        m_events.log(QStringLiteral("convertItem: %1: %2").arg(outcome.reason, inputFilePath));
        outcome = failed(&*output, std::move(outcome));
    } else if (termination->collectedBytes == 0) {
        // An empty CSV is no conversion: a converter that exits 0 without a
        // byte of output has failed, whatever it says.
        m_events.log(QStringLiteral("convertItem: the converter wrote nothing: %1").arg(inputFilePath));
        outcome = failed(&*output, ConversionOutcome::failed(Cause::NothingWritten,
                                                             QStringLiteral("the converter wrote nothing")));
    } else {
        outcome = succeeded(scriptPath, *output, flightLog, copy);
    }
    m_events.log(QStringLiteral("convertItem: finished"));
    outcome.unconfined = unconfined;  // it ran
    return outcome;
}

ConversionOutcome ScriptRun::notWritten(OutputFile& output, int error) {
    if (error == ENOSPC || error == EDQUOT) {
        m_events.log(
            QStringLiteral("convertItem: the disk is full, the converted file could not be written: %1")
                .arg(m_request.csvPath));
        return failed(&output, ConversionOutcome::failed(ConversionOutcome::Cause::DiskFull,
                                                         QStringLiteral("the disk is full")));
    }
    const QString why = FileSystem::describeErrno(error);
    m_events.log(QStringLiteral("convertItem: the converted file could not be written: %1 (%2)")
                     .arg(m_request.csvPath, why));
    return failed(&output, ConversionOutcome::failed(
                               ConversionOutcome::Cause::CsvNotSaved,
                               QStringLiteral("the converted file could not be written: %1").arg(why)));
}

ConversionOutcome ScriptRun::succeeded(const QString& scriptPath, OutputFile& output,
                                       const LockedFile& flightLog, const LockedFile::Copy& copy) {
    const QString& inputFilePath = m_request.flightLogPath;
    const QString& outputFilePath = m_request.csvPath;
    const bool trashAfterwards = m_events.moveFlightLogToTrash();
    QString error;
    // Every write went in; a write the file system only fails once it flushes
    // (a delayed allocation, a quota, a network file system) shows here. Only
    // a CSV on the disk is published, and so a flight log only goes to the
    // Trash beside a CSV on the disk, not only in the page cache.
    if (!output.sync(&error)) {
        m_events.log(QStringLiteral("convertItem: could not save the converted file: %1 (%2)")
                         .arg(output.path(), error));
        return failed(&output, ConversionOutcome::failed(
                                   ConversionOutcome::Cause::CsvNotSaved,
                                   QStringLiteral("the converted file could not be saved: %1").arg(error)));
    }
    if (output.publish(outputFilePath, &error) != OutputFile::Published::Done) {
        m_events.log(QStringLiteral("convertItem: could not put the converted file in place: %1 (%2)")
                         .arg(outputFilePath, error));
        return failed(&output, ConversionOutcome::failed(
                                   ConversionOutcome::Cause::CsvNotPutInPlace,
                                   QStringLiteral("the CSV could not be put in place: %1").arg(error)));
    }

    m_events.log(QStringLiteral("convertItem: success"));
    m_events.csvInPlace(m_request);
    if (!FileSystem::removeFile(scriptPath, &error)) {
        m_events.log(QStringLiteral("convertItem: failed to remove script after execution"));
    }
    const ConversionOutcome::Made made{flightLog.openedAs(), copy.digest, output.identity()};
    if (trashAfterwards) {
        TrashStep(inputFilePath, outputFilePath, made, m_events).run(flightLog);
    }
    return ConversionOutcome::converted(made);
}

ConversionOutcome ScriptRun::failed(OutputFile* output, ConversionOutcome outcome) {
    // Whatever the converter wrote is dropped; a CSV already in place stays as it was.
    if (output) {
        output->discard();
    }
    m_events.log(QStringLiteral("convertItem: failed"));
    return outcome;
}

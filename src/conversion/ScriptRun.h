#pragma once

#include <QString>
#include <chrono>
#include <variant>

#include "ConversionOutcome.h"
#include "ConversionRequest.h"
#include "platform/core/LockedFile.h"

class ConversionEvents;
class OutputFile;

// Runs a conversion script with /bin/sh and does the work after it. The
// converter's output goes to a file the program made itself, handed to the
// shell as descriptor 3; the converter works in a private folder of its own
// that is removed afterwards, reads nothing on its standard input, and its
// standard error is kept (the end of it) for the reason of a failure. The
// flight log is held under a lock through the run and the work after it: on
// success, and only when the flight log is still the very file that was
// converted, the output becomes the CSV in one rename, the events hear of
// it, the script is removed and, when the user asks for it, the flight log
// goes to the Trash. All of it happens on the calling thread before the next
// conversion starts.
class ScriptRun {
public:
    // Free space below which the disk holding the CSV counts as full after a
    // run (a write that failed for want of space leaves less than this).
    static constexpr qint64 kFullDiskBytes = 64 * 1024;
    // How long a converter that was told to stop has before it is killed.
    static constexpr std::chrono::milliseconds kKillGrace{5000};
    // How much of the end of the converter's standard error is kept.
    static constexpr qsizetype kStandardErrorTailBytes = 4096;
    // How many of the names the converter left behind a log line names.
    static constexpr qsizetype kDiscardedNamesLogged = 10;

    ScriptRun(const ConversionRequest& request, ConversionEvents& events)
        : m_request(request), m_events(events) {}

    // Opens the request's flight log under its lock; when that cannot be
    // done, what became of the conversion instead (the reason is logged).
    static std::variant<LockedFile, ConversionOutcome> lockFlightLog(const ConversionRequest& request,
                                                                     ConversionEvents& events);

    // Runs the script that converts the request's flight log into its CSV,
    // locking the flight log first.
    ConversionOutcome convertItemExecuteScript(const QString& scriptPath);
    // The same with the flight log already open under its lock.
    ConversionOutcome convertItemExecuteScript(const QString& scriptPath, const LockedFile& flightLog);

private:
    ConversionOutcome succeeded(const QString& scriptPath, OutputFile& output, const LockedFile& flightLog);
    ConversionOutcome failed(OutputFile* output, ConversionOutcome outcome);

    const ConversionRequest& m_request;
    ConversionEvents& m_events;
};

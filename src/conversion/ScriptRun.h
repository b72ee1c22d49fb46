#pragma once

#include <QString>
#include <chrono>
#include <variant>

#include "ConversionOutcome.h"
#include "ConversionRequest.h"
#include "platform/core/LockedFile.h"
#include "platform/core/WorkingArea.h"

class ConversionEvents;
class OutputFile;

// Runs a conversion script with /bin/sh and does the work after it. The
// converter's output comes to the program through a pipe (descriptor 3 of the
// shell) and the program writes it into a file it made itself, checking every
// write. The converter works in a private folder of its own, emptied
// afterwards, on a copy of the flight log the program made there from the
// file it opened and locked; it reads nothing on its standard input, and its
// standard error is kept (the end of it) for the reason of a failure; nothing
// it starts outlives the run.
// The flight log is held under a lock through the run and the work after it.
// Only when the converter exited 0, all it wrote is in the file, it wrote
// something, the file is on the disk and the flight log is still the very
// file that was converted does the output become the CSV, in one rename; the
// events hear of it, the script is removed and, when the user asks for it
// and the flight log is the user's own, the flight log goes to the Trash.
// All of it happens on the calling thread before the next conversion starts.
class ScriptRun {
public:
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
    // The run in the working folder taken for it, where the copy was made.
    ConversionOutcome convertItemExecuteScript(const QString& scriptPath, const LockedFile& flightLog,
                                               WorkingArea::Lease& lease, const LockedFile::Copy& copy);
    ConversionOutcome succeeded(const QString& scriptPath, OutputFile& output, const LockedFile& flightLog,
                                const LockedFile::Copy& copy);
    ConversionOutcome notWritten(OutputFile& output, int error);
    ConversionOutcome failed(OutputFile* output, ConversionOutcome outcome);

    const ConversionRequest& m_request;
    ConversionEvents& m_events;
};

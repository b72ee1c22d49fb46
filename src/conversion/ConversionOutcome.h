#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/core/FileIdentity.h"

// What became of one conversion: the CSV is in place, nothing was done (and
// why), or the conversion failed (and why). A skipped flight log is looked at
// again by a later check; a failed one too, unless the cause says otherwise.
struct ConversionOutcome {
    enum class Kind { Converted, Skipped, Failed };

    enum class Cause {
        None,  // converted
        // Skipped: nothing was run and nothing changed.
        FlightLogGone,
        NotAPlainFile,
        CsvAlreadyThere,
        StillBeingWritten,
        NoConversionAsked,  // too little known to convert: no converter, no hash
        StillArriving,      // its own header says the flight log is not complete yet
        Busy,               // another program is converting it right now
        // Failed: whatever the converter wrote is dropped, a CSV already in
        // place stays as it was and so does the flight log.
        ScriptNotWritten,
        CouldNotStart,
        ExitStatus,      // code: the status
        Signal,          // code: the signal number
        DiskFull,        // a write of the converted file failed for want of room
        NothingWritten,  // the converter succeeded without writing anything
        CsvNotSaved,     // a write or the flush of the converted file failed
        CsvNotPutInPlace,
        TimedOut,          // the converter ran longer than allowed and was ended
        NotAFlightRecord,  // the converter failed on a file that is no readable flight record
        Unreadable,        // the flight log could not be opened or read
        FlightLogChanged,  // the flight log changed while it was being converted
        Abandoned,         // the program is ending; the converter was left running
        // (Kept across restarts by number: new causes come last.)
        Encrypted,  // the converter failed on an encrypted DJI record (code: its format version)
    };

    Kind kind = Kind::Skipped;
    Cause cause = Cause::None;
    QString reason;  // in the user's words; empty when converted
    int code = 0;    // the exit status or signal number, where the cause has one
    // When converted: what was converted and what was made of it, so that the
    // flight log can go to the Trash once it is sure to have stayed so.
    struct Made {
        FileIdentity flightLog;      // the flight log, as it was locked
        QByteArray flightLogDigest;  // of the bytes the converter was given
        FileIdentity csv;            // the CSV put in place
    };
    std::optional<Made> made;
    // When the converter ran: empty when it ran confined or was not to be
    // confined; otherwise why it ran unconfined all the same (in the user's
    // words). Nothing when it did not run.
    std::optional<QString> unconfined;

    static ConversionOutcome converted(std::optional<Made> made = std::nullopt) {
        return {Kind::Converted, Cause::None, {}, 0, std::move(made), {}};
    }
    static ConversionOutcome skipped(Cause cause, QString reason) {
        return {Kind::Skipped, cause, std::move(reason), 0, {}, {}};
    }
    static ConversionOutcome failed(Cause cause, QString reason, int code = 0) {
        return {Kind::Failed, cause, std::move(reason), code, {}, {}};
    }

    bool isConverted() const { return kind == Kind::Converted; }
    bool isFailed() const { return kind == Kind::Failed; }
};

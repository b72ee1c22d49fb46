#pragma once

#include <QDateTime>
#include <QString>

#include "conversion/ConversionOutcome.h"

// What the watcher knows of one flight log it has seen: where it stands, and
// for a failure, why. The watcher keeps these for the most recent few hundred
// flight logs; each change reaches the delegate as one event.
struct FlightLogRecord {
    enum class State {
        Waiting,        // queued for conversion
        StillArriving,  // being copied in: left for a later check
        Converting,
        Converted,
        Failed,     // will be tried again at a later check
        Parked,     // failed again and again: not run until it changes or a retry is asked for
        Skipped,    // nothing to do (reason says why), e.g. its CSV is already there
        Held,       // waits, without failing, until the setup (folder, converter) is mended
        Dismissed,  // failed, and set aside by the user: not shown, not tried until it changes
    };

    QString flightLogPath;
    QString csvPath;
    State state = State::Waiting;
    ConversionOutcome::Cause cause = ConversionOutcome::Cause::None;
    QString reason;     // in the user's words; empty when there is nothing to explain
    int attempts = 0;   // failed runs of this version of the flight log
    QDateTime changed;  // when it entered this state (UTC)
    // Converted over a CSV that was there before (converted again): no news.
    bool replacedCsv = false;
    // Still arriving: since when its copy has been seen unfinished (UTC).
    QDateTime arrivingSince;

    friend bool operator==(const FlightLogRecord&, const FlightLogRecord&) = default;
};

// The watcher's running totals, for the tray and the status query.
struct FlightLogCounts {
    qint64 converted = 0;
    qint64 waiting = 0;
    qint64 converting = 0;
    qint64 stillArriving = 0;
    qint64 failed = 0;
    qint64 parked = 0;
    qint64 held = 0;

    friend bool operator==(const FlightLogCounts&, const FlightLogCounts&) = default;
};

#pragma once

#include <QString>

// What one check came to: its scan ran (and how many flight logs it found
// to convert), or it was refused, and why; or the end of the work flight logs
// taken alone as they arrived made. Told to a delegate that wants to know,
// so that a check the user asked for can show that it ran, and the round of
// work it began is told when it ends.
struct CheckResult {
    enum class Kind {
        Scanned,         // the folder was listed
        Refused,         // the setup stands in the way (reason says how)
        AlreadyRunning,  // the scan of an earlier check had not ended yet
        // No check: flight logs the kernel reported finished were each
        // looked at alone, and nothing has waited or converted since for a
        // moment (the round of work they made is over).
        Arrivals,
    };

    Kind kind = Kind::Scanned;
    // Flight logs the scan queued for conversion (none when refused).
    int flightLogsToConvert = 0;
    // Whether every entry of the folder was looked at.
    bool complete = true;
    QString reason;  // in the user's words, for a refused check

    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

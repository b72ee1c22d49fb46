#pragma once

#include <QString>

struct ConversionRequest;

// Where a conversion reports, and what it asks, while it runs, on the thread
// it runs on.
class ConversionEvents {
public:
    virtual ~ConversionEvents() = default;

    // One line of the conversion's log (without any prefix).
    virtual void log(const QString& message) = 0;

    // The CSV has just been put in place. Sent before the conversion goes on
    // to tidy up (the script is removed, the flight log may go to the Trash),
    // so whatever counts conversions can count this one at once.
    virtual void csvInPlace(const ConversionRequest& request) = 0;

    // Whether the flight log goes to the Trash once its CSV is in place: the
    // user's choice at the moment the run has succeeded, not when it began.
    virtual bool moveFlightLogToTrash() = 0;
};

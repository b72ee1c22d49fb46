#pragma once

#include <QString>

#include "ConversionOutcome.h"
#include "ConversionRequest.h"

class ConversionEvents;

// Runs a conversion script with /bin/sh (with noclobber, so the script's
// redirection only ever makes a new file) and does the work after it: on
// success the converter's output becomes the CSV in one rename, the events
// hear of it, the script is removed and, when the user asks for it, the
// flight log goes to the Trash. All of it happens on the calling thread
// before the next conversion starts.
class ScriptRun {
public:
    // Free space below which the disk holding the CSV counts as full after a
    // run (a write that failed for want of space leaves less than this).
    static constexpr qint64 kFullDiskBytes = 64 * 1024;

    ScriptRun(const ConversionRequest& request, ConversionEvents& events)
        : m_request(request), m_events(events) {}

    // Runs the script that converts the request's flight log into its CSV.
    ConversionOutcome convertItemExecuteScript(const QString& scriptPath);

private:
    ConversionOutcome succeeded(const QString& scriptPath, const QString& temporaryOutputPath);
    ConversionOutcome failed(const QString& temporaryOutputPath, ConversionOutcome outcome);

    const ConversionRequest& m_request;
    ConversionEvents& m_events;
};

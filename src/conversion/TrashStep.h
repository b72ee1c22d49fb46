#pragma once

#include <QString>

#include "ConversionOutcome.h"

class ConversionEvents;
class LockedFile;

// A converted flight log goes to the Trash: only the very file that was
// converted, still holding the bytes the converter was given, beside the very
// CSV made of them, with that CSV and its name saved on the disk, and only
// the user's own. Anything else keeps the log where it is, with a log line
// saying why.
class TrashStep {
public:
    enum class Result {
        Trashed,
        LogChanged,   // written to, replaced or gone since its conversion
        CsvNotThere,  // the CSV made of it is no longer the one at its name
        NotOwn,       // another user's flight log
        NotSaved,     // the CSV could not be made sure of on the disk
        Busy,         // another program holds the flight log
        TrashFailed,  // the Trash would not take it
    };

    TrashStep(QString flightLogPath, QString csvPath, const ConversionOutcome::Made& made,
              ConversionEvents& events)
        : m_flightLogPath(std::move(flightLogPath)),
          m_csvPath(std::move(csvPath)),
          m_made(made),
          m_events(events) {}

    // Locks the flight log itself.
    Result run();
    // With the flight log already open under its lock.
    Result run(const LockedFile& flightLog);

private:
    QString m_flightLogPath;
    QString m_csvPath;
    ConversionOutcome::Made m_made;
    ConversionEvents& m_events;
};

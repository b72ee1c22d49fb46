#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

class QVFolderWatcherItem;

// What one conversion needs, taken in one piece when it starts: the flight
// log as the scan saw it, where its CSV goes, what converts it, where the
// conversion script is written and whether an existing CSV may be replaced.
// The one choice made later, whether the flight log then goes to the Trash,
// is asked of the conversion's events once the CSV is in place.
struct ConversionRequest {
    // The flight log's name, size and dates as the scan saw them; its hash
    // names the conversion script.
    std::shared_ptr<QVFolderWatcherItem> item;
    QString flightLogPath;
    QString csvPath;
    std::optional<QString> converterPath;
    std::optional<QString> scriptsFolder;
    bool overwriteExistingCSV = false;
    // The kernel told the watcher that the flight log was written and closed,
    // or moved into the folder whole, after the scan last saw it change: it
    // is settled, and the two-second quiet rule is not needed.
    bool finishedWriting = false;
    // The user asked for it to be converted as it is, though it looks like
    // its copy is not over: neither its header nor its quiet time hold it back.
    bool convertAsItIs = false;
    // The longest a conversion may run; zero: no limit.
    qint64 conversionTimeoutSeconds = 600;
    // The converter runs confined: it may write only in its working folder,
    // read only the system's folders, its own and the flight log, and has no
    // network.
    bool confineConverter = true;
    // The name of the setting that turns the confinement off, for the reason
    // of a failure the confinement may have caused.
    QString confinementSetting;
    // The moment the flight log's age is measured against; none: the system
    // clock's time when the conversion looks.
    std::optional<QDateTime> now;
    // Requested when the program is ending: the wait for a running converter
    // is given up (the converter is left to finish by itself).
    std::stop_token stop;
};

#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "CsvMakers.h"
#include "conversion/ConversionOutcome.h"
#include "platform/core/FileSystem.h"
#include "preferences/WatcherSettings.h"

class ConversionEvents;
class ConversionQueue;
class FlightLogBook;
class QVFolderWatcherItem;
class SetupWatch;
struct ConversionRequest;

// The one step every flight log found in the watched folder goes through,
// whether a check's listing found it or the kernel reported it finished:
// whether it is a flight log at all (the candidate rule), whether it is the
// one of two logs that make one CSV that is converted (CsvMakers, by which
// file each is), whether there is a CSV to keep, and whether the book lets it
// be queued now. A log to be queued gets its item here, once, and one
// conversion on the queue (never a second while one waits or runs). When the
// conversion comes, it is decided once more, as things are then, whether it
// runs: it waits while the setup holds the work up, a twin stays as it is, a
// CSV that came meanwhile is kept; the book hears what came of it.
class FlightLogIntake {
public:
    using Convert = std::function<void(const std::shared_ptr<QVFolderWatcherItem>& item)>;
    using Log = std::function<void(const QString& message)>;

    // convert: the conversion to queue for an item; setupMended: a
    // judgement found the setup mended (the logs held are to be looked at).
    FlightLogIntake(FlightLogBook& book, ConversionQueue& queue, SetupWatch& setup, Convert convert,
                    std::function<void()> setupMended, Log log)
        : m_book(book),
          m_queue(queue),
          m_setup(setup),
          m_convert(std::move(convert)),
          m_setupMended(std::move(setupMended)),
          m_log(std::move(log)) {}

    // A flight log as found in the folder.
    struct Found {
        QString name;
        bool isDirectory = false;
        bool isSymbolicLink = false;
        bool csvIsThere = false;  // its CSV is in the folder
        // Its attributes, when they were looked up already.
        std::optional<FileSystem::Attributes> attributes;
    };
    enum class Taken {
        PassedOver,  // not a flight log, a twin, nothing to do, or held back by the book
        Looked,      // queued for a look only: its CSV is there and is kept
        Queued,      // queued to be converted
    };
    // Takes one flight log of the folder; twins tells which of those that
    // make one CSV is converted.
    Taken take(const QString& folder, Found found, CsvMakers& twins, const WatcherSettings& settings);
    // Takes a flight log the kernel reported finished: it is looked up
    // (and the other letter cases of its ".txt", for its twins) first.
    Taken takeArrival(const QString& folder, const QString& name, const WatcherSettings& settings);

    // On the conversion queue: converts the request's flight log unless it
    // is held or passed over (see above), and tells the book what came of
    // it. Returns the outcome when the conversion ran.
    std::optional<ConversionOutcome> convert(const ConversionRequest& request,
                                             const WatcherSettings& settings, ConversionEvents& events);

    // Is there a CSV to keep? A CSV that is there is kept unless the user
    // has it replaced. The one rule, asked by the listing, an arrival and
    // each conversion as it starts.
    static bool keepsCsv(bool csvIsThere, const WatcherSettings& settings) {
        return csvIsThere && !settings.overwriteExistingCSV;
    }

private:
    // While the setup holds conversions up, the log waits (held) instead of
    // running; returns whether it was held.
    bool holdForSetup(const ConversionRequest& request, const WatcherSettings& settings, bool csvIsKept);

    FlightLogBook& m_book;
    ConversionQueue& m_queue;
    SetupWatch& m_setup;
    Convert m_convert;
    std::function<void()> m_setupMended;
    Log m_log;
};

#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "FlightLogRecord.h"
#include "conversion/ConversionOutcome.h"

// What the watcher remembers of the flight logs it has seen, for the life of
// the process: one record per flight log with its state, the totals, and the
// decisions that keep a failing log from running at every check.
//
// A failed flight log is tried again at a later check, with a gap that grows
// with each failure in a row (1, 2, 4 … checks, at most about an hour of
// polling interval). After kParkAfter failures of the same version (the same
// size and modification time) it is parked: not run again until it changes
// or a retry is asked for.
//
// Every change of a record is handed to the sink once, with the totals after
// it, in the order the changes happen. The sink is called outside the book's
// own lock, so it may read the book (counts(), summary()) or ask for a
// retry; it must not wait for another thread that calls into the book.
//
// Records in a settled state (converted, skipped) are kept for the most recent
// kMaxRecords flight logs; older ones are reduced to what is needed to stay
// quiet about them. Records of logs that are failing, parked or on their way
// are always kept; those of logs that left the folder go. Every view of the
// flight logs (the list, the tray, the status line, --status) is computed
// from the book alone: counts, the run under way and the failures live here. The failures are also handed out
// (failures()) to be kept across a restart, and taken back (restore()) at the next start, so that a known-bad
// log stays parked and quiet until it changes. All operations may be called from any thread.
class FlightLogBook {
public:
    static constexpr int kMaxRecords = 300;
    static constexpr int kParkAfter = 3;
    static constexpr qint64 kLongestGapSeconds = 3600;
    // How long another program may hold a flight log (a lock of its own on
    // it) before that is no longer waited for quietly but told as a failure.
    static constexpr qint64 kLongestHeldSeconds = 15 * 60;

    // The size and modification time of a flight log as the scan saw them,
    // and what tells the very file from another of its name (its device and
    // inode), where known.
    struct Version {
        std::optional<qint64> size;
        std::optional<QDateTime> modified;
        std::optional<quint64> device;
        std::optional<quint64> inode;
        friend bool operator==(const Version&, const Version&) = default;
    };

    // What is kept of a flight log that failed, across a restart of the
    // program: enough to stay quiet about it, and to keep it parked, until
    // it changes.
    struct Failure {
        QString path;
        QString csvPath;
        FlightLogRecord::State state = FlightLogRecord::State::Failed;  // failed, parked or dismissed
        ConversionOutcome::Cause cause = ConversionOutcome::Cause::None;
        QString reason;
        int attempts = 0;
        int failuresInARow = 0;
        Version version;
        QDateTime changed;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    static constexpr int kMaxFailuresKept = 2000;

    using Sink = std::function<void(const FlightLogRecord&, const FlightLogCounts&)>;
    using Now = std::function<QDateTime()>;

    FlightLogBook(Now now, Sink sink);

    FlightLogBook(const FlightLogBook&) = delete;
    FlightLogBook& operator=(const FlightLogBook&) = delete;

    // A scan of the folder starts: one more check. The polling interval sets
    // the longest gap between two tries of a failing log.
    void scanStarted(qint64 pollingIntervalSeconds);
    // The scan found a flight log. Returns whether it is to be queued; when
    // not, it is held back (being converted, waiting for its next try,
    // parked, or sharing its CSV with another log). A queued log is waiting, unless its CSV is
    // already there and is to be kept (then the conversion only looks at it,
    // which is no change worth telling).
    bool candidateFound(const QString& path, const QString& csvPath, const Version& version,
                        bool csvWillBeKept);
    // The scan found a flight log whose CSV is there and is to be kept.
    // Returns true when there is nothing to do or tell: the log is not known
    // here (converted long ago), or known as converted or as having its CSV.
    // Otherwise it goes through candidateFound() like any other. The logs the
    // book does not know cost it nothing: a folder of 50,000 converted logs
    // leaves no trace here.
    bool foundWithItsCsv(const QString& path);
    // The scan ended. After a complete scan, records of logs it did not find
    // that were failing, parked, still arriving or held back say that the log
    // is no longer in the folder, and what was kept for them is dropped.
    void scanFinished(bool complete);

    // The log at the path shares its CSV with the log named twinName, which
    // is converted instead: it is skipped, and held back until it leaves the
    // folder or a retry is asked for. Returns whether this is news.
    bool holdAsTwin(const QString& path, const QString& csvPath, const QString& twinName);
    // The name of the log a held-back twin shares its CSV with.
    std::optional<QString> twinOf(const QString& path) const;

    // The converter is about to run on the log; replacesCsv: its CSV is
    // there already and is to be replaced.
    void conversionStarting(const QString& path, const QString& csvPath, bool replacesCsv = false);
    // The log was not converted because the setup (the folder, the converter)
    // stands in the way: it waits, held, with the reason, and no failure is
    // counted against it.
    void conversionHeld(const QString& path, const QString& csvPath, const QString& reason);
    // What the conversion of the log (of the given version) came to. A log
    // another program has held for longer than kLongestHeldSeconds counts as
    // failed from then on, so that the user sees it.
    void conversionFinished(const QString& path, const QString& csvPath, const Version& version,
                            const ConversionOutcome& outcome);

    // Forgets the log's failures (and a twin hold, and its dismissal), so
    // that the next check runs it. Returns whether there was anything to forget.
    bool retry(const QString& path);
    // Sets a failed log aside at the user's word: it is no longer shown or
    // counted, and not tried again until it changes (or a retry is asked
    // for). Returns whether it was a failed log.
    bool dismiss(const QString& path);

    // The user asked for the log to be converted as it is, though it looks
    // like its copy is not over; taken (and forgotten) by its next conversion.
    void convertAsItIs(const QString& path);
    bool takeConvertAsItIs(const QString& path);

    // The failures to keep across a restart, the latest first (at most
    // kMaxFailuresKept), and whether they changed since last asked.
    QList<Failure> failures() const;
    bool takeFailuresChanged() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_failuresChanged, false);
    }
    // Takes back what an earlier run kept, before the first scan. Restored
    // logs that the first complete scan does not find are let go quietly.
    void restore(const QList<Failure>& failures);

    // A CSV was put in place: one more flight log converted (counted before
    // the conversion's work after it, and its record, are done).
    void csvInPlace() {
        std::lock_guard lock(m_mutex);
        ++m_counts.converted;
    }
    // Sets the count of flight logs converted.
    void setConvertedCount(qint64 count) {
        std::lock_guard lock(m_mutex);
        m_counts.converted = count;
    }

    // What every view shows of the flight logs, taken whole at one moment.
    struct Summary {
        // The most recent records, the latest change first; no dismissed log.
        QList<FlightLogRecord> recent;
        FlightLogCounts counts;
        // The run of the queue under way: the log being converted (counted
        // from 1) of how many; both 0 while nothing waits or converts.
        int convertingIndex = 0;
        int convertingTotal = 0;
        // Flight logs that could not be converted and have not been since:
        // failed, parked, or on their way to another try.
        int notConverted = 0;
        QString lastError;        // the reason of the latest failure of those
        QDateTime lastConverted;  // invalid before the first (UTC)
    };
    Summary summary(qsizetype mostRecent = kMaxRecords) const;

    FlightLogCounts counts() const {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    std::optional<FlightLogRecord> record(const QString& path) const;

private:
    struct Entry {
        FlightLogRecord record;
        quint64 sequence = 0;     // order of the last change
        int failuresInARow = 0;   // of any version: sets the gap
        Version failedVersion;    // the version the attempts count
        qint64 nextTryCheck = 0;  // held back before this check
        std::optional<QString> twin;
        bool replacesCsv = false;  // the run under way replaces a CSV that is there
        Version seen;              // as the last scan saw it
        // Set aside by the user while it was this version.
        std::optional<Version> dismissedVersion;
        bool restored = false;  // taken back from an earlier run, not yet seen by a scan
        bool convertAsItIs = false;
        QDateTime arrivingSince;             // first seen unfinished, while it stays so
        std::optional<QDateTime> heldSince;  // another program has held it since
        // Not converted since it last failed, and why; the order of that failure.
        bool failing = false;
        QString failure;
        quint64 failedSequence = 0;
    };
    // What is kept of a settled record that fell out of the most recent ones.
    struct Settled {
        FlightLogRecord::State state;
        ConversionOutcome::Cause cause;
        QString reason;
    };
    using Changes = QList<FlightLogRecord>;

    // Runs the change under the lock, then hands what changed to the sink.
    void change(const std::function<void(Changes&)>& work);
    // Under the lock: moves the log to the state (making its entry when it has
    // none); appends the record when it changed.
    Entry& setState(Changes& changes, const QString& path, const QString& csvPath,
                    FlightLogRecord::State state, ConversionOutcome::Cause cause, const QString& reason,
                    int attempts);
    Entry* find(const QString& path);
    qint64* countOf(FlightLogRecord::State state);
    // Under the lock: a log enters (by 1) or leaves (by -1) the state's count.
    void tally(FlightLogRecord::State state, int by);
    // Under the lock: the log left the folder; its record goes, told as gone.
    void forget(Changes& changes, const QString& path);
    static bool inQueue(FlightLogRecord::State state);
    static bool isSettled(FlightLogRecord::State state);
    // Whether the entry holds anything of a failure worth keeping.
    static bool remembersFailure(const Entry& entry);
    void evictOldSettled();
    qint64 longestGapInChecks() const;

    const Now m_now;
    const Sink m_sink;

    // Held while a change is made and handed on, so that the sink hears
    // changes in the order they were made. Recursive: the sink may retry.
    std::recursive_mutex m_changeMutex;
    mutable std::mutex m_mutex;
    QHash<QString, Entry> m_entries;
    QHash<QString, Settled> m_settled;
    QSet<QString> m_seenThisScan;
    FlightLogCounts m_counts;
    qint64 m_settledEntries = 0;  // entries in a settled state
    quint64 m_sequence = 0;
    qint64 m_check = 0;
    qint64 m_intervalSeconds = 60;
    bool m_failuresChanged = false;
    qint64 m_leftQueue = 0;  // flight logs of the run under way that have left the queue
    QDateTime m_lastConverted;
};

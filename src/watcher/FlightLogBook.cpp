#include "FlightLogBook.h"

#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/core/SystemLog.h"

// Strings that come in are stored by moving in a copy (`x = QString(y)`), never
// by copy assignment: the string a field held before is then let go by inline
// code ThreadSanitizer sees, not inside the Qt library, where its release of
// data shared with another thread's copy would look like a race.

namespace {

using State = FlightLogRecord::State;
using Cause = ConversionOutcome::Cause;

// Settled records beyond the bound are let go in batches of this many, so
// that the cost of finding the oldest is shared by many changes.
constexpr qint64 kEvictionSlack = 64;

const QString& goneReason() {
    static const QString reason = QStringLiteral("the flight log is no longer in the folder");
    return reason;
}

}  // namespace

FlightLogBook::FlightLogBook(Now now, Sink sink) : m_now(std::move(now)), m_sink(std::move(sink)) {}

void FlightLogBook::change(const std::function<void(Changes&)>& work) {
    std::lock_guard order(m_changeMutex);
    Changes changes;
    FlightLogCounts counts;
    {
        std::lock_guard lock(m_mutex);
        work(changes);
        counts = m_counts;
        evictOldSettled();
    }
    if (!m_sink) {
        return;
    }
    // Each record is sent with the totals after all of this change; a change
    // that moves several logs at once (the end of a scan) sends the same totals
    // with each.
    for (const FlightLogRecord& record : changes) {
        m_sink(record, counts);
    }
}

FlightLogBook::Entry* FlightLogBook::find(const QString& path) {
    const auto it = m_entries.find(path);
    return it == m_entries.end() ? nullptr : &it.value();
}

qint64* FlightLogBook::countOf(State state) {
    // By state, in the order FlightLogRecord::State lists them; none: not counted.
    static constexpr qint64 FlightLogCounts::*kCounts[] = {&FlightLogCounts::waiting,
                                                           &FlightLogCounts::stillArriving,
                                                           &FlightLogCounts::converting,
                                                           nullptr,
                                                           &FlightLogCounts::failed,
                                                           &FlightLogCounts::parked,
                                                           nullptr,
                                                           &FlightLogCounts::held,
                                                           nullptr};
    static_assert(std::size(kCounts) == static_cast<size_t>(State::Dismissed) + 1);
    qint64 FlightLogCounts::*const count = kCounts[static_cast<int>(state)];
    return count ? &(m_counts.*count) : nullptr;
}

void FlightLogBook::tally(State state, int by) {
    if (qint64* count = countOf(state)) {
        *count += by;
    }
    m_settledEntries += isSettled(state) ? by : 0;
}

bool FlightLogBook::inQueue(State state) {
    return state == State::Waiting || state == State::Converting;
}

bool FlightLogBook::isSettled(State state) {
    return state == State::Converted || state == State::Skipped;
}

FlightLogBook::Entry& FlightLogBook::setState(Changes& changes, const QString& path, const QString& csvPath,
                                              State state, Cause cause, const QString& reason, int attempts) {
    Entry* entry = find(path);
    bool fresh = false;
    if (!entry) {
        entry = &m_entries[path];
        FlightLogRecord& record = entry->record;
        record.flightLogPath = QString(path);
        record.csvPath = QString(csvPath);
        const auto settled = m_settled.constFind(path);
        if (settled != m_settled.constEnd()) {
            // Back among the records as it was when it was let go: only a
            // difference from that is news.
            record.state = settled->state;
            record.cause = settled->cause;
            record.reason = QString(settled->reason);
            m_settled.erase(settled);
        } else {
            // A new record: whatever state it enters is news.
            record.state = state;
            fresh = true;
        }
        tally(record.state, 1);
    }
    FlightLogRecord& record = entry->record;
    if (!fresh && record.state == state && record.cause == cause && record.reason == reason &&
        record.attempts == attempts) {
        return *entry;
    }
    const auto isFailure = [](State s) {
        return s == State::Failed || s == State::Parked || s == State::Dismissed;
    };
    if (isFailure(state) || isFailure(record.state) || attempts != record.attempts) {
        m_failuresChanged = true;
    }
    if (record.state != state) {
        tally(record.state, -1);
        tally(state, 1);
        // The run under way counts the logs that have left the queue; it
        // ends once nothing waits or converts.
        if (inQueue(record.state) && !inQueue(state)) {
            ++m_leftQueue;
        }
        if (m_counts.waiting + m_counts.converting == 0) {
            m_leftQueue = 0;
        }
    }
    record.csvPath = QString(csvPath);
    record.state = state;
    record.cause = cause;
    record.reason = QString(reason);
    record.attempts = attempts;
    record.replacedCsv = state == State::Converted && entry->replacesCsv;
    // On its way to another look (waiting, converting) a log still arriving
    // keeps the time it was first seen unfinished.
    if (state == State::StillArriving && !entry->arrivingSince.isValid()) {
        entry->arrivingSince = m_now();
    } else if (state != State::StillArriving && state != State::Waiting && state != State::Converting) {
        entry->arrivingSince = QDateTime();
    }
    record.arrivingSince = state == State::StillArriving ? entry->arrivingSince : QDateTime();
    record.changed = m_now();
    entry->sequence = ++m_sequence;
    // A failure stands, while the log waits for and runs another try, until
    // it converts, is passed over or set aside.
    if (state == State::Failed || state == State::Parked) {
        entry->failing = true;
        entry->failure = QString(reason);
        entry->failedSequence = entry->sequence;
    } else if (state == State::Converted || state == State::Skipped || state == State::Dismissed) {
        entry->failing = false;
    }
    if (state == State::Converted) {
        m_lastConverted = record.changed;
    }
    changes.append(record);
    return *entry;
}

void FlightLogBook::forget(Changes& changes, const QString& path) {
    const Entry entry = m_entries.take(path);
    tally(entry.record.state, -1);
    m_failuresChanged = m_failuresChanged || remembersFailure(entry);
    changes.append(FlightLogRecord{entry.record.flightLogPath,
                                   entry.record.csvPath,
                                   State::Skipped,
                                   Cause::FlightLogGone,
                                   goneReason(),
                                   0,
                                   m_now(),
                                   false,
                                   {}});
}

void FlightLogBook::evictOldSettled() {
    if (m_settledEntries <= kMaxRecords + kEvictionSlack) {
        return;
    }
    std::vector<std::pair<quint64, QString>> settled;
    settled.reserve(static_cast<size_t>(m_settledEntries));
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // A held-back twin keeps its entry: the hold lives there.
        if (isSettled(it->record.state) && !it->twin) {
            settled.emplace_back(it->sequence, it.key());
        }
    }
    const auto excess = static_cast<qint64>(settled.size()) - kMaxRecords;
    if (excess <= 0) {
        return;
    }
    std::nth_element(settled.begin(), settled.begin() + excess, settled.end());
    for (qint64 i = 0; i < excess; ++i) {
        const QString& path = settled[static_cast<size_t>(i)].second;
        const Entry& entry = m_entries[path];
        m_settled.insert(path, Settled{entry.record.state, entry.record.cause, entry.record.reason});
        m_entries.remove(path);
        --m_settledEntries;
    }
}

qint64 FlightLogBook::longestGapInChecks() const {
    const qint64 interval = std::max<qint64>(m_intervalSeconds, 1);
    return std::max<qint64>(1, kLongestGapSeconds / interval);
}

void FlightLogBook::scanStarted(qint64 pollingIntervalSeconds) {
    std::lock_guard lock(m_mutex);
    ++m_check;
    m_intervalSeconds = pollingIntervalSeconds;
    m_seenThisScan.clear();
}

bool FlightLogBook::candidateFound(const QString& path, const QString& csvPath, const Version& version,
                                   bool csvWillBeKept) {
    bool queue = true;
    change([&](Changes& changes) {
        m_seenThisScan.insert(path);
        if (Entry* entry = find(path)) {
            entry->seen = version;
            entry->restored = false;
            // Being converted now: its outcome decides when it runs again. A
            // run queued meanwhile would come on top of it, also after the
            // log was parked.
            if (entry->twin || entry->record.state == State::Converting) {
                queue = false;
                return;
            }
            if (entry->dismissedVersion) {
                if (*entry->dismissedVersion == version) {
                    queue = false;  // set aside: until it changes, or a retry is asked for
                    return;
                }
                entry->dismissedVersion.reset();  // a new version: tried at once
                entry->record.attempts = 0;
                m_failuresChanged = true;
            }
            const bool parked = entry->record.attempts >= kParkAfter;
            if (parked && version == entry->failedVersion) {
                queue = false;  // until it changes, or a retry is asked for
                return;
            }
            if (!parked && entry->record.state == State::Failed && m_check < entry->nextTryCheck) {
                queue = false;
                return;
            }
            if (parked) {
                entry->record.attempts = 0;  // a new version: tried at once
            }
        }
        const Entry* entry = find(path);
        if (!csvWillBeKept) {
            Entry& waiting = setState(changes, path, csvPath, State::Waiting, Cause::None, {},
                                      entry ? entry->record.attempts : 0);
            waiting.seen = version;
        } else if (entry && entry->record.state == State::Waiting) {
            // Its CSV has come since it was queued: it no longer waits for a
            // conversion, which will only look at it.
            setState(changes, path, csvPath, State::Skipped, Cause::CsvAlreadyThere,
                     QStringLiteral("a converted file is already there"), entry->record.attempts);
        }
    });
    return queue;
}

bool FlightLogBook::foundWithItsCsv(const QString& path) {
    const auto settledWithItsCsv = [](State state, Cause cause) {
        return state == State::Converted || (state == State::Skipped && cause == Cause::CsvAlreadyThere);
    };
    std::lock_guard lock(m_mutex);
    if (const Entry* entry = find(path)) {
        if (entry->twin || entry->dismissedVersion || entry->restored ||
            !settledWithItsCsv(entry->record.state, entry->record.cause)) {
            return false;
        }
        m_seenThisScan.insert(path);
        return true;
    }
    const auto settled = m_settled.constFind(path);
    if (settled == m_settled.constEnd()) {
        return true;  // never seen otherwise: converted long ago
    }
    if (!settledWithItsCsv(settled->state, settled->cause)) {
        return false;
    }
    m_seenThisScan.insert(path);
    return true;
}

void FlightLogBook::scanFinished(bool complete) {
    if (!complete) {
        return;
    }
    change([&](Changes& changes) {
        for (auto it = m_settled.begin(); it != m_settled.end();) {
            it = m_seenThisScan.contains(it.key()) ? std::next(it) : m_settled.erase(it);
        }
        QStringList gone;
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            const State state = it->record.state;
            // A log waiting or converting is reported by its conversion; one
            // taken back from an earlier run left while the program was away.
            const bool held = it->restored || state == State::StillArriving || state == State::Failed ||
                              state == State::Parked || state == State::Held || it->twin ||
                              it->failuresInARow > 0;
            if (!m_seenThisScan.contains(it.key()) && held && !inQueue(state)) {
                gone.append(it.key());
            }
        }
        // What left the folder leaves the book, and so every view.
        for (const QString& path : std::as_const(gone)) {
            forget(changes, path);
        }
    });
}

bool FlightLogBook::holdAsTwin(const QString& path, const QString& csvPath, const QString& twinName) {
    bool news = false;
    change([&](Changes& changes) {
        m_seenThisScan.insert(path);
        const QString reason = QStringLiteral("shares its CSV with %1").arg(twinName);
        Entry& entry = setState(changes, path, csvPath, State::Skipped, Cause::None, reason, 0);
        news = entry.twin != twinName;
        entry.twin = QString(twinName);
    });
    return news;
}

std::optional<QString> FlightLogBook::twinOf(const QString& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(path);
    return it == m_entries.constEnd() ? std::nullopt : it->twin;
}

void FlightLogBook::conversionStarting(const QString& path, const QString& csvPath, bool replacesCsv) {
    change([&](Changes& changes) {
        const Entry* entry = find(path);
        Entry& started = setState(changes, path, csvPath, State::Converting, Cause::None, {},
                                  entry ? entry->record.attempts : 0);
        started.replacesCsv = replacesCsv;
    });
}

void FlightLogBook::conversionHeld(const QString& path, const QString& csvPath, const QString& reason) {
    change([&](Changes& changes) {
        const Entry* entry = find(path);
        setState(changes, path, csvPath, State::Held, Cause::None, reason,
                 entry ? entry->record.attempts : 0);
    });
}

void FlightLogBook::conversionFinished(const QString& path, const QString& csvPath, const Version& ranVersion,
                                       const ConversionOutcome& outcome) {
    std::optional<FlightLogRecord> parked;
    change([&](Changes& changes) {
        Entry* entry = find(path);
        // The conversion knows the log's size and time; which file it was,
        // the scan that saw it at that size and time knows.
        Version version = ranVersion;
        if (entry && !version.inode && entry->seen.size == version.size &&
            entry->seen.modified == version.modified) {
            version = entry->seen;
        }
        const int attempts = entry ? entry->record.attempts : 0;
        ConversionOutcome held;
        if (outcome.cause == Cause::Busy) {
            // Another program holds it: waited for quietly, for a while.
            const QDateTime now = m_now();
            const QDateTime since = entry && entry->heldSince ? *entry->heldSince : now;
            if (since.secsTo(now) < kLongestHeldSeconds) {
                entry = &setState(changes, path, csvPath, State::Skipped, outcome.cause, outcome.reason,
                                  attempts);
                entry->heldSince = since;
                return;
            }
            held = ConversionOutcome::failed(
                Cause::Busy,
                QStringLiteral("another program has held the flight log for more than %1 minutes")
                    .arg(kLongestHeldSeconds / 60));
        } else if (entry) {
            entry->heldSince.reset();
        }
        const ConversionOutcome& result = held.isFailed() ? held : outcome;
        switch (result.kind) {
            case ConversionOutcome::Kind::Converted:  // counted when its CSV was put in place
                entry = &setState(changes, path, csvPath, State::Converted, Cause::None, {}, 0);
                entry->failuresInARow = 0;
                entry->nextTryCheck = 0;
                entry->failedVersion = {};
                return;
            case ConversionOutcome::Kind::Skipped:
                if (result.cause == Cause::StillArriving || result.cause == Cause::StillBeingWritten) {
                    setState(changes, path, csvPath, State::StillArriving, result.cause, result.reason,
                             attempts);
                    return;
                }
                if (result.cause == Cause::CsvAlreadyThere && entry &&
                    entry->record.state == State::Converted) {
                    return;  // its own CSV: still converted
                }
                if (result.cause == Cause::CsvAlreadyThere && !entry) {
                    // Found with its CSV beside it and never seen otherwise:
                    // converted long ago. Nothing to tell; remembered quietly,
                    // so that a later change of it is news.
                    m_settled.insert(path, Settled{State::Skipped, result.cause, QString(result.reason)});
                    return;
                }
                setState(changes, path, csvPath, State::Skipped, result.cause, result.reason, attempts);
                return;
            case ConversionOutcome::Kind::Failed:
                break;
        }
        if (result.cause == Cause::Abandoned) {
            // The program is ending: not the log's fault, and nothing is kept.
            setState(changes, path, csvPath, State::Failed, result.cause, result.reason, attempts);
            return;
        }
        const bool sameVersion = entry && attempts > 0 && entry->failedVersion == version;
        const int newAttempts = sameVersion ? attempts + 1 : 1;
        const State state = newAttempts >= kParkAfter ? State::Parked : State::Failed;
        entry = &setState(changes, path, csvPath, state, result.cause, result.reason, newAttempts);
        entry->failedVersion = version;
        entry->failuresInARow = std::min(entry->failuresInARow + 1, 62);
        const qint64 gap = std::min<qint64>(qint64(1) << (entry->failuresInARow - 1), longestGapInChecks());
        entry->nextTryCheck = m_check + gap;
        if (state == State::Parked) {
            parked = entry->record;
        }
    });
    // It ran, so it was not parked before: parked now is news worth a line
    // in the system log whatever the verbose setting.
    if (parked) {
        SystemLog::write(QStringLiteral("%1 failed %2 times; it is not converted again until it changes or "
                                        "a retry is asked for: %3")
                             .arg(QFileInfo(path).fileName())
                             .arg(parked->attempts)
                             .arg(parked->reason));
    }
}

bool FlightLogBook::retry(const QString& path) {
    std::lock_guard lock(m_mutex);
    Entry* entry = find(path);
    if (!entry || (entry->failuresInARow == 0 && entry->record.attempts == 0 && !entry->twin &&
                   !entry->dismissedVersion)) {
        return false;
    }
    entry->failuresInARow = 0;
    entry->nextTryCheck = 0;
    entry->record.attempts = 0;
    entry->twin.reset();
    entry->dismissedVersion.reset();
    m_failuresChanged = true;
    return true;
}

bool FlightLogBook::dismiss(const QString& path) {
    bool dismissed = false;
    change([&](Changes& changes) {
        Entry* entry = find(path);
        if (!entry || (entry->record.state != State::Failed && entry->record.state != State::Parked)) {
            return;
        }
        entry->dismissedVersion = entry->failedVersion;
        setState(changes, path, entry->record.csvPath, State::Dismissed, entry->record.cause,
                 entry->record.reason, entry->record.attempts);
        dismissed = true;
    });
    return dismissed;
}

void FlightLogBook::convertAsItIs(const QString& path) {
    std::lock_guard lock(m_mutex);
    if (Entry* entry = find(path)) {
        entry->convertAsItIs = true;
    }
}

bool FlightLogBook::takeConvertAsItIs(const QString& path) {
    std::lock_guard lock(m_mutex);
    Entry* entry = find(path);
    return entry && std::exchange(entry->convertAsItIs, false);
}

bool FlightLogBook::remembersFailure(const Entry& entry) {
    return entry.record.attempts > 0 || entry.dismissedVersion.has_value();
}

QList<FlightLogBook::Failure> FlightLogBook::failures() const {
    std::vector<std::pair<quint64, Failure>> kept;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry& entry : m_entries) {
            if (!remembersFailure(entry)) {
                continue;
            }
            const FlightLogRecord& record = entry.record;
            // A log on its way to another try is kept as it last ended.
            const State state = entry.dismissedVersion          ? State::Dismissed
                                : record.attempts >= kParkAfter ? State::Parked
                                                                : State::Failed;
            kept.emplace_back(entry.sequence,
                              Failure{record.flightLogPath, record.csvPath, state, record.cause,
                                      record.reason, record.attempts, entry.failuresInARow,
                                      entry.dismissedVersion.value_or(entry.failedVersion), record.changed});
        }
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Failure> result;
    for (size_t i = 0; i < kept.size() && result.size() < kMaxFailuresKept; ++i) {
        result.append(std::move(kept[i].second));
    }
    return result;
}

void FlightLogBook::restore(const QList<Failure>& failures) {
    std::lock_guard lock(m_mutex);
    // Oldest first, so that the order of changes is kept.
    for (auto it = failures.crbegin(); it != failures.crend(); ++it) {
        const Failure& failure = *it;
        if (m_entries.contains(failure.path) || failure.attempts < 0) {
            continue;
        }
        Entry& entry = m_entries[failure.path];
        FlightLogRecord& record = entry.record;
        record = FlightLogRecord{QString(failure.path),
                                 QString(failure.csvPath),
                                 failure.state,
                                 failure.cause,
                                 QString(failure.reason),
                                 failure.attempts,
                                 failure.changed,
                                 false,
                                 {}};
        entry.sequence = ++m_sequence;
        entry.failuresInARow = failure.failuresInARow;
        entry.failedVersion = failure.version;
        entry.seen = failure.version;
        if (failure.state == State::Dismissed) {
            entry.dismissedVersion = failure.version;
        }
        entry.restored = true;
        entry.failing = failure.state != State::Dismissed;
        entry.failure = QString(failure.reason);
        entry.failedSequence = entry.sequence;
        tally(record.state, 1);
    }
}

std::optional<FlightLogRecord> FlightLogBook::record(const QString& path) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(path);
    return it == m_entries.constEnd() ? std::nullopt : std::optional(it->record);
}

FlightLogBook::Summary FlightLogBook::summary(qsizetype mostRecent) const {
    Summary summary;
    std::vector<std::pair<quint64, const FlightLogRecord*>> order;
    std::lock_guard lock(m_mutex);
    quint64 latestFailure = 0;
    for (const Entry& entry : m_entries) {
        if (mostRecent > 0 && entry.record.state != State::Dismissed) {
            order.emplace_back(entry.sequence, &entry.record);
        }
        if (entry.failing) {
            ++summary.notConverted;
            if (!entry.failure.isEmpty() && entry.failedSequence > latestFailure) {
                latestFailure = entry.failedSequence;
                summary.lastError = entry.failure;
            }
        }
    }
    const auto count =
        std::min<size_t>(order.size(), static_cast<size_t>(std::max<qsizetype>(mostRecent, 0)));
    std::partial_sort(order.begin(), order.begin() + static_cast<qsizetype>(count), order.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < count; ++i) {
        summary.recent.append(*order[i].second);
    }
    summary.counts = m_counts;
    const qint64 queued = m_counts.waiting + m_counts.converting;
    if (queued > 0) {
        summary.convertingIndex = static_cast<int>(m_leftQueue + 1);
        summary.convertingTotal = static_cast<int>(m_leftQueue + queued);
    }
    summary.lastConverted = m_lastConverted;
    return summary;
}

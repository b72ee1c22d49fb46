#include "FinishedFlightLogs.h"

#include "CandidateRule.h"
#include "platform/core/SystemClock.h"

namespace {

// Notifications are handed on as soon as the kernel has no more of them at
// hand (at most the longer delay while they keep coming): what keeps a copy of
// many flight logs to a handful of checks is the spacing of the checks, not a
// wait here, which would add to every single drop.
constexpr int kNotificationQuietMilliseconds = 0;
constexpr int kNotificationDelayMilliseconds = 1000;
// How long a report that a flight log was finished is kept, and how many.
constexpr qint64 kFinishedKeptMicroseconds = qint64(3600) * 1000 * 1000;
constexpr qsizetype kFinishedKeptMost = 4096;

}  // namespace

FinishedFlightLogs::FinishedFlightLogs(std::function<void(const Arrivals&)> onArrivals)
    : m_arrived(std::move(onArrivals)),
      m_events(std::make_unique<InotifyWatch>(
          [this](const QList<InotifyWatch::Batch>& batches) { arrived(batches); },
          InotifyWatch::Timing{kNotificationQuietMilliseconds, kNotificationDelayMilliseconds})) {}

void FinishedFlightLogs::follow(const QString& folder) {
    const QList<InotifyWatch::Folder> wanted =
        folder.isEmpty() ? QList<InotifyWatch::Folder>{} : QList<InotifyWatch::Folder>{{folder, 0}};
    if (m_events->wanted() == wanted && (folder.isEmpty() || !m_events->watched().isEmpty())) {
        return;  // as it should be: nothing to do
    }
    // A folder that is missing (or cannot be watched) is tried again on the
    // next pass, which also arms the watch again after the folder was removed
    // and made again. The watch is set on the notifications' own thread, so
    // a folder that does not answer never holds the caller.
    m_events->watchLater(wanted);
}

QString FinishedFlightLogs::folder() const {
    const QList<InotifyWatch::Folder> watched = m_events->watched();
    return watched.isEmpty() ? QString() : watched.constFirst().path;
}

void FinishedFlightLogs::arrived(const QList<InotifyWatch::Batch>& batches) {
    const qint64 now = SystemClock::shared()->microsecondsSinceEpoch();
    for (const InotifyWatch::Batch& batch : batches) {
        Arrivals arrivals;
        arrivals.folder = batch.folder.path;
        // Something was mounted over the folder, or taken away: what is there
        // now is looked at.
        arrivals.remounted = batch.remounted;
        {
            std::lock_guard lock(m_mutex);
            for (const QString& name : batch.finished) {
                if (CandidateRule::nameMatches(name)) {
                    m_finishedAt.insert(name, now);
                    arrivals.flightLogs.append(name);
                }
            }
            if (!arrivals.flightLogs.isEmpty() && m_finishedAt.size() > kFinishedKeptMost) {
                m_finishedAt.removeIf(
                    [now](const auto& entry) { return now - entry.value() > kFinishedKeptMicroseconds; });
            }
            while (m_finishedAt.size() > kFinishedKeptMost) {
                m_finishedAt.erase(m_finishedAt.begin());
            }
        }
        if ((!arrivals.flightLogs.isEmpty() || arrivals.remounted) && m_arrived) {
            m_arrived(arrivals);
        }
    }
}

bool FinishedFlightLogs::finishedSince(const QString& name, const std::optional<QDateTime>& modified) const {
    if (!modified || !modified->isValid()) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    const auto found = m_finishedAt.constFind(name);
    return found != m_finishedAt.constEnd() && found.value() >= modified->toMSecsSinceEpoch() * 1000;
}

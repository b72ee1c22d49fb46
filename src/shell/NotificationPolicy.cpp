/*
 * Turns setup states and record changes into notifications in two stages. flightLogChanged()
 * gathers failures by cause and counts conversions until the queue is idle and the check has
 * finished, whichever comes last. endRound() then words what was gathered and passes it to
 * limit(), which lets each item out or adds its numbers to the held totals. release() later tells
 * those totals as one summary. No clock is read and no timer set here, so the caller must pass
 * times that do not run backwards and call release() itself once releaseDue() is reached.
 */
#include "NotificationPolicy.h"

#include <QFileInfo>

namespace {

using State = FlightLogRecord::State;

// How many names a notification of several flight logs lists.
constexpr int kNamesListed = 2;

QString capitalized(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

QString fileName(const QString& path) {
    return QFileInfo(path).fileName();
}

}  // namespace

NotificationPolicy::NotificationPolicy(Limits limits) : m_limits(limits) {}

QString NotificationPolicy::failedSummary(int count) {
    return count == 1 ? QStringLiteral("A flight log could not be converted")
                      : QStringLiteral("%1 flight logs could not be converted").arg(count);
}

QString NotificationPolicy::convertedSummary(int count) {
    return count == 1 ? QStringLiteral("1 flight log converted")
                      : QStringLiteral("%1 flight logs converted").arg(count);
}

QList<NotificationPolicy::Notification> NotificationPolicy::setupChanged(const SetupState& state,
                                                                         bool watching, Time now) {
    QList<SetupState::Cause> begun;
    for (const SetupState::Cause& cause : state.causes()) {
        if (!m_setupCauses.contains(cause)) {
            begun.append(cause);
        }
    }
    // Remembered even while watching is off, so a cause that began then and still lasts is not
    // told when watching is switched on. A cause that goes away drops out of the list, and counts
    // as new if it comes back.
    m_setupCauses = state.causes();
    if (!watching || begun.isEmpty()) {
        return {};
    }
    // One notification, however many causes began together: the first to
    // mend leads, the banner in the window lists the way on.
    const SetupState::Cause& cause = begun.first();
    Notification notification;
    notification.summary = capitalized(SetupState::headline(cause.problem));
    QStringList body;
    if (!cause.path.isEmpty()) {
        body << cause.path;
    }
    body << (cause.problem == SetupState::Problem::CompanionMissing
                 ? QStringLiteral("Please install Quorvik to use Quorvik Buddy")
                 : QStringLiteral("Flight logs wait until this is mended."));
    notification.body = body.join(u'\n');
    notification.actions = {Action::Open};
    // Never held: it is rare, and nothing works until it is mended.
    m_sent.push_back(now);
    // Its time is recorded though the limit was not asked, so it uses up a place that news of
    // flight logs could have had in the same window.
    return {notification};
}

QList<NotificationPolicy::Notification> NotificationPolicy::flightLogChanged(const FlightLogRecord& record,
                                                                             const FlightLogCounts& counts,
                                                                             Time now) {
    const bool failed = record.state == State::Failed || record.state == State::Parked;
    // Only its first failure: the others of this version were told already.
    if (failed && record.attempts == 1 && record.cause != ConversionOutcome::Cause::Abandoned) {
        // The lookup creates an empty group for a cause not met before in this round, so a count
        // of 0 marks the first log, whose path and reason then stand for the whole group.
        FailureGroup& group = m_failures[record.cause];
        if (group.count == 0) {
            group.firstPath = record.flightLogPath;
            group.firstReason = record.reason;
        } else if (record.reason != group.firstReason) {
            group.sameReason = false;
        }
        ++group.count;
        if (group.names.size() < kNamesListed) {
            group.names << fileName(record.flightLogPath);
        }
    }
    if (record.state == State::Converted && !record.replacedCsv) {
        ++m_converted;
    }
    // The totals are those after this change, so the last log to finish brings both to 0 and can
    // end the round right here. If the check is still running, checkFinished() ends it instead.
    m_queueIdle = counts.waiting + counts.converting == 0;
    if (m_queueIdle && m_checkFinished) {
        return endRound(now);
    }
    return {};
}

QList<NotificationPolicy::Notification> NotificationPolicy::checkFinished(Time now) {
    m_checkFinished = true;
    if (m_queueIdle) {
        return endRound(now);
    }
    return {};
}

QList<NotificationPolicy::Notification> NotificationPolicy::endRound(Time now) {
    // Only this flag is reset. The queue stays idle until a record change says otherwise, so a
    // later check that finds nothing new ends its own round at once, with no news.
    m_checkFinished = false;
    QList<News> news;
    // Failures go into the list before the conversions, so they are first to get the places the
    // limit has left.
    for (const auto& [cause, group] : m_failures) {
        Notification notification;
        notification.summary = failedSummary(group.count);
        notification.path = group.firstPath;
        if (group.count == 1) {
            notification.body =
                group.firstReason.isEmpty()
                    ? fileName(group.firstPath)
                    : QStringLiteral("%1: %2").arg(fileName(group.firstPath), group.firstReason);
            notification.actions = {Action::ShowInFolder, Action::Retry};
        } else {
            QString names = group.names.join(QStringLiteral(", "));
            // With three failures the group holds two names, giving "a, b and 1 more"; with two,
            // both are named and nothing is added.
            if (group.count > group.names.size()) {
                names += QStringLiteral(" and %1 more").arg(group.count - group.names.size());
            }
            const QString reason =
                group.sameReason ? group.firstReason : QStringLiteral("for example: ") + group.firstReason;
            notification.body = reason.isEmpty() ? names : reason + u'\n' + names;
            notification.actions = {Action::ShowInFolder};
        }
        news.append(News{notification, group.count, 0});
    }
    m_failures.clear();
    if (m_converted > 0) {
        news.append(News{Notification{convertedSummary(m_converted), {}, {}, {}}, 0, m_converted});
        m_converted = 0;
    }
    return limit(news, now);
}

void NotificationPolicy::forgetOldSends(Time now) {
    // The times were added in order, so the oldest is at the front and the loop can stop at the
    // first one still inside the window. One sent at 0 s leaves a window of 60 s at exactly 60 s,
    // the moment releaseDue() names.
    while (!m_sent.empty() && now - m_sent.front() >= m_limits.window) {
        m_sent.pop_front();
    }
}

QList<NotificationPolicy::Notification> NotificationPolicy::limit(const QList<News>& news, Time now) {
    forgetOldSends(now);
    QList<Notification> allowed;
    for (const News& item : news) {
        // Once anything is held, what follows waits behind it, in one summary.
        if (static_cast<int>(m_sent.size()) < m_limits.burst && m_heldFailed + m_heldConverted == 0) {
            m_sent.push_back(now);
            allowed.append(item.notification);
            continue;
        }
        // Only the numbers are kept; the wording, path and actions of a held notification are
        // gone. The totals count flight logs, not notifications, so one held item for 12 failures
        // adds 12.
        m_heldFailed += item.failed;
        m_heldConverted += item.converted;
    }
    return allowed;
}

std::optional<NotificationPolicy::Time> NotificationPolicy::releaseDue() const {
    if (m_heldFailed + m_heldConverted == 0) {
        return std::nullopt;
    }
    // With the default limits and sends at 0, 10 and 20 s, news at 30 s is held and falls due at
    // 60 s, when the oldest send leaves the window. With no send on record, time 0 means it is due
    // at once.
    return m_sent.empty() ? Time(0) : m_sent.front() + m_limits.window;
}

QList<NotificationPolicy::Notification> NotificationPolicy::release(Time now) {
    const std::optional<Time> due = releaseDue();
    // A call that comes too early changes nothing, so the caller may simply try again later.
    if (!due || now < *due) {
        return {};
    }
    forgetOldSends(now);
    Notification summary;
    if (m_heldFailed > 0 && m_heldConverted > 0) {
        summary.summary = QStringLiteral("More flight logs: %1 could not be converted, %2 converted")
                              .arg(m_heldFailed)
                              .arg(m_heldConverted);
    } else if (m_heldFailed > 0) {
        summary.summary =
            m_heldFailed == 1
                ? QStringLiteral("1 more flight log could not be converted")
                : QStringLiteral("%1 more flight logs could not be converted").arg(m_heldFailed);
    } else {
        summary.summary = m_heldConverted == 1
                              ? QStringLiteral("1 more flight log converted")
                              : QStringLiteral("%1 more flight logs converted").arg(m_heldConverted);
    }
    summary.body = QStringLiteral("Open Quorvik Buddy for the list.");
    summary.actions = {Action::Open};
    // Clearing both totals lets limit() send directly again; as long as either is above 0, it
    // holds everything.
    m_heldFailed = 0;
    m_heldConverted = 0;
    m_sent.push_back(now);
    return {summary};
}

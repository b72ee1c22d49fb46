#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <deque>
#include <map>
#include <optional>

#include "watcher/FlightLogRecord.h"
#include "watcher/SetupState.h"

// What the desktop's notifications tell, and when: the user's situation, not
// a stream of events. Fed the watcher's events in the order they came, with
// the time each came at; gives back the notifications to show. Knows nothing
// of the desktop: the program sends what it gets, or drops it when
// notifications are switched off.
//
//   - A setup problem (Quorvik missing, the folder or the converter unusable)
//     is told once, when it begins while watching is on.
//   - The flight logs of a round of work (from a check, or from the first of
//     the flight logs taken alone as they arrived, until nothing waits or
//     converts any more) are told together when the round ends: one
//     notification per cause of failure ("12 flight logs could not be
//     converted"), and one for the logs converted that had no CSV before. A
//     log converted again over its own CSV is no news.
//   - A log is told of at its first failure only: a later failure of the same
//     version (a try again, or after a restart, whose count of failures the
//     watcher keeps) stays quiet until the log changes or a retry is asked for.
//   - At most kBurst notifications in any kWindow; what comes beyond that is
//     held and told in one summary when the window allows.
class NotificationPolicy {
public:
    using Time = std::chrono::milliseconds;  // on a steady clock

    enum class Action { ShowInFolder, Retry, Open };

    struct Notification {
        QString summary;
        QString body;  // plain text: whoever sends it escapes it as the service needs
        QList<Action> actions;
        QString path;  // what the actions act on: a flight log, or none
        friend bool operator==(const Notification&, const Notification&) = default;
    };

    struct Limits {
        int burst = 3;
        Time window = std::chrono::minutes(1);
    };

    NotificationPolicy() : NotificationPolicy(Limits{}) {}
    explicit NotificationPolicy(Limits limits);

    // The setup's state changed; watching: whether the folder is watched.
    QList<Notification> setupChanged(const SetupState& state, bool watching, Time now);
    // A flight log's record changed, with the totals after the change.
    QList<Notification> flightLogChanged(const FlightLogRecord& record, const FlightLogCounts& counts,
                                         Time now);
    // A check's scan has ended (or the flight logs taken alone as they
    // arrived have all been looked at).
    QList<Notification> checkFinished(Time now);

    // When what is held back may be told (call release() then); none while
    // nothing is held.
    std::optional<Time> releaseDue() const;
    QList<Notification> release(Time now);

    // The words of one failed flight log's notification.
    static QString failedSummary(int count);
    static QString convertedSummary(int count);

private:
    struct FailureGroup {
        int count = 0;
        QString firstPath;
        QString firstReason;
        QStringList names;
        bool sameReason = true;
    };

    // A notification with the flight logs it tells of, for the summary of
    // what the limit holds back.
    struct News {
        Notification notification;
        int failed = 0;
        int converted = 0;
    };

    // The round of work has ended: its news, through the limit.
    QList<Notification> endRound(Time now);
    // Sends what the limit allows now and holds the rest.
    QList<Notification> limit(const QList<News>& news, Time now);
    void forgetOldSends(Time now);

    Limits m_limits;
    QList<SetupState::Cause> m_setupCauses;
    bool m_checkFinished = false;
    bool m_queueIdle = true;
    std::map<ConversionOutcome::Cause, FailureGroup> m_failures;
    int m_converted = 0;
    // When the notifications of the current window went out.
    std::deque<Time> m_sent;
    // Held back by the limit.
    int m_heldFailed = 0;
    int m_heldConverted = 0;
};

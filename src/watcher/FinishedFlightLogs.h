#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/InotifyWatch.h"

// What the kernel tells of the watched folder (inotify): which flight logs
// were written and closed, or moved in whole, and when. The flight logs
// finished are handed to the handler by name (on the notifications' own
// thread); the conversion asks whether the log it is about to take was
// reported finished after the scan last saw it change.
//
// Only flight logs count: the program's own CSVs and temporary files, or
// anything else, wait for the interval. Something mounted over the folder (or
// taken away) is handed on too.
class FinishedFlightLogs {
public:
    struct Arrivals {
        QString folder;          // the folder they were finished in
        QStringList flightLogs;  // their names
        // The folder's path now leads elsewhere (a mount came or went):
        // what is there is to be looked at as a whole.
        bool remounted = false;
    };

    explicit FinishedFlightLogs(std::function<void(const Arrivals&)> onArrivals);
    FinishedFlightLogs(const FinishedFlightLogs&) = delete;
    FinishedFlightLogs& operator=(const FinishedFlightLogs&) = delete;

    // Watches this folder (none: nothing), without waiting for the file
    // system. Called on every pass: it also arms the watch again once a
    // folder that was removed is back.
    void follow(const QString& folder);
    // The folder the notifications come from now; empty when none.
    QString folder() const;

    // Whether the log of this name was reported finished no earlier than its
    // last change as the scan saw it.
    bool finishedSince(const QString& name, const std::optional<QDateTime>& modified) const;

private:
    void arrived(const QList<InotifyWatch::Batch>& batches);

    std::function<void(const Arrivals&)> m_arrived;
    mutable std::mutex m_mutex;
    // When each flight log was last reported finished (microseconds since the
    // epoch, wall time, as the files' dates are).
    QHash<QString, qint64> m_finishedAt;
    std::unique_ptr<InotifyWatch> m_events;  // last: its thread uses the members above
};

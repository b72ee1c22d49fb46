#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <utility>

#include "watcher/FlightLogRecord.h"

// What the popover and the tray show of the watcher's recent work: the most
// recent flight logs, newest first, each once, and the totals that came with
// the latest change. Fed with the watcher's events on the main thread.
//
// It also follows the current run of the queue, for "converting 3 of 45": a
// run starts when the queue gets work while it had none, and ends when
// nothing waits or converts any more. And it keeps the flight logs that could
// not be converted until one of their later tries succeeds (or they leave the
// folder): a failed log that waits for, or runs, another try still needs the
// user's eye, whatever the watcher's totals say of it at that moment.
class ActivityModel : public QObject {
    Q_OBJECT

public:
    // How many flight logs are kept.
    static constexpr qsizetype kCapacity = 50;

    explicit ActivityModel(QObject* parent = nullptr);

    // One change to a flight log's record, with the totals after it.
    void apply(const FlightLogRecord& record, const FlightLogCounts& counts);
    // Starts over from the watcher's own list (the latest change first).
    void reset(const QList<FlightLogRecord>& records, const FlightLogCounts& counts);

    // Newest first.
    const QList<FlightLogRecord>& records() const { return m_records; }
    const FlightLogCounts& counts() const { return m_counts; }
    // The flight log being converted, counted from 1, of how many in this
    // run; both 0 while the queue is idle.
    int convertingIndex() const;
    int convertingTotal() const;
    // The flight logs that could not be converted and have not been since.
    int failedCount() const { return static_cast<int>(m_failed.size()); }
    // The reason of the latest failure of those, if any.
    QString lastError() const;
    // When the latest flight log was converted (UTC); invalid before the first.
    QDateTime lastConverted() const { return m_lastConverted; }

signals:
    void changed();

private:
    // Records the log's place among the failed ones after the change.
    void followFailure(const FlightLogRecord& record);

    QList<FlightLogRecord> m_records;
    FlightLogCounts m_counts;
    // Flight logs of the current run that have left the queue.
    qint64 m_finishedInRun = 0;
    // Failed flight logs with the reason of their latest failure, the
    // latest failure last.
    QList<std::pair<QString, QString>> m_failed;
    QDateTime m_lastConverted;
};

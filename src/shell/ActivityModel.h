#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "watcher/FlightLogRecord.h"

// What the popover and the tray show of the watcher's recent work: the most
// recent flight logs, newest first, each once, and the totals that came with
// the latest change. Fed with the watcher's events on the main thread.
//
// It also follows the current run of the queue, for "converting 3 of 45": a
// run starts when the queue gets work while it had none, and ends when
// nothing waits or converts any more.
class ActivityModel : public QObject {
    Q_OBJECT

public:
    // How many flight logs are kept.
    static constexpr qsizetype kCapacity = 50;

    explicit ActivityModel(QObject* parent = nullptr);

    // One change to a flight log's record, with the totals after it.
    void apply(const FlightLogRecord& record, const FlightLogCounts& counts);
    // Starts over from the watcher's own list (newest last, as it keeps them).
    void reset(const QList<FlightLogRecord>& records, const FlightLogCounts& counts);

    // Newest first.
    const QList<FlightLogRecord>& records() const { return m_records; }
    const FlightLogCounts& counts() const { return m_counts; }
    // The flight log being converted, counted from 1, of how many in this
    // run; both 0 while the queue is idle.
    int convertingIndex() const;
    int convertingTotal() const;
    // The reason of the newest failed or parked flight log, if any.
    QString lastError() const;

signals:
    void changed();

private:
    QList<FlightLogRecord> m_records;
    FlightLogCounts m_counts;
    // Flight logs of the current run that have left the queue.
    qint64 m_finishedInRun = 0;
};

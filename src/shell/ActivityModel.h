#pragma once

#include <QObject>

#include "watcher/FlightLogBook.h"

// What the popover and the tray show of the flight logs: the book's summary
// as last taken, on the main thread, with the most recent flight logs (at
// most kCapacity), newest first. It computes nothing of its own.
class ActivityModel : public QObject {
    Q_OBJECT

public:
    // How many flight logs are listed.
    static constexpr qsizetype kCapacity = 50;

    explicit ActivityModel(QObject* parent = nullptr);

    // Shows the book as it is now.
    void show(const FlightLogBook::Summary& summary);

    const FlightLogBook::Summary& summary() const { return m_summary; }
    // Newest first.
    const QList<FlightLogRecord>& records() const { return m_summary.recent; }
    const FlightLogCounts& counts() const { return m_summary.counts; }

signals:
    void changed();

private:
    FlightLogBook::Summary m_summary;
};

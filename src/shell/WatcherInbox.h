#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "watcher/CheckResult.h"
#include "watcher/FlightLogRecord.h"
#include "watcher/SetupState.h"

class MainThreadWake;

// What the watcher's threads tell the program, handed over to the main
// thread in the order it was told. The watcher's threads never enter Qt's
// event machinery: they put the news here under a lock and wake the main
// thread, which takes everything that came since it last looked at once.
class WatcherInbox : public QObject {
    Q_OBJECT

public:
    struct RecordChange {
        FlightLogRecord record;
        FlightLogCounts counts;
    };
    using News = std::variant<RecordChange, SetupState, CheckResult>;
    struct Delivery {
        std::deque<News> news;
        // The latest status line, when one came and status lines are wanted.
        std::optional<QString> status;
    };

    explicit WatcherInbox(QObject* parent = nullptr);

    // From any thread.
    void put(News news);
    void putStatus(const QString& status);
    // Status lines are dropped until something shows them.
    void wantStatusLines() { m_statusWanted = true; }

    // On the main thread: everything that came since the last time.
    Delivery take();

signals:
    // News is waiting; take() it.
    void arrived();

private:
    // Wakes the main thread unless a wake is on its way; m_mutex is held.
    void postLocked();

    std::mutex m_mutex;
    Delivery m_pending;
    bool m_posted = false;
    std::atomic<bool> m_statusWanted{false};
    MainThreadWake* m_wake = nullptr;
};

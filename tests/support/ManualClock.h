#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/core/Clock.h"

// A clock the test drives. The polling loop's one-second pauses wait until the
// test steps them; shorter pauses (the quit wait's 0.1 s) pass at once. Every
// pause moves the clock on by its own length when it ends, except a stepped
// pause cut short through its stop token, which leaves the clock as it is.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));

    QDateTime now() const override;
    qint64 microsecondsSinceEpoch() const override;
    void pause(double seconds, std::stop_token stop = {}) override;

    void setNow(const QDateTime& now);
    void advance(double seconds);
    // Moves the clock on by less than a millisecond, as a loop's own work does.
    void advanceMicroseconds(qint64 microseconds);

    // Lets the oldest stepped pause end, then waits until a thread is paused
    // again (the polling loop has finished its pass). Returns false when
    // nothing paused again within the deadline.
    bool step(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    // Waits until some thread is held in a stepped pause.
    bool waitForSteppedPause(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Stepped pauses begun so far (a pause cut short and begun again counts twice).
    long steppedPauseCount() const;
    int shortPauseCount() const;
    double shortPauseTotal() const;

private:
    static constexpr double kSteppedFrom = 0.5;

    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    QDateTime m_now;
    qint64 m_extraMicroseconds = 0;  // below the millisecond QDateTime keeps
    long m_steppedStarted = 0;       // stepped pauses begun so far
    long m_steppedReleased = 0;      // stepped pauses allowed to end
    int m_shortPauses = 0;
    double m_shortPauseTotal = 0.0;
};

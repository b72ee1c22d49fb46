/*
 * Keeps a time that moves only when told to, with one mutex guarding all its state. A pause below
 * kSteppedFrom adds its length and returns; a longer one blocks on m_changed until step() or its
 * stop token ends it. Two counters, pauses started and pauses released, tell whether a thread is
 * held: it is while started is above released.
 */
#include "ManualClock.h"

ManualClock::ManualClock(QDateTime start) : m_now(std::move(start)) {}

QDateTime ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

qint64 ManualClock::microsecondsSinceEpoch() const {
    std::lock_guard lock(m_mutex);
    // The extra microseconds show only here, not in now(): 5 ms and 250 extra give 5250.
    return m_now.toMSecsSinceEpoch() * 1000 + m_extraMicroseconds;
}

void ManualClock::advanceMicroseconds(qint64 microseconds) {
    std::lock_guard lock(m_mutex);
    m_extraMicroseconds += microseconds;
}

void ManualClock::pause(double seconds, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (seconds < kSteppedFrom) {
        ++m_shortPauses;
        m_shortPauseTotal += seconds;
        m_now = m_now.addMSecs(static_cast<qint64>(seconds * 1000.0));
        return;
    }
    // The ticket is the count before this pause. With 3 started and 3 released it is 3, and the
    // pause ends once step() brings released to 4.
    const long ticket = m_steppedStarted++;
    m_changed.notify_all();
    if (!m_changed.wait(lock, stop, [&] { return m_steppedReleased > ticket; }) &&
        m_steppedReleased == ticket) {
        // Cut short through the token: the pause is over without a step, and
        // the clock stays where it is.
        ++m_steppedReleased;
        m_changed.notify_all();
    }
}

void ManualClock::setNow(const QDateTime& now) {
    std::lock_guard lock(m_mutex);
    m_now = now;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(static_cast<qint64>(seconds * 1000.0));
}

bool ManualClock::waitForSteppedPause(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_steppedStarted > m_steppedReleased; });
}

bool ManualClock::step(std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, deadline, [&] { return m_steppedStarted > m_steppedReleased; })) {
        return false;
    }
    m_now = m_now.addSecs(1);
    ++m_steppedReleased;
    m_changed.notify_all();
    // The release made the counters equal if one pause was held, so this waits for the next pause
    // to begin. With another still held, it returns at once.
    return m_changed.wait_for(lock, deadline, [&] { return m_steppedStarted > m_steppedReleased; });
}

long ManualClock::steppedPauseCount() const {
    std::lock_guard lock(m_mutex);
    return m_steppedStarted;
}

int ManualClock::shortPauseCount() const {
    std::lock_guard lock(m_mutex);
    return m_shortPauses;
}

double ManualClock::shortPauseTotal() const {
    std::lock_guard lock(m_mutex);
    return m_shortPauseTotal;
}

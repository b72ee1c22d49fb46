#include "CheckSchedule.h"

#include <algorithm>

#include "platform/core/Clock.h"

void CheckSchedule::folderNotified() {
    if (!m_notified.exchange(true)) {
        wake();
    }
}

void CheckSchedule::checkAt(qint64 due) {
    qint64 current = m_settleDue;
    while ((current == 0 || due < current) && !m_settleDue.compare_exchange_weak(current, due)) {
    }
}

bool CheckSchedule::isDue(qint64 now, qint64 lastCheck, qint64 intervalSeconds, bool scanRunning) {
    const double elapsed = static_cast<double>(now - lastCheck) / 1e6;
    const auto interval = static_cast<double>(intervalSeconds);
    const bool requested = m_requested.exchange(false);
    // A check made due by a notification comes a second after the one before
    // at the earliest (at once when the clock was set back behind it).
    const bool notified = m_notified && (elapsed >= kNotifiedCheckSpacing || elapsed < 0.0);
    qint64 settleDue = m_settleDue;
    const bool settled = settleDue != 0 && now >= settleDue;
    if (!(elapsed > interval) && !requested && !notified && !settled) {
        return false;
    }
    // A check started now lists the folder after every notification so far;
    // while a scan is still running, a notified check stays due.
    if (!scanRunning) {
        m_notified = false;
        if (settled) {
            // Unless another log was left meanwhile, with a later time.
            m_settleDue.compare_exchange_strong(settleDue, 0);
        }
    }
    return true;
}

double CheckSchedule::secondsUntilNextPass(qint64 now, qint64 lastCheck) const {
    if (!m_notified) {
        return kPollingPause;
    }
    const double sinceCheck = static_cast<double>(now - lastCheck) / 1e6;
    if (sinceCheck < 0.0) {
        return 0.0;  // the clock was set back: the check may come now
    }
    return std::clamp(kNotifiedCheckSpacing - sinceCheck, 0.0, kPollingPause);
}

void CheckSchedule::pause(Clock& clock, qint64 lastCheck, std::stop_token stop) {
    std::stop_source wakeSource;
    std::stop_callback onStop(stop, [&wakeSource] { wakeSource.request_stop(); });
    {
        std::lock_guard lock(m_wakeMutex);
        m_pauseWake = &wakeSource;
    }
    // Worked out once the pause can be cut short, so that a notification that
    // came just before is not missed.
    clock.pause(secondsUntilNextPass(clock.microsecondsSinceEpoch(), lastCheck), wakeSource.get_token());
    std::lock_guard lock(m_wakeMutex);
    m_pauseWake = nullptr;
}

void CheckSchedule::wake() {
    std::lock_guard lock(m_wakeMutex);
    if (m_pauseWake) {
        m_pauseWake->request_stop();
    }
}

/*
 * Compares the count of steps with the one last seen, and reports a stall and its end once each.
 */
#include "CheckProgress.h"

CheckProgress::Change CheckProgress::look(bool checkRunning) {
    if (!checkRunning) {
        // The count starts at 0, so -1 makes the next check's first look restart the time.
        m_seen = -1;
        return m_notAnswering.exchange(false) ? Change::AnswersAgain : Change::None;
    }
    const auto now = std::chrono::steady_clock::now();
    const qint64 progress = m_progress;
    if (progress != m_seen) {
        m_seen = progress;
        m_seenAt = now;
        return Change::None;
    }
    if (!m_notAnswering && now - m_seenAt >= std::chrono::seconds(kNoAnswerSeconds)) {
        m_notAnswering = true;
        return Change::StoppedAnswering;
    }
    return Change::None;
}

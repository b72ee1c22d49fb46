#include "CheckProgress.h"

CheckProgress::Change CheckProgress::look(qint64 nowUSecs, bool checkRunning) {
    if (!checkRunning) {
        m_seen = -1;
        return m_notAnswering.exchange(false) ? Change::AnswersAgain : Change::None;
    }
    const qint64 progress = m_progress;
    if (progress != m_seen) {
        m_seen = progress;
        m_seenAtUSecs = nowUSecs;
        return Change::None;
    }
    if (!m_notAnswering && nowUSecs - m_seenAtUSecs >= kNoAnswerSeconds * 1'000'000) {
        m_notAnswering = true;
        return Change::StoppedAnswering;
    }
    return Change::None;
}

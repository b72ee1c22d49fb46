#pragma once

#include <QtGlobal>
#include <atomic>

// Whether the running check still moves on. Its scan notes every step; the
// polling loop looks once a pass. A check that has not moved on for
// kNoAnswerSeconds waits for the file system (a network or FUSE mount whose
// server went away): the folder does not answer until that check has ended.
class CheckProgress {
public:
    static constexpr qint64 kNoAnswerSeconds = 5;

    enum class Change { None, StoppedAnswering, AnswersAgain };

    // The check moved on (any thread).
    void note() { ++m_progress; }
    // On every pass of the polling loop (its thread alone): what changed,
    // with the time now (microseconds) and whether a check is running.
    Change look(qint64 nowUSecs, bool checkRunning);
    bool folderAnswers() const { return !m_notAnswering; }

private:
    std::atomic<qint64> m_progress{0};
    qint64 m_seen = -1;
    qint64 m_seenAtUSecs = 0;
    std::atomic<bool> m_notAnswering{false};
};

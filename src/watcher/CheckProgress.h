#pragma once

#include <QtGlobal>
#include <atomic>
#include <chrono>

// Whether the running check still moves on. Its scan notes every step; the
// polling loop looks once a pass. A check that has not moved on for
// kNoAnswerSeconds waits for the file system (a network or FUSE mount whose
// server went away): the folder does not answer until that check has ended.
//
// The time is the monotonic clock's, whatever clock the watcher keeps: the
// scan's steps take real time, and neither a wall clock set forward nor a
// suspend nor a test's own clock makes a check look stuck.
class CheckProgress {
public:
    static constexpr qint64 kNoAnswerSeconds = 5;

    enum class Change { None, StoppedAnswering, AnswersAgain };

    // The check moved on (any thread).
    void note() { ++m_progress; }
    // On every pass of the polling loop (its thread alone): what changed,
    // given whether a check is running.
    Change look(bool checkRunning);
    bool folderAnswers() const { return !m_notAnswering; }

private:
    std::atomic<qint64> m_progress{0};
    qint64 m_seen = -1;
    std::chrono::steady_clock::time_point m_seenAt;
    std::atomic<bool> m_notAnswering{false};
};

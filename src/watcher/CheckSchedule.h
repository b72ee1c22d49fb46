#pragma once

#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <stop_token>

class Clock;

// When the polling loop checks, apart from its interval: a check asked for
// (Check now, a retry, a mend, watching switched on), a folder the kernel told
// of that a check must look at as a whole (a mount changed what it is, or the
// setup holds the work up), a second after the check before at the earliest,
// and a log left for its quiet time once that is over. Also the pause between
// two passes, which what makes a check due cuts short.
//
// Times are microseconds since the epoch on the watcher's clock.
class CheckSchedule {
public:
    static constexpr double kPollingPause = 1.0;
    static constexpr double kNotifiedCheckSpacing = 1.0;

    // A check on the next pass, whatever the interval.
    void request() { m_requested = true; }
    // The kernel told of the folder, which a check is to look at; the pause
    // is cut short the first time (not at each of a large copy's notifications).
    void folderNotified();
    // A log left alone for its quiet time makes a check due once it is over
    // (the earliest of such times waits).
    void checkAt(qint64 due);
    // Nothing is checked while disabled: a notification that came just before
    // must not keep the pauses short.
    void forgetNotifications() { m_notified = false; }

    // Whether a check falls due at now, the last check having been at
    // lastCheck; takes what made it due, unless a scan still runs (then a
    // notified check stays due).
    bool isDue(qint64 now, qint64 lastCheck, qint64 intervalSeconds, bool scanRunning);

    // The pause between two passes, on the polling thread: a second, shorter
    // when a notified check is due sooner, cut short by wake() or the stop.
    void pause(Clock& clock, qint64 lastCheck, std::stop_token stop);
    // Cuts the pause under way short (from any thread).
    void wake();

private:
    double secondsUntilNextPass(qint64 now, qint64 lastCheck) const;

    std::atomic<bool> m_requested{false};
    std::atomic<bool> m_notified{false};
    std::atomic<qint64> m_settleDue{0};  // 0: none
    std::mutex m_wakeMutex;
    std::stop_source* m_pauseWake = nullptr;
};

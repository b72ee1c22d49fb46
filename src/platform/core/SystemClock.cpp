/*
 * Gives the system time in UTC and pauses that a stop token can cut short.
 */
#include "platform/core/SystemClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

qint64 SystemClock::microsecondsSinceEpoch() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::pause(double seconds, std::stop_token stop) {
    if (seconds <= 0.0) {
        return;
    }
    const auto duration = std::chrono::duration<double>(seconds);
    // A token that can never be stopped needs no wake-up, so a plain sleep will do.
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(duration);
        return;
    }
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // The predicate stays false, so only a stop request or the end of the time ends the wait.
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
}

std::shared_ptr<Clock> SystemClock::shared() {
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

/*
 * Gives the real time, but a stoppable pause ignores its length.
 */
#include "ParkedClock.h"

#include <condition_variable>
#include <mutex>
#include <thread>

QDateTime ParkedClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

void ParkedClock::pause(double seconds, std::stop_token stop) {
    if (!stop.stop_possible()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return;
    }
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // The predicate is never true, so only a stop request ends the wait.
    stopped.wait(lock, stop, [] { return false; });
}

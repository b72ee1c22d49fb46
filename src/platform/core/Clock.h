#pragma once

#include <QDateTime>
#include <stop_token>

// The current time and the pauses of the program's loops, behind one small
// interface so that tests can drive the polling loop and the forced-quit wait
// without waiting for real seconds to pass.
class Clock {
public:
    virtual ~Clock() = default;

    // The current time, in UTC.
    virtual QDateTime now() const = 0;

    // The current time in microseconds since the epoch. Time differences are
    // worked out from this, so that the loop's own few microseconds count.
    virtual qint64 microsecondsSinceEpoch() const { return now().toMSecsSinceEpoch() * 1000; }

    // Pauses the calling thread for the given number of seconds. Returns early
    // when a stop is requested through the token.
    virtual void pause(double seconds, std::stop_token stop = {}) = 0;
};

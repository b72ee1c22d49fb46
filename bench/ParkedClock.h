#pragma once

#include "platform/core/Clock.h"

// A clock for benchmarks that drive checks by hand: a pause that can be
// stopped (the polling loop's) lasts until the stop, so the loop never runs a
// check of its own; any other pause is a real one.
class ParkedClock : public Clock {
public:
    QDateTime now() const override;
    void pause(double seconds, std::stop_token stop = {}) override;
};

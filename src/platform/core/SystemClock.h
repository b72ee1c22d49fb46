#pragma once

#include <memory>

#include "platform/core/Clock.h"

// The real clock: the system time and real pauses.
class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 microsecondsSinceEpoch() const override;
    void pause(double seconds, std::stop_token stop = {}) override;

    // One instance shared by everything that does not need its own clock.
    static std::shared_ptr<Clock> shared();
};
